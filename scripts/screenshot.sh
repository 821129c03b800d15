#!/usr/bin/env bash
# Makes the README's screenshot: the window of hushlink-demo (the emulated
# P30i) on a virtual X server at 96 dpi, with a session bus and a home of its
# own, taken with ImageMagick's import once the device is connected.
# SCREENSHOT_DPI=192 takes it at twice the scale (Xft.dpi, as a desktop sets it).
#   bash scripts/screenshot.sh [hushlink-demo] [output.png]
# Needs xvfb, x11-utils (xwininfo), imagemagick and dbus.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=$(realpath "${1:-build/src/app/hushlink-demo}")
out=$(realpath -m "${2:-docs/screenshot.png}")
settle=${SCREENSHOT_SETTLE:-4}  # seconds of state reports after connecting
dpi=${SCREENSHOT_DPI:-96}

home=$(mktemp -d)
bus_pid=
cleanup() {
  if [[ -n $bus_pid ]]; then kill "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home
unset WAYLAND_DISPLAY  # the window goes to the virtual X server
read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS
mkdir -p "$(dirname "$out")"

# Inside the X server: start the demo, wait for its connection, take the window.
capture='
set -euo pipefail
demo=$1 out=$2 settle=$3 dpi=$4
[[ $dpi == 96 ]] || echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
"$demo" >"$HOME/window.log" 2>&1 &
pid=$!
trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT
for _ in $(seq 150); do
  connected=$(busctl --user get-property io.github.hushlink.Demo /io/github/hushlink/Demo \
    io.github.hushlink.Device1 Connected 2>/dev/null || true)
  [[ $connected == "b true" ]] && break
  sleep 0.1
done
[[ $connected == "b true" ]] || { echo "the demo did not connect:" >&2; cat "$HOME/window.log" >&2; exit 1; }
sleep "$settle"
id=$(xwininfo -root -tree | awk "/\"hushlink\"/ { print \$1; exit }")
[[ -n $id ]] || { echo "no hushlink window" >&2; exit 1; }
import -window "$id" -strip "$out"
'
screen=1280x1024
[[ $dpi == 96 ]] || screen=3840x2160
xvfb-run -a -s "-screen 0 ${screen}x24 -dpi $dpi -noreset" bash -c "$capture" capture "$demo" "$out" "$settle" "$dpi"
echo "$out"

#!/usr/bin/env bash
# The demo's window in a Wayland session, as a user of sway has it: a headless
# sway (software rendering) at output scale 2 with its own runtime directory
# and session bus, first without Xwayland, then with it. Each time the window
# must open as a native Wayland client (xdg_shell in sway's tree, with the
# application id of the desktop entry) and is taken with grim at the
# output's scale. With Xwayland on, the demo is also started forced onto X11
# (SDL_VIDEODRIVER=x11) for comparison: the compositor enlarges that one.
#   bash scripts/wayland-check.sh [hushlink-demo] [output directory]
# WAYLAND_SCALE sets another output scale (1.5: SDL draws at 2, sway scales down).
# Run it as an ordinary user (sway refuses root). Needs sway, grim, jq,
# dbus-daemon and busctl. Prints each window's tree entry and the files made.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=$(realpath "${1:-build/src/app/hushlink-demo}")
out=$(realpath -m "${2:-wayland-check}")
settle=${SCREENSHOT_SETTLE:-4}  # seconds of state reports after connecting
[[ $(id -u) -ne 0 ]] || { echo "sway does not run as root: run this as an ordinary user" >&2; exit 2; }
for tool in sway swaymsg grim jq dbus-daemon busctl; do
  command -v "$tool" >/dev/null || { echo "$tool not found (bash scripts/deps.sh --by-hand installs it)" >&2; exit 2; }
done
mkdir -p "$out"

runtime=$(mktemp -d)
chmod 700 "$runtime"
sway_pid= bus_pid=
cleanup() {
  local left
  left=$(demo_pid 2>/dev/null || true)  # a demo a failed check left running
  if [[ -n $left ]]; then kill "$left" 2>/dev/null || true; fi
  if [[ -n $sway_pid ]]; then kill "$sway_pid" 2>/dev/null || true; wait "$sway_pid" 2>/dev/null || true; fi
  if [[ -n $bus_pid ]]; then kill "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
export HOME=$runtime/home XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/home/.config
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS

# Context switches (wakeups) of each of the process's threads: "name count" lines.
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v name="$(cat "$task/comm")" '/ctxt_switches/ { n += $2 } END { print name, n }' "$task/status"
  done 2>/dev/null
}

demo_pid() {
  busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    GetConnectionUnixProcessID s io.github.hushlink.Demo | awk '{print $2}'
}

connected() {
  [[ $(busctl --user get-property io.github.hushlink.Demo /io/github/hushlink/Demo \
       io.github.hushlink.Device1 Connected 2>/dev/null || true) == "b true" ]]
}

window_node() {
  swaymsg -t get_tree | jq -c '[recurse(.nodes[]?, .floating_nodes[]?) | select(.name == "hushlink")][0]
    | if . == null then null else {shell, app_id, class: .window_properties.class, rect: .rect} end'
}

# One session: sway (with its bar, which hosts the tray icon) with or without
# Xwayland; the demo started inside it (with the environment sway gives its
# clients) with the extra environment $2; its window's tree entry printed
# (it must be of shell $4) and its picture saved as $3. With $5, the window
# is then closed (into the tray) and shown again through the bus, and the
# whole output is saved as $5.
session() {
  local xwayland=$1 extra=$2 shot=$3 shell=$4 again=${5:-}
  cat >"$runtime/config" <<EOF
output * resolution 3840x2160 scale ${WAYLAND_SCALE:-2}
xwayland $xwayland
default_border pixel 0
for_window [title="hushlink"] floating enable
bar {
  position top
  status_command while echo hushlink; do sleep 60; done
}
EOF
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway -c "$runtime/config" >"$runtime/sway.log" 2>&1 &
  sway_pid=$!
  for _ in $(seq 100); do
    SWAYSOCK=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    [[ -n $SWAYSOCK ]] && swaymsg -s "$SWAYSOCK" -t get_version >/dev/null 2>&1 && break
    sleep 0.1
  done
  export SWAYSOCK
  local socket
  socket=$(ls "$runtime"/wayland-[0-9] 2>/dev/null | head -1 || true)
  [[ -n $SWAYSOCK && -n $socket ]] || { echo "sway did not start:" >&2; cat "$runtime/sway.log" >&2; exit 1; }
  swaymsg exec "env $extra '$demo' >'$runtime/demo.log' 2>&1" >/dev/null
  for _ in $(seq 150); do connected && break; sleep 0.1; done
  connected || { echo "the demo did not connect:" >&2; cat "$runtime/demo.log" >&2; exit 1; }
  sleep "$settle"
  local node
  node=$(window_node)
  echo "xwayland $xwayland${extra:+, $extra}: $node"
  [[ $(jq -r .shell <<<"$node") == "$shell" ]] || { echo "FAIL: the window is not $shell" >&2; exit 1; }
  local geometry
  geometry=$(jq -r '.rect | "\(.x),\(.y) \(.width)x\(.height)"' <<<"$node")
  WAYLAND_DISPLAY=$(basename "$socket") grim -g "$geometry" "$out/$shot"
  echo "  $out/$shot"
  local pid before seconds=${IDLE_SECONDS:-15}
  pid=$(demo_pid)
  before=$(switches "$pid")
  sleep "$seconds"
  echo "  shown and idle, wakeups per second:"
  awk -v s="$seconds" 'NR == FNR { was[$1] += $2; next } { now[$1] += $2 }
    END { for (t in now) { d = (now[t] - was[t]) / s; all += d; if (d > 0) printf "    %-18s %5.1f\n", t, d }
          printf "    %-18s %5.1f\n", "whole process", all }' <(echo "$before") <(switches "$pid")
  if [[ -n $again ]]; then
    swaymsg '[title="hushlink"] kill' >/dev/null
    for _ in $(seq 50); do [[ $(window_node) == null ]] && break; sleep 0.1; done
    [[ $(window_node) == null ]] || { echo "FAIL: the window did not close" >&2; exit 1; }
    connected || { echo "FAIL: closing the window ended the program (no tray?)" >&2; exit 1; }
    echo "closed into the tray, still connected"
    busctl --user call io.github.hushlink.Demo /io/github/hushlink/Demo org.freedesktop.Application \
      Activate a{sv} 0 >/dev/null
    for _ in $(seq 100); do [[ $(window_node) != null ]] && break; sleep 0.1; done
    node=$(window_node)
    echo "shown again: $node"
    [[ $(jq -r .shell <<<"$node") == "$shell" ]] || { echo "FAIL: the window is not $shell" >&2; exit 1; }
    sleep 2
    WAYLAND_DISPLAY=$(basename "$socket") grim "$out/$again"
    echo "  $out/$again"
  fi
  # The demo, then sway.
  pid=$(demo_pid)
  kill "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  swaymsg exit >/dev/null 2>&1 || true
  wait "$sway_pid" 2>/dev/null || true
  sway_pid=
}

session disable "" wayland.png xdg_shell wayland-output.png
session enable "" wayland-xwayland-on.png xdg_shell
session enable "SDL_VIDEODRIVER=x11" xwayland-forced.png xwayland

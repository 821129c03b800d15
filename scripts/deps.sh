#!/usr/bin/env bash
# Installs the Debian 12 packages hushlink needs:
#   (no argument)  to build and run it (scripts/run.sh);
#   --tests        also to build and run the whole test suite, the package
#                  check and the fuzzers (scripts/test.sh, CI);
#   --by-hand      also those of the checks run by hand (the README's waybar
#                  and polybar configurations, scripts/wayland-check.sh).
set -euo pipefail

build_and_run=(
  # build
  g++ cmake make pkg-config ccache
  libfmt-dev nlohmann-json3-dev
  libimgui-dev libsdl2-dev libwayland-dev libgl-dev libfontconfig-dev libfreetype-dev
  libsdbus-c++-dev libsdbus-c++-bin libx11-dev libpng-dev  # -bin: sdbus-c++-xml2cpp
  librsvg2-bin  # the icon's PNG sizes from its SVG
  # run time: a face with Cyrillic, bluetoothctl, OpenGL (Mesa), and the
  # plugin that draws the window's decorations where a Wayland compositor draws none
  fonts-dejavu-core bluez libgl1-mesa-dri libdecor-0-plugin-1-cairo
)
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libglfw3-dev  # bench/idle_window builds its yardstick loop on GLFW
  xvfb xauth dbus x11-utils
  xfce4-panel xfconf  # a real tray host for the whole-session test
  python3-gi gir1.2-dbusmenu-glib-0.4  # a real dbusmenu client reads the tray menu
  python3-dbusmock  # BlueZ played by its bluez5 template; a notification service
  # the window at 192 dpi (xrdb), fonts with Cyrillic other than DejaVu
  x11-xserver-utils fonts-liberation2 fonts-noto-mono
  xdotool  # bench/idle_window --session: when the window is on screen
  desktop-file-utils appstream groff man-db dpkg-dev file
  # the Debian package check
  lintian
  # the fuzzers (libFuzzer)
  clang-16 libclang-rt-16-dev
)
by_hand=(
  waybar polybar jq  # the README's waybar and polybar configurations
  sway grim xwayland  # scripts/wayland-check.sh: the window in a headless sway
)

packages=("${build_and_run[@]}")
case ${1:-} in
  "") ;;
  --tests) packages+=("${tests[@]}") ;;
  --by-hand) packages+=("${tests[@]}" "${by_hand[@]}") ;;
  *)
    echo "использование: bash scripts/deps.sh [--tests | --by-hand]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  # Without an fsync per unpacked file: a machine that crashes meanwhile
  # installs again, and hundreds of packages unpack minutes faster.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi

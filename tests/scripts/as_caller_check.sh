#!/usr/bin/env bash
# scripts/as-caller.sh: run as root with SUDO_USER set, as sudo leaves it, a
# command runs as that user with the user's home and a desktop session's
# variables (the runtime directory, its bus and Wayland sockets found again),
# and none of root's own base directories.
set -euo pipefail
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "needs root to switch users"; exit 77; }
user=nobody
id -u "$user" >/dev/null 2>&1 || { echo "no user $user"; exit 77; }

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
python3 - "$runtime" <<'PY'
import socket, sys
for name in ("bus", "wayland-1"):
    socket.socket(socket.AF_UNIX).bind(f"{sys.argv[1]}/{name}")
PY
touch "$runtime/wayland-1.lock"
chown -R "$user" "$runtime"

show='echo "user=$(id -un)"; echo "home=$HOME"; echo "runtime=${XDG_RUNTIME_DIR-}";
      echo "bus=${DBUS_SESSION_BUS_ADDRESS-}"; echo "wayland=${WAYLAND_DISPLAY-}"; echo "display=${DISPLAY-}";
      echo "config=${XDG_CONFIG_HOME-}"; echo "sudo=${SUDO_USER-}"'
run() { env "$@" bash -c 'source "$0"; as_caller bash -c "$1"' "$source" "$show"; }
home=$(getent passwd "$user" | cut -d: -f6)

# What sudo leaves: SUDO_USER, DISPLAY, root's HOME; no session variables.
out=$(run -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY SUDO_USER=$user HOME=/root DISPLAY=:5 \
      XDG_CONFIG_HOME=/root/.config XDG_RUNTIME_DIR="$runtime")
expected="user=$user
home=$home
runtime=$runtime
bus=unix:path=$runtime/bus
wayland=wayland-1
display=:5
config=
sudo="
[[ $out == "$expected" ]] || fail "under sudo:"$'\n'"$out"$'\n'"expected:"$'\n'"$expected"

# Root's own runtime directory and bus are never handed over.
out=$(run SUDO_USER=$user HOME=/root XDG_RUNTIME_DIR=/root DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus)
grep -qx "user=$user" <<<"$out" || fail "$out"
grep -qx "bus=" <<<"$out" || fail "root's bus handed over: $out"
[[ $(grep '^runtime=' <<<"$out") != "runtime=/root" ]] || fail "root's runtime directory handed over: $out"

# Without sudo (or by root itself) the command runs as it is.
out=$(run -u SUDO_USER HOME=/root)
grep -qx "user=root" <<<"$out" || fail "$out"
grep -qx "home=/root" <<<"$out" || fail "$out"
echo ok

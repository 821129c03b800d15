#!/usr/bin/env bash
# hushlink-demo --cli through a running hushlink-demo window: the window holds
# the emulated device's link on a private session bus under a virtual X
# server; the terminal mode reads, applies and prints through the window's
# bus interface. Skipped (77) without xvfb-run or dbus-daemon.
set -euo pipefail
demo=$1
for tool in xvfb-run dbus-daemon; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool not found: skipped"; exit 77; }
done
home=$(mktemp -d)
window_pid=
bus_pid=
cleanup() {
    local status=$?
    # The window, its X server and xvfb-run are one process group.
    if [[ -n $window_pid ]]; then kill -- "-$window_pid" 2>/dev/null || true; wait "$window_pid" 2>/dev/null || true; fi
    if [[ -n $bus_pid ]]; then kill "$bus_pid" 2>/dev/null || true; fi
    rm -rf "$home"
    exit "$status"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home
unset WAYLAND_DISPLAY  # the window goes to the virtual X server
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { grep -qxF -- "$2" <<<"$1" || fail "missing line «$2» in:"$'\n'"$1"; }

read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS
setsid xvfb-run -a "$demo" --mac 00:00:00:00:00:01 >"$home/window.log" 2>&1 &
window_pid=$!

# The window is connected once its device interface says so.
for _ in $(seq 100); do
    connected=$(busctl --user get-property io.github.hushlink.Demo /io/github/hushlink/Demo \
        io.github.hushlink.Device1 Connected 2>/dev/null || true)
    [[ $connected == "b true" ]] && break
    sleep 0.1
done
[[ $connected == "b true" ]] || fail "the window did not connect: $(cat "$home/window.log")"

# JSON: one object on standard output, the connection line on standard error.
out=$("$demo" --cli --json 2>"$home/err")
[[ $(wc -l <<<"$out") == 1 ]] || fail "more than one line: $out"
[[ $out == '{"model":{"id":"A3959","name":"soundcore P30i","support":"full"},"address":"00:00:00:00:00:01",'* ]] ||
    fail "not the window's state: $out"
expect "$(cat "$home/err")" "Подключено: 00:00:00:00:00:01"

# A setting through the window, and the printout as over a link of its own.
out=$("$demo" --cli --mac 00:00:00:00:00:01 --preset 2)
expect "$out" "Подключено: 00:00:00:00:00:01"
after=${out#*После применения настроек:}
[[ $after != "$out" ]] || fail "no printout after the settings: $out"
expect "$after" "Эквалайзер:      Bass Booster (id 2)"

# Curves through the window: its program keeps the file; the terminal and
# the bus save, list, send and delete them there.
out=$("$demo" --cli --eq 3,2,1,0,-1,-2,-3,-4 --save-curve Кино)
expect "$out" "Кривая «Кино» сохранена"
expect "$("$demo" --cli --list-curves)" "Кино  наушники: 3.0, 2.0, 1.0, 0.0, -1.0, -2.0, -3.0, -4.0 дБ"
grep -qxF "Кино=earbuds 3.0,2.0,1.0,0.0,-1.0,-2.0,-3.0,-4.0" "$XDG_CONFIG_HOME/hushlink/curves" ||
    fail "not in the curves file: $(cat "$XDG_CONFIG_HOME/hushlink/curves")"
"$demo" --cli --preset 0 >/dev/null
out=$("$demo" --cli --curve Кино)
after=${out#*После применения настроек:}
expect "$after" "Эквалайзер:      Ручной (id 65278)"
busctl --user call io.github.hushlink.Demo /io/github/hushlink/Demo io.github.hushlink.Device1 \
    SaveCurve s Вечер >/dev/null
for _ in $(seq 50); do grep -q "^Вечер=" "$XDG_CONFIG_HOME/hushlink/curves" && break; sleep 0.1; done
"$demo" --cli --preset 1 >/dev/null
busctl --user call io.github.hushlink.Demo /io/github/hushlink/Demo io.github.hushlink.Device1 \
    Apply 'a{ss}' 1 curve Вечер >/dev/null
# Apply answers before the device does: the state follows shortly.
for _ in $(seq 50); do
    out=$("$demo" --cli)
    grep -qxF "Эквалайзер:      Ручной (id 65278)" <<<"$out" && break
    sleep 0.1
done
expect "$out" "Эквалайзер:      Ручной (id 65278)"
set +e
err=$("$demo" --cli --curve Нет 2>&1 >/dev/null)
code=$?
set -e
((code == 2)) || fail "an unknown curve: exit $code"
expect "$err" "ошибка: неизвестная кривая «Нет»; список кривых: --list-curves"
expect "$("$demo" --cli --delete-curve Вечер)" "Кривая «Вечер» удалена"
grep -q "^Вечер=" "$XDG_CONFIG_HOME/hushlink/curves" && fail "Вечер is still in the file"

# The window holds the link: the packet log cannot be had.
set +e
err=$("$demo" --cli --verbose 2>&1 >/dev/null)
code=$?
set -e
((code == 1)) || fail "--verbose with the window: exit $code"
expect "$err" "ошибка: окно hushlink держит подключение к 00:00:00:00:00:01; закройте его или уберите --verbose/--dump/--raw"

# A bar whose reader goes away ends then, with exit code 0, not killed by
# the next line it would write into the closed pipe.
mkfifo "$home/bar-pipe"
"$demo" --cli --waybar --watch >"$home/bar-pipe" &
reader_gone_pid=$!
exec 3<"$home/bar-pipe"
read -r line <&3
[[ $line == '{"text":"'*'%",'* ]] || fail "the bar's first line is not the window's: $line"
exec 3<&-
for _ in $(seq 50); do kill -0 "$reader_gone_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$reader_gone_pid" 2>/dev/null && fail "the bar went on after its reader had gone"
code=0
wait "$reader_gone_pid" || code=$?
((code == 0)) || fail "the bar without a reader ended with exit $code"

# The window without a device: the terminal mode says so rather than asking
# for an address.
window_connected() {
    local want=$1
    for _ in $(seq 100); do
        [[ $(busctl --user get-property io.github.hushlink.Demo /io/github/hushlink/Demo \
            io.github.hushlink.Device1 Connected 2>/dev/null || true) == "b $want" ]] && return 0
        sleep 0.1
    done
    return 1
}
busctl --user call io.github.hushlink.Demo /io/github/hushlink/Demo io.github.hushlink.Device1 Disconnect
window_connected false || fail "the window did not disconnect"
set +e
err=$("$demo" --cli 2>&1 >/dev/null)
code=$?
set -e
((code == 1)) || fail "--cli with the window not connected: exit $code"
expect "$err" "ошибка: окно hushlink не подключено к наушникам: подключите их в окне или укажите --mac AA:BB:CC:DD:EE:FF"
busctl --user call io.github.hushlink.Demo /io/github/hushlink/Demo io.github.hushlink.Device1 Connect s 00:00:00:00:00:01
window_connected true || fail "the window did not connect again"

# The bar follows the demo window: its first line is the window's state; when
# the window ends it prints the disconnected object and goes on waiting.
out=$("$demo" --cli --waybar)
[[ $out == '{"text":"'*'%",'* ]] || fail "the bar's object is not the window's: $out"
"$demo" --cli --waybar --watch >"$home/bar" 2>&1 &
bar_pid=$!
for _ in $(seq 50); do [[ -s $home/bar ]] && break; sleep 0.1; done
kill -- "-$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=
for _ in $(seq 50); do grep -q disconnected "$home/bar" && break; sleep 0.1; done
kill -0 "$bar_pid" 2>/dev/null || fail "the bar ended with the window: $(cat "$home/bar")"
kill "$bar_pid"
expect "$(cat "$home/bar")" '{"text":"","tooltip":"не подключено","class":"disconnected","alt":"disconnected"}'
[[ $(head -1 "$home/bar") == '{"text":"'*'%",'* ]] || fail "the first line is not the window's: $(cat "$home/bar")"

# Without the window the terminal reads the file the window left.
expect "$("$demo" --cli --list-curves)" "Кино  наушники: 3.0, 2.0, 1.0, 0.0, -1.0, -2.0, -3.0, -4.0 дБ"
echo ok

#!/usr/bin/env bash
# hushlink-demo as a whole process: its help, the terminal mode against its
# built-in emulated device, and no configuration file written anywhere.
set -euo pipefail
demo=$1
hushlink=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { grep -qxF -- "$2" <<<"$1" || fail "missing line «$2» in:"$'\n'"$1"; }

# The help names the demo first, then is hushlink's whole, then says what the
# emulated device does differently.
help=$("$demo" --help)
main_help=$("$hushlink" --help)
[[ $(head -n 1 <<<"$help") == "hushlink-demo — "* ]] || fail "the help's first line does not name the demo: $help"
[[ $help == *$'\n\n'"$main_help"$'\n\n'* ]] || fail "hushlink's help is not whole in the demo's"
expect "$help" "В демо любой --mac (и любой канал) ведёт к эмулированному устройству, а не к наушникам."
[[ $(tail -n 1 <<<"$help") == "В окне его батарея разряжается"* ]] || fail "the help's last line: $help"

out=$("$demo" --cli --mac 00:00:00:00:00:01)
expect "$out" "Подключено: 00:00:00:00:00:01"
expect "$out" "Модель:          soundcore P30i (A3959)"
expect "$out" "Поддержка:       полная поддержка"
[[ $out != *"После применения настроек:"* ]] || fail "settings heading without settings"

out=$("$demo" --cli --model A31X1 --mac 00:00:00:00:00:01)
expect "$out" "Модель:          soundcore Select 4 Go (A31X1)"

# Settings go to the emulated device and come back in its state report.
out=$("$demo" --cli --mac 00:00:00:00:00:01 --preset 2 --anc transparency --gaming on)
after=${out#*После применения настроек:}
[[ $after != "$out" ]] || fail "no printout after the settings"
expect "$after" "Эквалайзер:      Bass Booster (id 2)"
expect "$after" "Шумоподавление:  Прозрачность"
expect "$after" "Игровой режим:   вкл"

# --watch keeps printing the states the device reports every two seconds: at
# least three in 7 s, with room for a loaded machine's late start.
set +e
out=$(timeout -s INT 7 "$demo" --cli --mac 00:00:00:00:00:01 --watch)
set -e
n=$(grep -c '^Модель:' <<<"$out")
((n >= 3)) || fail "--watch printed $n states in 7 s"

# The demo never touches the user's configuration.
files=$(find "$home" -mindepth 1)
[[ -z $files ]] || fail "the demo wrote: $files"
echo "ok"

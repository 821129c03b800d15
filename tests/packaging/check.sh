#!/usr/bin/env bash
# Packaging checks: check.sh <what> <source dir> <build dir>
set -euo pipefail
what=$1 src=$2 build=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

case "$what" in
desktop)
    desktop-file-validate "$src/data/hushlink.desktop"
    out=$(desktop-file-validate "$src/data/hushlink.desktop" 2>&1 || true)
    [[ -z $out ]] || fail "desktop-file-validate says: $out"
    ;;
metainfo)
    appstreamcli validate --no-net "$src/data/io.github.hushlink.metainfo.xml"
    ;;
install)
    dest=$(mktemp -d)
    trap 'rm -rf "$dest"' EXIT
    DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
    got=$(cd "$dest" && find . -type f -o -type l | sort)
    want=$(printf '%s\n' \
        ./usr/bin/hushlink \
        ./usr/bin/hushlink-demo \
        ./usr/share/applications/hushlink.desktop \
        ./usr/share/bash-completion/completions/hushlink \
        ./usr/share/man/man1/hushlink.1.gz \
        ./usr/share/metainfo/io.github.hushlink.metainfo.xml | sort)
    [[ "$got" == "$want" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
    models=$("$dest/usr/bin/hushlink" --cli --list-models)
    [[ $models == "Модели soundcore из Android-приложения (55):"* ]] ||
        fail "the installed hushlink does not list the models"
    ;;
man)
    # Renders without any groff warning.
    err=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=all -l "$src/man/hushlink.1" 2>&1 >/dev/null)
    [[ -z $err ]] || fail "man page warnings: $err"
    # Every option of --help is described in the page, and the page names no other option.
    help_opts=$("$build/src/app/hushlink" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
    man_opts=$(grep -E '^\.(B|BI|BR) ' "$src/man/hushlink.1" | grep -oE '\\-(\\-)?[a-z][a-z\\-]*' |
        sed 's/\\//g' | grep -E '^--?[a-z]' | sort -u)
    missing=$(comm -23 <(echo "$help_opts") <(echo "$man_opts"))
    # --help and -h are the only options the usage text does not list.
    extra=$(comm -13 <(printf '%s\n' $help_opts --help -h | sort -u) <(echo "$man_opts"))
    [[ -z $missing ]] || fail "options in --help but not in the man page: $missing"
    [[ -z $extra ]] || fail "options in the man page but not in --help: $extra"
    ;;
completion)
    help_opts=$("$build/src/app/hushlink" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
    offered=$(bash -c 'source "$1"; COMP_WORDS=(hushlink -); COMP_CWORD=1; _hushlink; printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$src/completion/hushlink" | sort -u)
    missing=$(comm -23 <(echo "$help_opts") <(echo "$offered"))
    [[ -z $missing ]] || fail "options not offered by the completion: $missing"
    values=$(bash -c 'source "$1"; COMP_WORDS=(hushlink --anc-mode ""); COMP_CWORD=2; _hushlink; echo "${COMPREPLY[*]}"' _ \
        "$src/completion/hushlink")
    [[ $values == "manual adaptive multiscene" ]] || fail "--anc-mode values: $values"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"

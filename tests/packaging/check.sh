#!/usr/bin/env bash
# Packaging checks: check.sh <what> <source dir> <build dir> <version> <licence>
# The version and the SPDX licence identifier are the ones the top-level
# CMakeLists.txt sets.
set -euo pipefail
what=$1 src=$2 build=$3 version=$4 license=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
# Exit code the test declares as "skipped".
skip() { echo "SKIP: $*"; exit 77; }

# The sizes of the program's icon under share/icons/hicolor.
icon_sizes=(16 22 24 32 48 64 128 256)

# Every file the installation holds, relative to the prefix /usr.
expected_files() {
    {
    printf '%s\n' \
        ./usr/bin/hushlink \
        ./usr/bin/hushlink-demo \
        "./usr/lib/$(gcc -print-multiarch)/hushlink/hushlink-bus.so" \
        "./usr/lib/$(gcc -print-multiarch)/hushlink/hushlink-window" \
        ./usr/share/applications/hushlink.desktop \
        ./usr/share/icons/hicolor/scalable/apps/io.github.hushlink.svg \
        ./usr/share/bash-completion/completions/hushlink \
        ./usr/share/dbus-1/interfaces/io.github.hushlink.Device1.xml \
        ./usr/share/doc/hushlink/changelog.gz \
        ./usr/share/doc/hushlink/copyright \
        ./usr/share/man/man1/hushlink-demo.1.gz \
        ./usr/share/man/man1/hushlink.1.gz \
        ./usr/share/metainfo/io.github.hushlink.metainfo.xml
    for size in "${icon_sizes[@]}"; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/io.github.hushlink.png"
    done
    } | sort
}

# The options --help lists, one a line.
help_options() {
    "$build/src/app/hushlink" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u
}

# The options a manual page names in its .B, .BI and .BR lines, one a line
# (a word that starts with a dash; "hushlink\-demo" names no option).
man_options() {
    grep -E '^\.(B|BI|BR) ' "$1" | grep -oE '(^|[ "])\\-(\\-)?[a-z][a-z\\-]*' | tr -d ' "' | sed 's/\\//g' |
        grep -E '^--?[a-z]' | sort -u
}

man_warnings() {
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=all -l "$1" 2>&1 >/dev/null
}

# A desktop entry without a single remark of the validator.
validate_desktop() {
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate $1: $out"
    [[ -z $out ]] || fail "desktop-file-validate $1 says: $out"
}

validate_metainfo() {
    appstreamcli validate --no-net "$1" || fail "appstreamcli validate $1 failed"
}

case "$what" in
desktop)
    validate_desktop "$src/data/hushlink.desktop"
    ;;
metainfo)
    validate_metainfo "$src/data/io.github.hushlink.metainfo.xml"
    ;;
install)
    dest=$(mktemp -d)
    trap 'rm -rf "$dest"' EXIT
    DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
    got=$(cd "$dest" && find . -type f -o -type l | sort)
    want=$(expected_files)
    [[ "$got" == "$want" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
    models=$("$dest/usr/bin/hushlink" --cli --list-models)
    [[ $models == "Модели soundcore из Android-приложения (55):"* ]] ||
        fail "the installed hushlink does not list the models"
    # The bar looks for a window through the installed bus module (found
    # relative to the installed executable, loaded by its real path); without
    # a session bus it prints the disconnected object.
    loaded=$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent LD_DEBUG=files \
        "$dest/usr/bin/hushlink-demo" --cli --waybar 2>&1 >/dev/null)
    grep -qF "calling init: $dest/usr/lib/$(gcc -print-multiarch)/hushlink/hushlink-bus.so" <<<"$loaded" ||
        fail "the installed hushlink-demo does not load its bus module"
    # The icon the desktop entry names, at every size it is installed at.
    icon=$(grep -m1 '^Icon=' "$dest/usr/share/applications/hushlink.desktop")
    icon=${icon#Icon=}
    [[ -f $dest/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "no scalable icon $icon"
    for size in "${icon_sizes[@]}"; do
        png=$dest/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
        [[ $(file -b "$png") == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
            fail "${png#"$dest"}: $(file -b "$png")"
    done
    # The compressed documents are the sources, byte for byte.
    cmp <(zcat "$dest/usr/share/man/man1/hushlink-demo.1.gz") "$src/man/hushlink-demo.1" ||
        fail "hushlink-demo.1.gz is not man/hushlink-demo.1"
    cmp <(zcat "$dest/usr/share/doc/hushlink/changelog.gz") "$src/data/changelog" ||
        fail "changelog.gz is not data/changelog"
    ;;
man)
    for page in "$src/man/hushlink.1" "$src/man/hushlink-demo.1"; do
        err=$(man_warnings "$page")
        [[ -z $err ]] || fail "${page##*/} warnings: $err"
    done
    # Every option of --help is described in the page, and the page names no other option.
    help_opts=$(help_options)
    man_opts=$(man_options "$src/man/hushlink.1")
    missing=$(comm -23 <(echo "$help_opts") <(echo "$man_opts"))
    # --help and -h are the only options the usage text does not list.
    extra=$(comm -13 <(printf '%s\n' $help_opts --help -h | sort -u) <(echo "$man_opts"))
    [[ -z $missing ]] || fail "options in --help but not in the man page: $missing"
    [[ -z $extra ]] || fail "options in the man page but not in --help: $extra"
    # The demo's page refers to hushlink(1) and names only options hushlink has.
    extra=$(comm -13 <(printf '%s\n' $help_opts --help -h | sort -u) <(man_options "$src/man/hushlink-demo.1"))
    [[ -z $extra ]] || fail "options in hushlink-demo.1 but not in --help: $extra"
    grep -qx '\.BR hushlink (1)' "$src/man/hushlink-demo.1" || fail "hushlink-demo.1 does not refer to hushlink(1)"
    ;;
completion)
    help_opts=$(help_options)
    offered=$(bash -c 'source "$1"; COMP_WORDS=(hushlink -); COMP_CWORD=1; _hushlink; printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$build/completion/hushlink" | sort -u)
    missing=$(comm -23 <(echo "$help_opts") <(echo "$offered"))
    [[ -z $missing ]] || fail "options not offered by the completion: $missing"
    values=$(bash -c 'source "$1"; COMP_WORDS=(hushlink --anc-mode ""); COMP_CWORD=2; _hushlink; echo "${COMPREPLY[*]}"' _ \
        "$build/completion/hushlink")
    [[ $values == "manual adaptive multiscene" ]] || fail "--anc-mode values: $values"
    ;;
version)
    # The project's version everywhere a version is written down.
    for exe in hushlink hushlink-demo; do
        out=$("$build/src/app/$exe" --version)
        [[ $out == "hushlink $version" ]] || fail "$exe --version prints «$out», not «hushlink $version»"
    done
    for page in hushlink.1 hushlink-demo.1; do
        th=$(grep -m1 '^\.TH ' "$src/man/$page")
        [[ $th == *" \"hushlink $version\" "* ]] || fail "$page: $th"
    done
    head=$(head -n1 "$src/data/changelog")
    [[ $head == "hushlink ($version) unstable; urgency=medium" ]] || fail "changelog: $head"
    metainfo=$src/data/io.github.hushlink.metainfo.xml
    release=$(grep -m1 -o '<release version="[^"]*" date="[^"]*"' "$metainfo")
    [[ $release == "<release version=\"$version\""* ]] || fail "newest AppStream release: $release"
    # The changelog's entry and the AppStream release carry the same day.
    trailer=$(grep -m1 '^ -- ' "$src/data/changelog")
    day=$(date -u -d "${trailer##*>  }" +%F)
    [[ $release == *" date=\"$day\"" ]] || fail "AppStream release date differs from the changelog's $day"
    grep -qF "<project_license>$license</project_license>" "$metainfo" || fail "AppStream project_license is not $license"
    ;;
deb)
    # The Debian package as cpack builds it: lintian without errors or warnings,
    # and the validators on the files it installs.
    command -v lintian >/dev/null || skip "lintian is not installed"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
        fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
    deb=$work/hushlink_${version}_$(dpkg --print-architecture).deb
    [[ -f $deb ]] || fail "no $deb; cpack built: $(ls "$work")"

    # Informational tags may stay; an error or a warning fails, and so does lintian itself.
    set +e
    report=$(lintian --info --fail-on error,warning "$deb" 2>&1)
    rc=$?
    set -e
    echo "$report"
    ! grep -qE '^[EW]: ' <<<"$report" || fail "lintian reports errors or warnings"
    ((rc == 0)) || fail "lintian ended with exit code $rc"

    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
    [[ $(dpkg-deb -f "$deb" Maintainer) == *"@"*.* ]] || fail "maintainer $(dpkg-deb -f "$deb" Maintainer)"
    got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    want=$(expected_files)
    [[ "$got" == "$want" ]] || fail "packaged files differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

    root=$work/root
    dpkg-deb -x "$deb" "$root"
    validate_desktop "$root/usr/share/applications/hushlink.desktop"
    validate_metainfo "$root/usr/share/metainfo/io.github.hushlink.metainfo.xml"
    out=$("$root/usr/bin/hushlink" --version)
    [[ $out == "hushlink $version" ]] || fail "the packaged hushlink --version prints «$out»"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"

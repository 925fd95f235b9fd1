#!/usr/bin/env bash
# Where "cmake --install" puts things, staged with DESTDIR into a temporary folder:
#   check_install.sh BUILD_DIR INSTALL_TIME_PREFIX CONFIGURED_PREFIX
# INSTALL_TIME_PREFIX is the configured prefix that leaves the choice to the
# installer (empty when the build folder was given a prefix of its own): root
# then gets the system-wide /usr/local layout, anyone else their own home, with
# the plug-ins in ~/.vst3 and ~/.lv2. Both are tried whoever runs this: the
# other account is played by an "id" that answers with the other uid and a
# HOME of someone else. With --prefix /usr (any other prefix) the plug-ins go
# to <prefix>/lib/vst3 and <prefix>/lib/lv2, and --strip strips all three binaries.
set -euo pipefail

build="$1"
installTimePrefix="$2"
configuredPrefix="$3"
failures=0
vst3Arch="$(uname -m)-linux"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# Prints the expected files for a prefix and its plug-in folders, sorted.
expected() {
    local prefix="$1" vst3="$2" lv2="$3"
    sort <<EOF2
$prefix/bin/brightfret
$prefix/share/applications/brightfret.desktop
$prefix/share/icons/hicolor/48x48/apps/brightfret.png
$prefix/share/icons/hicolor/128x128/apps/brightfret.png
$prefix/share/icons/hicolor/256x256/apps/brightfret.png
$prefix/share/man/man1/brightfret.1.gz
$lv2/Brightfret.lv2/dsp.ttl
$lv2/Brightfret.lv2/libBrightfret.so
$lv2/Brightfret.lv2/manifest.ttl
$lv2/Brightfret.lv2/ui.ttl
$vst3/Brightfret.vst3/Contents/Resources/moduleinfo.json
$vst3/Brightfret.vst3/Contents/$vst3Arch/Brightfret.so
EOF2
}

# check NAME "UID HOME" PREFIX VST3_DIR LV2_DIR [cmake --install options]
# UID empty: as this account; otherwise as one with that uid and HOME.
check() {
    local name="$1" identity="$2" prefix="$3" vst3="$4" lv2="$5"; shift 5
    local env=(DESTDIR="$work/$name")
    if [ -n "$identity" ]; then
        mkdir -p "$work/bin-$name"
        printf '#!/bin/sh\n[ "$1" = -u ] && { echo %s; exit 0; }\nexec /usr/bin/id "$@"\n' "${identity% *}" > "$work/bin-$name/id"
        chmod +x "$work/bin-$name/id"
        env+=(PATH="$work/bin-$name:$PATH" HOME="${identity#* }")
    fi
    env "${env[@]}" cmake --install "$build" "$@" > "$work/$name.log" 2>&1 \
        || { cat "$work/$name.log"; fail "cmake --install $* ($name) failed"; return; }
    local actual
    actual=$(cd "$work/$name" && find . -type f -o -type l | sed 's|^\.||' | sort)
    if [ "$actual" != "$(expected "$prefix" "$vst3" "$lv2")" ]; then
        fail "cmake --install $* ($name) put files elsewhere:"
        diff <(expected "$prefix" "$vst3" "$lv2") <(echo "$actual") || true
    else
        echo "ok: cmake --install $* ($name) -> $(wc -l <<<"$actual") files under $prefix, plug-ins in $vst3 and $lv2"
    fi
    [ -x "$work/$name$prefix/bin/brightfret" ] || fail "$prefix/bin/brightfret is not executable ($name)"
}

unstripped() { readelf -S "$1" | grep -q ' \.symtab '; }

systemWide() { check "$1" "$2" /usr/local /usr/local/lib/vst3 /usr/local/lib/lv2; }
perUser() { check "$1" "$2" "$3/.local" "$3/.vst3" "$3/.lv2"; }

if [ -z "$installTimePrefix" ]; then
    check configured "" "$configuredPrefix" "$configuredPrefix/lib/vst3" "$configuredPrefix/lib/lv2"
elif [ "$(id -u)" -eq 0 ]; then
    systemWide root ""
    perUser player "1000 /home/player" /home/player
else
    perUser "$(id -un)" "" "$HOME"
    systemWide root "0 $HOME"
fi

check strip "" /usr /usr/lib/vst3 /usr/lib/lv2 --prefix /usr --strip
for binary in usr/bin/brightfret usr/lib/vst3/Brightfret.vst3/Contents/$vst3Arch/Brightfret.so usr/lib/lv2/Brightfret.lv2/libBrightfret.so; do
    [ -f "$work/strip/$binary" ] || continue
    unstripped "$work/strip/$binary" && fail "--strip left the symbols in /$binary"
done

[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# Where "cmake --install" puts things, staged with DESTDIR into a temporary folder:
#   check_install.sh BUILD_DIR CONFIGURED_PREFIX USER_PREFIX USER_HOME
# With the per-user prefix the plug-ins go to the user's own plug-in folders;
# with --prefix /usr (any other prefix) to /usr/lib/vst3 and /usr/lib/lv2.
set -euo pipefail

build="$1"
configuredPrefix="$2"
userPrefix="$3"
userHome="$4"
failures=0
vst3Arch="$(uname -m)-linux"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the expected files for a prefix, sorted.
expected() {
    local prefix="$1" vst3 lv2
    if [ "$prefix" = "$userPrefix" ]; then
        vst3="$userHome/.vst3"; lv2="$userHome/.lv2"
    else
        vst3="$prefix/lib/vst3"; lv2="$prefix/lib/lv2"
    fi
    sort <<EOF2
$prefix/bin/brightfret
$prefix/share/applications/brightfret.desktop
$prefix/share/icons/hicolor/256x256/apps/brightfret.png
$lv2/Brightfret.lv2/dsp.ttl
$lv2/Brightfret.lv2/libBrightfret.so
$lv2/Brightfret.lv2/manifest.ttl
$lv2/Brightfret.lv2/ui.ttl
$vst3/Brightfret.vst3/Contents/Resources/moduleinfo.json
$vst3/Brightfret.vst3/Contents/$vst3Arch/Brightfret.so
EOF2
}

check() {
    local name="$1" prefix="$2"; shift 2
    DESTDIR="$work/$name" cmake --install "$build" "$@" > "$work/$name.log" 2>&1 \
        || { cat "$work/$name.log"; echo "FAIL: cmake --install $* failed"; failures=$((failures + 1)); return; }
    local actual
    actual=$(cd "$work/$name" && find . -type f -o -type l | sed 's|^\.||' | sort)
    if [ "$actual" != "$(expected "$prefix")" ]; then
        echo "FAIL: cmake --install $* put files elsewhere:"
        diff <(expected "$prefix") <(echo "$actual") || true
        failures=$((failures + 1))
    else
        echo "ok: cmake --install $* -> $(wc -l <<<"$actual") files under $prefix${prefix:+ }and the plug-in folders"
    fi
    [ -x "$work/$name$prefix/bin/brightfret" ] || { echo "FAIL: $prefix/bin/brightfret is not executable"; failures=$((failures + 1)); }
}

check default "$configuredPrefix"
check system /usr --prefix /usr
[ "$failures" -eq 0 ]

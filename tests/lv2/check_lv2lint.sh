#!/usr/bin/env bash
# Runs lv2lint, the LV2 community's linter, on the built bundle under a bare
# Xvfb (no window manager), and passes when its only findings are the ones the
# README explains. lv2lint is not packaged for Debian 12: it is built once
# from its source in ../shared/lv2lint into the cache folder; without that
# source the test is skipped (exit 77).
#
# usage: check_lv2lint.sh BUNDLE_DIR PLUGIN_URI LV2LINT_SOURCE_DIR CACHE_DIR
set -euo pipefail

bundle="${1:?usage: check_lv2lint.sh BUNDLE_DIR PLUGIN_URI LV2LINT_SOURCE_DIR CACHE_DIR}"
uri="${2:?plugin URI missing}"
source="${3:?lv2lint source folder missing}"
cache="${4:?cache folder missing}"

die() { printf 'check_lv2lint: error: %s\n' "$*" >&2; exit 1; }

if [ ! -f "$source/build.sh" ]; then
    echo "SKIP: no lv2lint source in $source (build.sh and its tarball, shared beside the project)"
    exit 77
fi

[ -d "$bundle" ] || die "no bundle at $bundle"
for tool in meson:meson Xvfb:xvfb xdpyinfo:x11-utils flock:util-linux; do
    command -v "${tool%%:*}" >/dev/null || die "${tool%%:*} is missing (apt package ${tool#*:}; scripts/bootstrap.sh installs it)"
done

# Built once, into the prefix it runs from (its launcher script names that
# path); the stamp is written last, so a build that stopped half-way is
# thrown away and made again. The lock keeps parallel runs apart.
prefix="$cache/lv2lint"
mkdir -p "$cache"
exec 9>"$cache/.lv2lint.lock"
flock 9
if [ ! -x "$prefix/bin/lv2lint" ] || [ ! -f "$prefix/.built" ]; then
    echo "building lv2lint into $prefix (once)"
    rm -rf "$prefix"
    bash "$source/build.sh" "$prefix" >/dev/null || { rm -rf "$prefix"; die "building lv2lint failed"; }
    touch "$prefix/.built"
fi
flock -u 9
lv2lint="$prefix/bin/lv2lint"

work=$(mktemp -d)
xvfb=""
cleanup()
{
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a display number nobody uses and tells it on fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=""
for _ in $(seq 100); do
    display=$(head -n1 "$work/display" 2>/dev/null || true)
    [ -n "$display" ] && DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
    display=""
    sleep 0.1
done
[ -n "$display" ] || die "Xvfb gave no display"

# A copy of the bundle alone in its folder, so lv2lint sees no other plug-in.
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
bundleCopy="$work/lv2/$(basename "$bundle")"

status=0
DISPLAY=":$display" LV2_PATH="$work/lv2:/usr/lib/lv2" timeout 120 "$lv2lint" -Mpack -I "$bundleCopy/" "$uri" \
    >"$work/report" 2>&1 || status=$?
sed 's/\x1b\[[0-9;]*m//g' "$work/report" > "$work/plain"
cat "$work/plain"

[ "$status" -ne 124 ] || die "lv2lint did not finish within 120 s"

# The findings the README explains, by lv2lint's test names: the uncontended
# locks in run() (the LV2 wrapper's and each synthesiser's), fork referenced by
# JUCE's core, and a UI that needs instance access and lives in the plug-in's
# binary. Of run()'s calls only those two may be named.
explained=("Plugin Run" "Plugin Fork" "UI Fork" "UI Instance Access" "UI Mixed DSP/UI")

unexplained=()
while IFS= read -r name; do
    known=0
    for e in "${explained[@]}"; do
        [ "$name" = "$e" ] && known=1
    done
    [ $known -eq 1 ] || unexplained+=("$name")
done < <(sed -n 's/^ *\[\(FAIL\|WARN\|NOTE\)\] *//p' "$work/plain" | sed 's/ *$//')

while IFS= read -r call; do
    case "$call" in
        pthread_mutex_lock|pthread_mutex_unlock) ;;
        *) unexplained+=("Plugin Run calls $call") ;;
    esac
done < <(awk '/^ *\[[A-Z]+\] / { inRun = ($0 ~ /\] +Plugin Run *$/) ; next }
              inRun && /^ *\* / { print $2 }' "$work/plain")

grep -q "<$uri>" "$work/plain" || die "lv2lint did not report on <$uri> (exit $status)"

if [ ${#unexplained[@]} -gt 0 ]; then
    printf 'check_lv2lint: unexplained finding: %s\n' "${unexplained[@]}" >&2
    exit 1
fi
echo "lv2lint: only the findings the README explains"

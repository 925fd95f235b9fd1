#!/usr/bin/env bash
# Installs the .deb into a minimal Debian 12 system, as a user's fresh machine
# would get it, and uses it there:
#   check_clean_root.sh BUILD_DIR [PACKAGE.deb]
# Without a package, cpack makes one from BUILD_DIR. Needs root (chroot,
# mounts), mmdebstrap, Xvfb, openbox, wmctrl and ImageMagick.
#
# The system is made once with mmdebstrap from this machine's own apt sources
# and kept in $BRIGHTFRET_CACHE/clean-root (default: .cache/ in the project
# folder); every run works on an overlay (or a copy) of it, so the kept one
# stays clean.
# There the package goes in with apt alone (no recommended packages, so its
# Depends must be enough), then:
#   lv2ls lists the plug-in, the VST3 bundle is in /usr/lib/vst3, and neither
#   plug-in lacks a library; the app starts on a headless X display, shows its
#   window (BUILD_DIR/clean-root/standalone.png) and quits with code 0 when the
#   window manager closes it; after "apt-get purge --autoremove" no file of
#   the package, nor of what it brought in, is left.
# The log of the run is BUILD_DIR/clean-root/install.log.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: check_clean_root.sh BUILD_DIR [PACKAGE.deb]}" && pwd)"
deb="${2:-}"
cache="${BRIGHTFRET_CACHE:-$root/.cache}/clean-root"
out="$build/clean-root"
failures=0

summary=()
say() { printf 'clean root: %s\n' "$*"; summary+=("clean root: $*"); }
fail() { printf 'FAIL: %s\n' "$*"; summary+=("FAIL: $*"); failures=$((failures + 1)); }
die() { printf 'clean root: error: %s\n' "$*" >&2; exit 1; }

# ctest counts exit code 77 as skipped.
[ "$(id -u)" -eq 0 ] || { say "skipped: needs root (chroot and mounts)"; exit 77; }
for tool in mmdebstrap:mmdebstrap Xvfb:xvfb openbox:openbox wmctrl:wmctrl xwininfo:x11-utils import:imagemagick cpack:cmake; do
    command -v "${tool%%:*}" >/dev/null || die "${tool%%:*} is missing (apt-get install ${tool#*:})"
done

start=$SECONDS
work=$(mktemp -d)
mkdir -p "$out"
rm -f "$out/standalone.png" "$out/install.log"
pids=()
mounts=()
cleanup() {
    local pid i
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true; done
    rm -rf "$work"
}
trap cleanup EXIT

#------------------------------------------------------------------------------
# The package.
if [ -z "$deb" ]; then
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log"; die "cpack could not make the package"; }
    deb=$(ls "$work"/deb/brightfret_*.deb 2>/dev/null | head -n1)
fi
[ -f "$deb" ] || die "no package ${deb:-made by cpack}"
say "package $(basename "$deb")"

#------------------------------------------------------------------------------
# The kept system: the binary bookworm entries of this machine's apt sources
# (deb822 and one-line), its Acquire settings (proxy, validity of snapshots),
# and lilv-utils for lv2ls, which brings no X library of its own.
sources() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && /(^|\n)Suites:[^\n]*bookworm/ && !/(^|\n)Enabled: *no/' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        grep -E '^deb[[:space:]].*[[:space:]]bookworm(-[a-z]+)?[[:space:]]' "$f" || true
    done
}
sourcesText=$(sources)
[ -n "$sourcesText" ] || die "no Debian bookworm entry in /etc/apt"
aptOptions=()
while IFS= read -r option; do
    aptOptions+=(--aptopt="$option")
done < <(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy|Retries) ')
include=lilv-utils
grep -q 'https://' <<<"$sourcesText" && include+=,ca-certificates
recipe=$(printf '%s\n' "$sourcesText" "${aptOptions[@]}" "$include" | sha256sum | cut -c1-16)

if [ ! -f "$cache/bookworm/.recipe-$recipe" ]; then
    say "making the minimal Debian 12 system (once, about a minute)"
    rm -rf "$cache/bookworm" "$cache/bookworm.partial"
    mkdir -p "$cache"
    mmdebstrap --variant=apt --include="$include" --skip=cleanup/apt/lists "${aptOptions[@]}" \
        bookworm "$cache/bookworm.partial" - <<<"$sourcesText" > "$cache/mmdebstrap.log" 2>&1 \
        || { rm -rf "$cache/bookworm.partial"; tail -n 20 "$cache/mmdebstrap.log" >&2; die "mmdebstrap failed (log: $cache/mmdebstrap.log)"; }
    touch "$cache/bookworm.partial/.recipe-$recipe"
    mv "$cache/bookworm.partial" "$cache/bookworm"
fi

chroot_=$work/root
mkdir -p "$work/upper" "$work/overlay" "$chroot_"
# Where the kernel offers no overlay, a copy does (a few seconds more).
if mount -t overlay overlay -o "lowerdir=$cache/bookworm,upperdir=$work/upper,workdir=$work/overlay" "$chroot_" 2>/dev/null; then
    mounts+=("$chroot_")
else
    cp -a "$cache/bookworm/." "$chroot_/" || die "cannot copy $cache/bookworm"
fi
mount -t proc proc "$chroot_/proc" && mounts+=("$chroot_/proc") || die "cannot mount /proc in the clean system"
cp /etc/resolv.conf "$chroot_/etc/resolv.conf"
in_root() { chroot "$chroot_" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

# Everything but the package manager's own records, logs, caches and home.
snapshot() {
    ( cd "$chroot_" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./root -o -path ./run \
          -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \) -prune -o -print | sort )
}
snapshot > "$work/before.txt"

#------------------------------------------------------------------------------
cp "$deb" "$chroot_/tmp/"
say "apt-get install ./$(basename "$deb")"
if ! in_root apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "/tmp/$(basename "$deb")" > "$work/apt-install.log" 2>&1; then
    # The kept package lists may be older than the mirror.
    in_root apt-get update -q > "$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; die "apt-get update failed in the clean system"; }
    in_root apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "/tmp/$(basename "$deb")" > "$work/apt-install.log" 2>&1 \
        || { cat "$work/apt-install.log"; die "apt-get could not install the package"; }
fi
brought=$(sed -n 's/^Setting up \([^: ]*\).*/\1/p' "$work/apt-install.log" | sort | tr '\n' ' ')
say "installed: $brought"

# The plug-in's URI as the installed bundle declares it.
uri=$(awk '/^</ { subject = substr($1, 2, length($1) - 2) } /a lv2:Plugin/ { print subject; exit }' \
      "$chroot_/usr/lib/lv2/Brightfret.lv2/manifest.ttl" 2>/dev/null || true)
listed=$(in_root lv2ls 2>&1) || true
[ -n "$uri" ] && grep -qxF "$uri" <<<"$listed" && say "lv2ls lists $uri" \
    || fail "lv2ls does not list the plug-in of /usr/lib/lv2/Brightfret.lv2 ('$uri'); it says: $listed"
vst3="/usr/lib/vst3/Brightfret.vst3/Contents/$(uname -m)-linux/Brightfret.so"
[ -f "$chroot_$vst3" ] && say "VST3 bundle: $vst3" || fail "no $vst3"
for binary in /usr/bin/brightfret "$vst3" /usr/lib/lv2/Brightfret.lv2/libBrightfret.so; do
    missing=$(in_root ldd "$binary" 2>&1 | grep 'not found' || true)
    [ -z "$missing" ] || fail "$binary lacks libraries: $missing"
done

#------------------------------------------------------------------------------
# The app on an X display of the host, reached from the chroot through the
# display's abstract socket; openbox is the window manager that closes it.
# Another test may start its own server on a number that looked free: a
# display counts as ours only while the Xvfb started for it still runs, or the
# app (and the window manager's close) would land on the other test's screen.
display=""
for n in $(seq 150 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do
        kill -0 "$xvfb" 2>/dev/null || break
        DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { display=":$n"; break; }
        sleep 0.1
    done
    if [ -n "$display" ] && kill -0 "$xvfb" 2>/dev/null; then
        pids+=("$xvfb")
        break
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    display=""
done
[ -n "$display" ] || { cat "$work/xvfb.log"; die "no X display of its own could be started"; }
DISPLAY="$display" openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

chroot "$chroot_" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$display" \
    /usr/bin/brightfret > "$work/app.log" 2>&1 &
app=$!
pids+=("$app")
# JUCE names its window in UTF-8 only, which wmctrl cannot match: the window
# is found in the tree and closed by its id.
window=""
for _ in $(seq 200); do
    window=$(DISPLAY="$display" xwininfo -root -tree 2>/dev/null | awk '!found && $2 == "\"Brightfret\":" { print $1; found = 1 }')
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if [ -n "$window" ]; then
    # Its first paint, which a busy machine may take seconds to show.
    for _ in $(seq 20); do
        sleep 0.5
        DISPLAY="$display" import -window root "$out/standalone.png"
        colours=$(convert "$out/standalone.png" -format %k info:)
        [ "$colours" -gt 200 ] && break
    done
    say "the app shows its window: $out/standalone.png, $colours colours"
    [ "$colours" -gt 200 ] || fail "the screenshot has only $colours colours: no editor drawn"
    DISPLAY="$display" wmctrl -i -c "$window"
    code=timeout
    for _ in $(seq 200); do
        kill -0 "$app" 2>/dev/null || { code=0; wait "$app" || code=$?; break; }
        sleep 0.1
    done
    [ "$code" = 0 ] && say "the app quit with code 0 when the window manager closed it" \
        || { cat "$work/app.log"; fail "the app did not quit with code 0 on a window manager close: $code"; }
else
    cat "$work/app.log"
    fail "the app showed no window within 20 s"
    kill "$app" 2>/dev/null || true
fi

#------------------------------------------------------------------------------
say "apt-get purge --autoremove brightfret"
in_root apt-get purge -y -q -o Dpkg::Use-Pty=0 --autoremove brightfret > "$work/apt-purge.log" 2>&1 \
    || { cat "$work/apt-purge.log"; fail "apt-get purge failed"; }
snapshot > "$work/after.txt"
left=$(diff "$work/before.txt" "$work/after.txt" || true)
[ -z "$left" ] && say "nothing of the package is left" || fail "files left or gone after the purge:
$left"
named=$(cd "$chroot_" && find . -xdev \( -path ./proc -o -path ./root -o -path ./tmp \) -prune -o -iname '*brightfret*' -print)
[ -z "$named" ] || fail "left after the purge: $named"

{
    cat "$work/apt-install.log" "$work/apt-purge.log"
    echo "--- the app's output"; cat "$work/app.log"
} > "$out/install.log"
say "took $((SECONDS - start)) s"
printf '%s\n' "${summary[@]}" | cat - "$out/install.log" > "$out/install.log.new" && mv "$out/install.log.new" "$out/install.log"
[ "$failures" -eq 0 ]

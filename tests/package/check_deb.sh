#!/usr/bin/env bash
# Makes the .deb with cpack into a temporary folder and checks it as a user's
# machine would see it:
#   check_deb.sh BUILD_DIR RENDER_TOOL DEMO_MIDI VERSION
# its control fields and file list, stripped binaries, lintian --pedantic (if
# installed) without errors or warnings, the desktop entry against the files,
# the icons and the manual page, and the demo rendered through the unpacked
# VST3 and LV2 bundles, which must give the same samples.
set -euo pipefail

build="$1"
render="$2"
midi="$3"
version="$4"
failures=0

fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; echo "FAIL: cpack could not make the package"; exit 1; }

arch=$(dpkg --print-architecture)
deb="$work/out/brightfret_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

#------------------------------------------------------------------------------
# Control fields.
dpkg-deb -f "$deb" > "$work/control"
field() { sed -n "s/^$1: //p" "$work/control"; }

[ "$(field Package)" = "brightfret" ]       || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ]         || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ]       || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = "sound" ]            || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[ -n "$(field Description)" ]               || fail "no Description"
# Worked out from the binaries (the C library and ALSA at least), and what
# JUCE opens at run time: X11 for any window.
for dependency in libc6 libasound2 libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2; do
    grep -qE "(^| )$dependency( |,|$)" <<<"$(field Depends)" || fail "Depends lacks $dependency: $(field Depends)"
done
[ "$(field Recommends)" = "libjack-jackd2-0 | libjack0" ] || fail "Recommends is '$(field Recommends)', not JACK"

#------------------------------------------------------------------------------
# File list: exactly these files, owned by root, with the usual modes.
vst3Arch="$(uname -m)-linux"
expected=$(sort <<EOF2
./usr/bin/brightfret
./usr/lib/lv2/Brightfret.lv2/dsp.ttl
./usr/lib/lv2/Brightfret.lv2/libBrightfret.so
./usr/lib/lv2/Brightfret.lv2/manifest.ttl
./usr/lib/lv2/Brightfret.lv2/ui.ttl
./usr/lib/vst3/Brightfret.vst3/Contents/Resources/moduleinfo.json
./usr/lib/vst3/Brightfret.vst3/Contents/$vst3Arch/Brightfret.so
./usr/share/applications/brightfret.desktop
./usr/share/doc/brightfret/changelog.gz
./usr/share/doc/brightfret/copyright
./usr/share/icons/hicolor/128x128/apps/brightfret.png
./usr/share/icons/hicolor/256x256/apps/brightfret.png
./usr/share/icons/hicolor/48x48/apps/brightfret.png
./usr/share/man/man1/brightfret.1.gz
EOF2
)
dpkg-deb -c "$deb" > "$work/contents"
actual=$(awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort)
[ "$actual" = "$expected" ] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$actual") || true)"
awk '$2 != "root/root" { print "FAIL: not owned by root: " $0 }' "$work/contents" | grep . && failures=$((failures + 1))
grep -q '^-rwxr-xr-x .* \./usr/bin/brightfret$' "$work/contents" || fail "/usr/bin/brightfret is not executable"

#------------------------------------------------------------------------------
if command -v lintian >/dev/null; then
    # Its hardening checks report as information only.
    lintian --pedantic --display-info --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' > "$work/lintian.txt" || true
    echo "lintian --pedantic: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
    sed 's/^/  /' "$work/lintian.txt"
    grep -q '^[EW]:' "$work/lintian.txt" && fail "lintian reports errors or warnings"
    grep -q ' hardening-' "$work/lintian.txt" && fail "lintian finds binaries built without hardening"
else
    echo "lintian is not installed: skipped"
fi

#------------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"

desktop="$root/usr/share/applications/brightfret.desktop"
grep -qx 'Exec=brightfret' "$desktop" && [ -x "$root/usr/bin/brightfret" ] || fail "the desktop entry does not start /usr/bin/brightfret"
grep -qx 'Icon=brightfret' "$desktop" || fail "the desktop entry names another icon"
grep -qx 'Type=Application' "$desktop" || fail "the desktop entry is not an application"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate complains"
fi
# Square and opaque at every size: a menu shows no half-transparent bar.
for size in 48 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/brightfret.png"
    [ "$(identify -format '%m %wx%h %[opaque]' "$icon" 2>&1)" = "PNG ${size}x${size} true" ] \
        || fail "the $size px icon is not an opaque ${size}x${size} PNG: $(identify -format '%m %wx%h opaque=%[opaque]' "$icon" 2>&1)"
done
for binary in usr/bin/brightfret usr/lib/vst3/Brightfret.vst3/Contents/$vst3Arch/Brightfret.so usr/lib/lv2/Brightfret.lv2/libBrightfret.so; do
    readelf -S "$root/$binary" | grep -q ' \.symtab ' && fail "/$binary is not stripped"
done
manPage="$root/usr/share/man/man1/brightfret.1.gz"
if command -v man >/dev/null; then
    man --warnings -l "$manPage" > "$work/man.txt" 2> "$work/man.err" || fail "man cannot show the manual page"
    [ ! -s "$work/man.err" ] || fail "the manual page has faults: $(cat "$work/man.err")"
else
    zcat "$manPage" > "$work/man.txt"
fi
grep -q 'Brightfret\.settings' "$work/man.txt" || fail "the manual page names no settings file"
zcat "$root/usr/share/doc/brightfret/changelog.gz" | head -n1 | grep -q "^brightfret ($version) " \
    || fail "the changelog does not start with version $version"

#------------------------------------------------------------------------------
# The demo through the unpacked plug-ins. A HOME of its own keeps a copy in
# ~/.lv2 from standing in for the unpacked LV2 bundle.
mkdir -p "$work/home"
for format in vst3 lv2; do
    bundle=$(ls -d "$root"/usr/lib/$format/Brightfret.$format)
    HOME="$work/home" "$render" --plugin "$bundle" --midi "$midi" --out "$work/demo-$format.wav" --bits 32f \
        > "$work/render-$format.txt" 2>&1 || { cat "$work/render-$format.txt"; fail "render through the unpacked $format failed"; continue; }
    peak=$(sed -n 's/^  peak \(-\?[0-9.]*\) dBFS.*/\1/p' "$work/render-$format.txt")
    echo "unpacked $format: $(grep -o '[0-9.]* s at [0-9]* Hz' "$work/render-$format.txt"), peak $peak dBFS"
    awk -v p="$peak" 'BEGIN { exit !(p != "" && p > -30 && p < 0) }' || fail "the $format demo peaks at '$peak' dBFS"
done
cmp -s "$work/demo-vst3.wav" "$work/demo-lv2.wav" || fail "the unpacked VST3 and LV2 render the demo differently"

if [ "$failures" -gt 0 ]; then
    echo "--- dpkg-deb -I"; dpkg-deb -I "$deb"
    echo "--- dpkg-deb -c"; cat "$work/contents"
    exit 1
fi
echo "ok: control fields, $(wc -l <<<"$actual") files, stripped binaries, desktop entry, icons, manual page, and identical demo renders"

#!/usr/bin/env bash
# Installs the Debian 12 build dependencies and fetches JUCE 8.0.6 from
# Debian's trixie source package into a git-ignored cache, with our own
# patches from patches/juce applied in name order. Idempotent.
#
#   --validator   also fetches the VST3 SDK from trixie's vst3sdk source package
#                 and builds Steinberg's validator into the cache (once)
#
#   BRIGHTFRET_CACHE   the cache folder (default: .cache in the project folder);
#                      CMake reads the same variable
set -euo pipefail

withValidator=0
for arg in "$@"; do
  case "$arg" in
    --validator) withValidator=1 ;;
    *) printf 'bootstrap: error: unknown option %s\n' "$arg" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${BRIGHTFRET_CACHE:-$root/.cache}"
juceVersion="8.0.6+ds-2"
juceDir="$cache/juce-8.0.6+ds"
srcList=/etc/apt/sources.list.d/quillmark-trixie-src.sources
stamp="$cache/.apt-deps-installed"

say() { printf 'bootstrap: %s\n' "$*"; }
die() { printf 'bootstrap: error: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null || die "run as root (apt-get is needed)"
sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential g++ cmake ninja-build pkg-config git dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libflac-dev libvorbis-dev libogg-dev zlib1g-dev libgl-dev
  clang libclang-rt-14-dev llvm-14
  xvfb xauth x11-utils openbox imagemagick sox libsox-fmt-all sndfile-programs
  libjack-jackd2-dev lilv-utils lv2-dev serdi sordi lintian liblilv-dev
  jalv jackd2
  # lv2lint, built from ../shared/lv2lint by its test (tests/lv2)
  meson libelf-dev
  pipewire pipewire-bin pipewire-alsa pipewire-pulse pipewire-jack wireplumber dbus-daemon xdotool
  mmdebstrap wmctrl
  ccache patch
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The trixie deb-src entry reuses the mirror this machine already uses for Debian.
mirror_uri() {
  local f uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      /^[[:space:]]*$/ { if (t ~ /deb/ && s ~ /bookworm([[:space:]]|$)/ && u != "") { print u; exit } t=s=u=""; next }
      /^Types:/  { t=$0 } /^Suites:/ { s=$0 } /^URIs:/ { u=$2 }
      END { if (t ~ /deb/ && s ~ /bookworm([[:space:]]|$)/ && u != "") print u }' "$f" | head -n1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1=="deb" && $0 !~ /security/ && $0 ~ / bookworm / { for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$f" | head -n1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
}

vst3Version="3.7.10.14+~4.13.3-4"
vst3Upstream="${vst3Version%-*}"
vst3Dir="$cache/vst3sdk-${vst3Upstream%%+*}"
validator="$cache/vst3-validator-${vst3Upstream%%+*}/validator"

# The mirror may lack the package's .dsc and Debian tarball while it has the
# upstream tarballs: those are taken only if every one that apt lists for this
# version is there and matches its listed SHA-256.
fetch_vst3sdk() {
  if [ -f "$vst3Dir/.fetched-$vst3Version" ]; then
    say "VST3 SDK $vst3Version already in $vst3Dir"
    return
  fi
  local dl="$cache/download/vst3sdk"
  rm -rf "$dl" "$vst3Dir"
  mkdir -p "$dl"
  say "fetching VST3 SDK source package $vst3Version"
  if ( cd "$dl" && apt-get source -q "vst3sdk=$vst3Version" >/dev/null 2>&1 ); then
    local src
    src=$(find "$dl" -maxdepth 1 -type d -name 'vst3sdk-*' | head -n1)
    [ -n "$src" ] || die "apt-get source vst3sdk unpacked nothing"
    mv "$src" "$vst3Dir"
  else
    ( cd "$dl" && apt-get source -q --download-only "vst3sdk=$vst3Version" >/dev/null 2>&1 ) || true
    local listed
    listed=$(apt-cache showsrc vst3sdk 2>/dev/null | awk -v v="$vst3Version" '
      /^Version:/ { ok = ($2 == v) }
      /^[^ ]/ && !/^Checksums-Sha256:/ { sums = 0 }
      /^Checksums-Sha256:/ { sums = ok; next }
      sums && $3 ~ /\.orig(-[A-Za-z0-9-]+)?\.tar\./ { print $1, $3 }' | sort -u)
    [ -n "$listed" ] || die "vst3sdk $vst3Version: apt lists no source tarballs (is the trixie deb-src entry in place? try apt-get update)"
    local sum name
    while read -r sum name; do
      [ -f "$dl/$name" ] || die "vst3sdk $vst3Version: the .dsc is not on the mirror and neither is $name"
      [ "$(sha256sum "$dl/$name" | cut -d' ' -f1)" = "$sum" ] || die "vst3sdk $vst3Version: $name does not match its SHA-256 from apt-cache showsrc"
    done <<< "$listed"
    say "no .dsc on the mirror: unpacking the $(wc -l <<< "$listed") verified upstream tarballs"
    local tmp="$vst3Dir.partial" component
    rm -rf "$tmp"
    mkdir -p "$tmp"
    while read -r sum name; do
      component=$(sed -n 's/.*\.orig-\([A-Za-z0-9-]*\)\.tar\..*/\1/p' <<< "$name")
      mkdir -p "$tmp/$component"
      tar xf "$dl/$name" -C "$tmp/$component" --strip-components=1 || die "cannot unpack $name"
    done <<< "$listed"
    mv "$tmp" "$vst3Dir"
  fi
  # A source package cannot name a component "public.sdk"; the SDK's CMake wants that name.
  [ -d "$vst3Dir/public-sdk" ] && [ ! -e "$vst3Dir/public.sdk" ] && mv "$vst3Dir/public-sdk" "$vst3Dir/public.sdk"
  [ -f "$vst3Dir/public.sdk/samples/vst-hosting/validator/CMakeLists.txt" ] || die "the unpacked VST3 SDK has no validator sources"
  touch "$vst3Dir/.fetched-$vst3Version"
  rm -rf "$dl"
  say "VST3 SDK unpacked into $vst3Dir"
}

# Only the validator: no VSTGUI, no example plug-ins or hosts. Built beside the
# sources, so removing a project build folder does not rebuild it.
build_validator() {
  if [ -x "$validator" ] && [ "$validator" -nt "$vst3Dir/.fetched-$vst3Version" ]; then
    say "VST3 validator already built ($validator)"
  else
    local bld="$cache/vst3sdk-build" launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    say "building the VST3 validator (a few minutes, once)"
    cmake -S "$vst3Dir" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
      -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
      -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF \
      -DSMTG_CREATE_MODULE_INFO=OFF >"$cache/vst3sdk-build.log" 2>&1 \
      && CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 nice cmake --build "$bld" --target validator --parallel "${JOBS:-$(nproc)}" >>"$cache/vst3sdk-build.log" 2>&1 \
      || { tail -n 30 "$cache/vst3sdk-build.log" >&2; die "building the VST3 validator failed (log: $cache/vst3sdk-build.log)"; }
    local built
    built=$(find "$bld/bin" -type f -name validator -perm -u+x | head -n1)
    [ -n "$built" ] || die "the VST3 SDK build made no validator"
    mkdir -p "$(dirname "$validator")"
    cp "$built" "$validator.tmp" && mv "$validator.tmp" "$validator"
    say "VST3 validator built ($validator)"
  fi
  echo "$validator" > "$cache/vst3-validator"
}

needUpdate=0
if [ ! -f "$srcList" ]; then
  uri=$(mirror_uri)
  [ -n "$uri" ] || die "no Debian bookworm mirror found in the apt configuration"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' "$uri" "$keyring" \
    | sudo_ tee "$srcList" >/dev/null
  say "added trixie source entry ($srcList)"
  needUpdate=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $needUpdate -eq 1 ]; then
  say "apt-get update"
  sudo_ apt-get update -q >/dev/null
fi
if [ ${#missing[@]} -gt 0 ]; then
  say "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
else
  say "build dependencies already installed"
fi

# Our own fixes to JUCE (patches/juce/*.patch, applied in name order). The
# tree records the set it holds ("<sha256>  <name>" per patch, as CMake checks
# it too); any other set means a fresh unpack with the current patches.
jucePatchDir="$root/patches/juce"
[ -d "$jucePatchDir" ] || die "no $jucePatchDir (an incomplete checkout?)"
jucePatchSet=$(cd "$jucePatchDir" 2>/dev/null && find . -maxdepth 1 -name '*.patch' -printf '%f\n' | LC_ALL=C sort | xargs -r sha256sum --)
jucePatchStamp=".quillmark-patches"

# Makes the tree in $2 hold what $1 holds, rewriting only the files that
# differ: untouched files keep their times, so a build recompiles only what a
# patch changed.
sync_tree() {
  local from="$1" to="$2" f
  while IFS= read -r -d '' f; do
    cmp -s "$from/$f" "$to/$f" && continue
    mkdir -p "$(dirname "$to/$f")"
    cp "$from/$f" "$to/$f.sync" && mv "$to/$f.sync" "$to/$f"
  done < <(cd "$from" && find . -type f -print0)
  while IFS= read -r -d '' f; do
    [ -e "$from/$f" ] || rm -f "$to/$f"
  done < <(cd "$to" && find . -type f -print0)
}

if [ -f "$juceDir/CMakeLists.txt" ] && [ -f "$juceDir/.fetched-$juceVersion" ] \
   && [ "$(cat "$juceDir/$jucePatchStamp" 2>/dev/null)" = "$jucePatchSet" ]; then
  say "JUCE $juceVersion already in $juceDir ($(grep -c . <<< "$jucePatchSet") patches of ours)"
else
  mkdir -p "$cache/download"
  say "fetching JUCE source package $juceVersion"
  ( cd "$cache/download" && rm -rf juce-* && apt-get source -q "juce=$juceVersion" >/dev/null ) \
    || { sudo_ apt-get update -q >/dev/null; ( cd "$cache/download" && apt-get source -q "juce=$juceVersion" >/dev/null ); } \
    || die "could not fetch the juce $juceVersion source package"
  src=$(find "$cache/download" -maxdepth 1 -type d -name 'juce-*' | head -n1)
  [ -f "$src/CMakeLists.txt" ] || die "unpacked JUCE source has no CMakeLists.txt"
  while read -r _ name; do
    [ -n "$name" ] || continue
    patch -d "$src" -p1 --batch --forward --no-backup-if-mismatch -s < "$jucePatchDir/$name" >"$cache/juce-patch.log" 2>&1 \
      || { rm -rf "$src"; die "patches/juce/$name does not apply to JUCE $juceVersion (see $cache/juce-patch.log)"; }
  done <<< "$jucePatchSet"
  rm -f "$cache/juce-patch.log"
  touch "$src/.fetched-$juceVersion"
  if [ -f "$juceDir/.fetched-$juceVersion" ]; then
    rm -f "$juceDir/$jucePatchStamp"
    sync_tree "$src" "$juceDir"
    rm -rf "$src"
  else
    rm -rf "$juceDir"
    mv "$src" "$juceDir"
  fi
  printf '%s\n' "$jucePatchSet" > "$juceDir/$jucePatchStamp"
  say "JUCE unpacked into $juceDir with $(grep -c . <<< "$jucePatchSet") patches of ours"
fi
echo "$juceDir"  > "$cache/juce-dir"

if [ $withValidator -eq 1 ]; then
  fetch_vst3sdk
  build_validator
fi
say "ok"

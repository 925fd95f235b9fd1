#!/usr/bin/env bash
# Installs the Debian 12 build dependencies and fetches JUCE 8.0.6 from
# Debian's trixie source package into a git-ignored cache. Idempotent.
set -euo pipefail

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
  xvfb xauth x11-utils openbox imagemagick sox libsox-fmt-all
  libjack-jackd2-dev lilv-utils lv2-dev serdi sordi lintian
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
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
else
  say "build dependencies already installed"
fi

if [ -f "$juceDir/CMakeLists.txt" ] && [ -f "$juceDir/.fetched-$juceVersion" ]; then
  say "JUCE $juceVersion already in $juceDir"
else
  mkdir -p "$cache/download"
  rm -rf "$juceDir"
  say "fetching JUCE source package $juceVersion"
  ( cd "$cache/download" && rm -rf juce-* && apt-get source -q "juce=$juceVersion" >/dev/null ) \
    || { sudo_ apt-get update -q >/dev/null; ( cd "$cache/download" && apt-get source -q "juce=$juceVersion" >/dev/null ); } \
    || die "could not fetch the juce $juceVersion source package"
  src=$(find "$cache/download" -maxdepth 1 -type d -name 'juce-*' | head -n1)
  [ -f "$src/CMakeLists.txt" ] || die "unpacked JUCE source has no CMakeLists.txt"
  mv "$src" "$juceDir"
  touch "$juceDir/.fetched-$juceVersion"
  say "JUCE unpacked into $juceDir"
fi
echo "$juceDir"  > "$cache/juce-dir"
say "ok"

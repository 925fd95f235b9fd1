#!/usr/bin/env bash
# Renders the demo phrase through the built Brightfret VST3 bundle into
# build/demo.wav and draws its spectrogram. Run after scripts/build.sh.
# BUILD_DIR names another build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

tool=$(ls -d "$build"/tools/render/render_artefacts/*/render 2>/dev/null | head -n1 || true)
bundle=$(ls -d "$build"/Brightfret_artefacts/*/VST3/Brightfret.vst3 2>/dev/null | head -n1 || true)
[ -x "$tool" ] || die "no render tool in $build: build it first (scripts/build.sh)"
[ -d "$bundle" ] || die "no Brightfret.vst3 in $build: build it first (scripts/build.sh)"
command -v sox >/dev/null || die "sox is needed for the spectrogram (apt-get install sox)"

wav="$build/demo.wav"
spectrogram="$build/demo-spectrogram.png"

"$tool" --plugin "$bundle" --midi "$root/tools/render/demo/pyeongjo.mid" --out "$wav" --rate 48000 --bits 24
sox "$wav" -n remix - spectrogram -x 1200 -y 513 -z 100 -t "Brightfret demo: pyeongjo phrase" -o "$spectrogram"

echo
echo "Demo audio:       $wav"
echo "Its spectrogram:  $spectrogram"

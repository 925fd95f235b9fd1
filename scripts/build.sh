#!/usr/bin/env bash
# Builds both deliverables and the host tool on a fresh Debian 12 machine (as
# root), then renders the demo phrase to build/demo.wav with its spectrogram.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "${JOBS:-$(nproc)}"

# Play the demo phrase through the built bundle, the way a host would.
bash scripts/demo.sh

bundle="$root/build/Brightfret_artefacts/Release/VST3/Brightfret.vst3"
echo "Plug-in bundle:   $bundle"
echo "Install it for your DAW with:  mkdir -p ~/.vst3 && cp -r \"$bundle\" ~/.vst3/"

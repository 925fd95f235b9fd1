#!/usr/bin/env bash
# Builds what a musician needs on a fresh Debian 12 machine (as root): both
# deliverables and the render tool, then renders the demo phrase to
# build/demo.wav with its spectrogram. Tests and benchmarks: scripts/test.sh.
# Each stage prints one line with its time; its output goes to build/logs/.
# Every date in the binaries and the package is SOURCE_DATE_EPOCH when it is
# set, otherwise the last commit's (cmake/SourceDateEpoch.cmake), so the same
# commit builds the same bytes.
#
#   JOBS   parallel build jobs (default: all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# ccache (when installed) hashes paths relative to this folder, so another
# clone on this machine reuses the compiled objects.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

logs="$root/build/logs"
mkdir -p "$logs"
stage=0
start=$SECONDS

# stage <log name> <description> <command...>
stage() {
    local name="$1" what="$2"; shift 2
    local began=$SECONDS
    stage=$((stage + 1))
    printf 'build.sh: [%d/4] %s ... ' "$stage" "$what"
    if "$@" >"$logs/$name.log" 2>&1; then
        printf 'done in %d s\n' $((SECONDS - began))
    else
        printf 'FAILED after %d s\n' $((SECONDS - began))
        tail -n 40 "$logs/$name.log" >&2
        printf 'build.sh: error: %s failed; the whole output is in %s\n' "$what" "$logs/$name.log" >&2
        exit 1
    fi
}

stage bootstrap "installing build dependencies and JUCE" bash scripts/bootstrap.sh
stage configure "configuring" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
sed -n 's/^-- Dates in the build and the package: /build.sh: dates in the build and the package: /p' "$logs/configure.log"
stage compile "compiling Brightfret, Glimmerfret and render" \
    nice cmake --build build --parallel "${JOBS:-$(nproc)}" --target Brightfret_All BrightfretInstallFiles Glimmerfret_All Glimmerfret render
stage demo "rendering the demo phrase through the VST3 bundle" bash scripts/demo.sh

bundle="$root/build/Brightfret_artefacts/Release/VST3/Brightfret.vst3"
echo "build.sh: finished in $((SECONDS - start)) s"
echo "Demo audio:       $root/build/demo.wav"
echo "Its spectrogram:  $root/build/demo-spectrogram.png"
echo "Plug-in bundle:   $bundle"
echo "Install the VST3 (~/.vst3), the LV2 (~/.lv2) and the app (~/.local/bin) with:  cmake --install build"

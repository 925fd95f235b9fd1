#!/usr/bin/env bash
# Builds everything (deliverables, tools, tests, benchmarks, Steinberg's VST3
# validator) and runs the whole test suite, then the sanitizer pass. Works on
# a fresh Debian 12 machine as root: the bootstrap installs what is missing.
# Dates in the builds: SOURCE_DATE_EPOCH when set, otherwise the last
# commit's (the configure step says which).
#
#   JOBS   parallel build jobs (default: all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# ccache (when installed) hashes paths relative to this folder, so another
# clone on this machine reuses the compiled objects.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

jobs="${JOBS:-$(nproc)}"
start=$SECONDS
phase=$SECONDS
lap() { printf 'test.sh: %s took %d s\n' "$1" $((SECONDS - phase)); phase=$SECONDS; }

bash scripts/bootstrap.sh --validator
lap "bootstrap"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
nice cmake --build build --parallel "$jobs"
lap "building"

( cd build && ctest --output-on-failure --parallel "$jobs" --no-tests=error )
lap "the test suite"

bash scripts/sanitizers.sh
lap "the sanitizer pass"
echo "test.sh: all tests passed in $((SECONDS - start)) s"

#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Works on a fresh Debian 12
# machine as root: the bootstrap installs what is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/bootstrap.sh
jobs="${JOBS:-$(nproc)}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
( cd build && ctest --output-on-failure --parallel "$jobs" )

if [ -f scripts/sanitizers.sh ]; then
    bash scripts/sanitizers.sh
fi
echo "test.sh: all tests passed"

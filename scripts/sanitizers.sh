#!/usr/bin/env bash
# Sanitizer and fuzzing pass (called by scripts/test.sh; needs clang, which
# the bootstrap installs):
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer:
#               the whole test suite, then the processor fuzzer and the two
#               host-boundary fuzzers (the VST3 and LV2 bundles) for a bounded time
#   build-tsan  ThreadSanitizer: the threaded tests (ctest label "concurrency")
#               of Brightfret
# Any sanitizer report stops the test that made it and fails this script.
#
#   FUZZ_SECONDS       the processor fuzzer's time (default 60; 0 only replays the corpus)
#   HOST_FUZZ_SECONDS  each host-boundary fuzzer's time, VST3 and LV2 (default 30)
#   JOBS           parallel build jobs (default: all cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

jobs="${JOBS:-$(nproc)}"
fuzzSeconds="${FUZZ_SECONDS:-60}"
hostFuzzSeconds="${HOST_FUZZ_SECONDS:-30}"

say() { printf 'sanitizers: %s\n' "$*"; }
die() { printf 'sanitizers: error: %s\n' "$*" >&2; exit 1; }

command -v clang++ >/dev/null || die "clang++ not found (run scripts/bootstrap.sh)"
[[ "$fuzzSeconds" =~ ^[0-9]+$ ]] || die "FUZZ_SECONDS must be a whole number of seconds, not '$fuzzSeconds'"
[[ "$hostFuzzSeconds" =~ ^[0-9]+$ ]] || die "HOST_FUZZ_SECONDS must be a whole number of seconds, not '$hostFuzzSeconds'"

# Optimised but debuggable: -O1 keeps the sanitizers' stacks readable and the
# run short; NDEBUG drops JUCE's debug-only code, while cmake/Sanitizers.cmake
# keeps its leak detector and assertion log.
configure() {
    local dir="$1"; shift
    cmake -S . -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
        -DQUILLMARK_BUILD_BENCHMARKS=OFF -DQUILLMARK_BUILD_TOOLS=OFF \
        "$@" >/dev/null
}

# Every report is fatal, prints its stack and gives a non-zero exit code.
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer   # from llvm-14; clang alone does not bring it
[ -x "$symbolizer" ] || symbolizer="$(command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] || say "no llvm-symbolizer: reports will show addresses only (install llvm-14)"
common="halt_on_error=1:abort_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:handle_abort=1:handle_sigill=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1:report_error_type=1"
export TSAN_OPTIONS="$common:second_deadlock_stack=1:history_size=4"

start=$SECONDS
phase=$SECONDS
lap() { say "$1 took $(( SECONDS - phase )) s"; phase=$SECONDS; }

#------------------------------------------------------------------------------
say "address,undefined: configuring build-asan"
configure build-asan -DQUILLMARK_SANITIZE=address,undefined -DQUILLMARK_BUILD_FUZZERS=ON
say "address,undefined: building (tests, bundles, fuzzers)"
nice cmake --build build-asan --parallel "$jobs"
say "address,undefined: running the test suite"
( cd build-asan && ctest --output-on-failure --parallel "$jobs" --no-tests=error )
lap "address,undefined: building and testing"

# fuzz NAME SECONDS SEEDS OUT: new inputs go to OUT/corpus in the build tree;
# the committed seeds are only read.
fuzz() {
    local name="$1" seconds="$2" seeds="$3" out="$4"
    mkdir -p "$out/corpus" "$out/artifacts"
    build-asan/tests/fuzz/"$name" "$out/corpus" "$seeds" \
        -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/" 2>"$out/fuzz.log" \
        || { tail -n 60 "$out/fuzz.log" >&2; die "$name found a fault; input saved in $out/artifacts/"; }
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+[[:space:]]+DONE' "$out/fuzz.log" | sed "s/^/sanitizers: $name: /"
    say "$name: corpus $(find "$out/corpus" -type f | wc -l) inputs in $out/corpus"
}

if [ "$fuzzSeconds" -gt 0 ]; then
    say "address,undefined: fuzzing the processor for ${fuzzSeconds} s"
    fuzz ProcessorFuzzer "$fuzzSeconds" tests/fuzz/corpus build-asan/fuzz
    lap "fuzzing the processor"
fi
if [ "$hostFuzzSeconds" -gt 0 ]; then
    say "address,undefined: fuzzing the VST3 and LV2 bundles at the host boundary for ${hostFuzzSeconds} s each"
    fuzz Vst3HostFuzzer "$hostFuzzSeconds" tests/fuzz/corpus-vst3-host build-asan/fuzz/vst3-host
    fuzz Lv2HostFuzzer "$hostFuzzSeconds" tests/fuzz/corpus-lv2-host build-asan/fuzz/lv2-host
    lap "fuzzing the bundles"
fi

#------------------------------------------------------------------------------
# One deliverable is enough here: both build the same processor and editor
# sources, and Brightfret's editor also reads the processor's last velocity.
say "thread: configuring build-tsan"
configure build-tsan -DQUILLMARK_SANITIZE=thread
say "thread: building Brightfret's plug-in tests"
nice cmake --build build-tsan --parallel "$jobs" --target BrightfretTests
say "thread: running the concurrency tests"
( cd build-tsan && ctest --output-on-failure -L concurrency -R '^Brightfret[.]' --no-tests=error )
lap "thread: building and testing"

say "done in $(( SECONDS - start )) s"

#!/usr/bin/env bash
# Gaps in the standalone app's sound at its default output, on a PipeWire
# desktop of its own (see tests/standalone/check_desktop_session.sh): once on
# an idle machine, once with LOAD busy processes beside it (default: two per
# core). Not a test: the figures go into the README.
#
#   bench/standalone_gaps.sh [APP] [SECONDS]    (defaults: the Release build, 60)
#   LOAD=0 skips the loaded run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
app="${1:-$root/build/Brightfret_artefacts/Release/Standalone/Brightfret}"
seconds="${2:-60}"
load="${LOAD:-$((2 * $(nproc)))}"
[ -x "$app" ] || { echo "standalone_gaps: no app at $app (cmake --build build --target Brightfret_Standalone)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "standalone_gaps: xvfb-run is missing (apt-get install xvfb)" >&2; exit 1; }

run() {
    xvfb-run -a -n 450 -s "-screen 0 1024x768x24" \
        bash "$root/tests/standalone/check_desktop_session.sh" "$app" gaps "$seconds" 2>&1 | grep -v '^desktop check: passed'
}

echo "== idle (load average $(cut -d' ' -f1 /proc/loadavg))"
run
if [ "$load" -gt 0 ]; then
    pids=()
    trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
    for _ in $(seq "$load"); do (while :; do :; done) & pids+=($!); done
    sleep 5
    echo "== with $load busy processes (load average $(cut -d' ' -f1 /proc/loadavg))"
    run
fi

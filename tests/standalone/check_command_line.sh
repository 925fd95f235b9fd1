#!/usr/bin/env bash
# The app's command line: each row runs it once, with no X display unless the
# row gives one, and checks its exit code and what it printed.
#   check_command_line.sh APP VERSION
set -uo pipefail

app="${1:?usage: check_command_line.sh APP VERSION}"
version="${2:?usage: check_command_line.sh APP VERSION}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# row <name> <expected exit code> <stream: out|err> <text it must contain> <max lines on stderr> <DISPLAY or -> -- <args...>
row() {
    local name="$1" code="$2" stream="$3" text="$4" maxErrLines="$5" display="$6"
    shift 7
    local displayEnv=(-u DISPLAY)
    [ "$display" = - ] || displayEnv=("DISPLAY=$display")
    # No audio devices, and no display unless the row names one (where no X server
    # listens): an app that opened either would fail or hang here.
    timeout 20 env "${displayEnv[@]}" HOME="$work" ALSA_CONFIG_PATH=/dev/null JACK_NO_START_SERVER=1 \
        "$app" "$@" > "$work/out" 2> "$work/err"
    local got=$?
    local printed
    printed=$(cat "$work/$stream")
    if [ "$got" -ne "$code" ] || ! grep -qF -- "$text" <<<"$printed" || [ "$(grep -c . "$work/err")" -gt "$maxErrLines" ]; then
        printf 'FAILED %s: exit %d (expected %d)\n--- stdout\n%s\n--- stderr\n%s\n' "$name" "$got" "$code" "$(cat "$work/out")" "$(cat "$work/err")"
        failures=$((failures + 1))
    else
        printf 'ok     %-22s exit %d, %s: %s\n' "$name" "$got" "$stream" "$(head -n1 "$work/$stream")"
    fi
}

row help           0 out "Usage: brightfret"          0 -     -- --help
row short-help     0 out "pw-jack brightfret"         0 -     -- -h
row version        0 out "Brightfret $version"        0 -     -- --version
row unknown-option 2 err "unknown option '--play'"    2 -     -- --play
row stray-argument 2 err "unknown option 'song.mid'"  2 -     -- song.mid
row no-display     1 err "cannot open the X display"  1 -     --
row dead-display   1 err "cannot open the X display"  1 :987  --

[ "$failures" -eq 0 ] || { echo "$failures row(s) failed"; exit 1; }

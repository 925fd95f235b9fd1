#!/usr/bin/env bash
# The LV2 bundle played by jalv, the LV2 project's reference host, through a
# JACK server of its own on JACK's dummy driver (no sound card):
#   check_jalv_jack.sh BUNDLE.lv2 PLUGIN_URI
# jalv runs the plug-in as a JACK client; jack_midiseq (a JACK MIDI client)
# plays it a held A4 once a second; jack_rec records both audio outputs.
# The outputs must be silent before the MIDI is connected and carry the note
# on both channels after it. (The pitch and the rest of the sound are the
# lilv host's and the VST3 host's tests; this one is about a second host.)
#
#   JALV_CHECK_KEEP=1   keeps the work folder (recordings, logs) and says where
set -euo pipefail

die() { printf 'jalv check: %s\n' "$*" >&2; exit 1; }
[ $# -eq 2 ] || die "usage: check_jalv_jack.sh BUNDLE.lv2 PLUGIN_URI"

# JACK keeps one table of at most eight servers per machine in /dev/shm, and a
# server that did not get to sign out stays in it until the next reboot: once
# eight have, no new server starts. As root the check runs in a mount
# namespace of its own with a private /dev/shm, where neither its server nor
# anybody else's stale ones can meet.
if [ "$(id -u)" -eq 0 ] && [ -z "${JALV_CHECK_OWN_SHM:-}" ] && command -v unshare >/dev/null \
   && unshare --mount true 2>/dev/null; then
    exec unshare --mount --propagation private env JALV_CHECK_OWN_SHM=1 \
        bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
bundle="$1"
uri="$2"
for tool in jackd:jackd2 jack_wait:jackd2 jack_lsp:jackd2 jack_connect:jackd2 jack_midiseq:jackd2 jack_rec:jackd2 jalv:jalv sox:sox; do
    command -v "${tool%%:*}" >/dev/null || die "${tool%%:*} is missing (apt-get install ${tool##*:})"
done
[ -f "$bundle/manifest.ttl" ] || die "no bundle at $bundle"

work=$(mktemp -d)
pids=()
cleanup() {
    exec 7>&- 2>/dev/null || true
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ "${JALV_CHECK_KEEP:-0}" = 1 ]; then echo "jalv check: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A server of our own name: other JACK servers on the machine are left alone.
export JACK_DEFAULT_SERVER="quillmark-jalv-$$"
rate=48000
jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy --rate "$rate" --period 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
timeout 20 jack_wait --wait > /dev/null 2>&1 || { cat "$work/jackd.log"; die "the JACK dummy server did not start"; }

# Only this bundle and LV2's schemas; a HOME of its own hides ~/.lv2.
mkdir -p "$work/plugins" "$work/home"
cp -r "$bundle" "$work/plugins/"
export HOME="$work/home" LV2_PATH="$work/plugins:/usr/lib/lv2"

# jalv reads commands from its standard input and quits at its end: a pipe
# held open by this script keeps it running until the script closes it.
mkfifo "$work/jalv.in"
jalv -n brightfret -x "$uri" < "$work/jalv.in" > "$work/jalv.log" 2>&1 &
pids+=($!)
exec 7> "$work/jalv.in"

ports=""
for _ in $(seq 100); do
    ports=$(jack_lsp 2>/dev/null | grep '^brightfret:' || true)
    [ "$(grep -c . <<<"$ports")" -ge 3 ] && break
    sleep 0.1
done
midiIn=$(jack_lsp -t 2>/dev/null | awk '/^brightfret:/ { port = $1; next } /midi/ && port != "" { print port } { port = "" }')
outputs=$(grep 'audio_out' <<<"$ports" || true)
[ -n "$midiIn" ] && [ "$(grep -c . <<<"$outputs")" -eq 2 ] \
    || { cat "$work/jalv.log"; die "jalv shows no MIDI input and two audio outputs; its ports: $(tr '\n' ' ' <<<"$ports")"; }

# measure FILE: "<peak left> <peak right>"
measure() {
    local left right
    left=$(sox "$1" -n remix 1 stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    right=$(sox "$1" -n remix 2 stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    echo "$left $right"
}

# A4 (note 69) held for 0.9 s of every second; jack_midiseq's velocity.
jack_midiseq notes "$rate" 0 69 $((rate * 9 / 10)) > "$work/midiseq.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^notes:out' && break; sleep 0.1; done

# shellcheck disable=SC2086
jack_rec -f "$work/before.wav" -d 1 -b 24 $outputs > "$work/rec.log" 2>&1 || die "jack_rec failed: $(cat "$work/rec.log")"
jack_connect notes:out "$midiIn"
# shellcheck disable=SC2086
jack_rec -f "$work/playing.wav" -d 2 -b 24 $outputs >> "$work/rec.log" 2>&1 || die "jack_rec failed: $(cat "$work/rec.log")"

read -r beforeLeft beforeRight <<<"$(measure "$work/before.wav")"
read -r playingLeft playingRight <<<"$(measure "$work/playing.wav")"
echo "before the first note: peaks $beforeLeft $beforeRight; playing: peaks $playingLeft $playingRight"

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
awk -v l="$beforeLeft" -v r="$beforeRight" 'BEGIN { exit !(l < 0.0001 && r < 0.0001) }' \
    || fail "jalv's outputs are not silent before any note (peaks $beforeLeft, $beforeRight)"
awk -v l="$playingLeft" -v r="$playingRight" 'BEGIN { exit !(l > 0.01 && r > 0.01) }' \
    || fail "the notes from JACK MIDI do not sound on both outputs (peaks $playingLeft, $playingRight)"

exec 7>&-
if [ "$failures" -gt 0 ]; then
    echo "--- jalv"; cat "$work/jalv.log"
    exit 1
fi
echo "ok: jalv plays $uri from JACK MIDI on a dummy JACK server"

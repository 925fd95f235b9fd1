#!/usr/bin/env bash
# Manual check in Ardour 7 that a held sustain pedal does not outlive a stop:
#   check_pedal_after_stop.sh vst3|lv2 BUNDLE [BLOCK]
# BUNDLE is a built Brightfret.vst3 or Brightfret.lv2; BLOCK the Dummy
# backend's buffer size (default 256).
#
# A session with one MIDI track holding the plug-in plays a phrase in which
# the sustain pedal goes down and is still down when the export ends (a note
# before the pedal, a note under it). The session is exported twice in one
# loaded session, then once more from a freshly loaded one. The second
# export must equal the first but where the first pass's tail fades (its
# first 0.2 s): a pedal kept from the first pass would make the note played
# before the pedal ring on after its note-off. The third must equal the first.
#
# Kept out of the CI suite: Ardour is not installed by the bootstrap
# (apt-get install ardour gives ardour7-lua), and Ardour 7.3's luasession
# sometimes crashes at teardown after a finished export, so each run is
# retried. Needs ardour7-lua, sox and python3. Everything (plug-in copy,
# Ardour's configuration and scanner cache, session, exports) lives in a
# temporary folder that is removed afterwards; ~/.vst3, ~/.lv2 and Ardour's
# own configuration are not touched.
#
#   PEDAL_CHECK_KEEP=1   keeps the work folder (session, exports, logs) and says where
set -euo pipefail

die() { printf 'check_pedal_after_stop: %s\n' "$*" >&2; exit 1; }
[ $# -ge 2 ] && [ $# -le 3 ] || die "usage: check_pedal_after_stop.sh vst3|lv2 BUNDLE [BLOCK]"
format="$1"; bundle="${2%/}"; block="${3:-256}"
case "$format" in vst3|lv2) ;; *) die "format must be vst3 or lv2, not '$format'" ;; esac
[[ "$block" =~ ^[0-9]+$ ]] || die "BLOCK must be a number of samples, not '$block'"
[ -d "$bundle" ] || die "no bundle at $bundle"
for tool in ardour7-lua ardour7-new_empty_session sox python3; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install ardour sox python3)"
done
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ "$format" = lv2 ] || [ -x "$scanner" ] || die "$scanner is missing (apt-get install ardour)"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua="$here/pedal_after_stop.lua"
helper="$here/pedal_after_stop.py"

work="$(mktemp -d "${TMPDIR:-/tmp}/pedal-after-stop.XXXXXX")"
if [ -n "${PEDAL_CHECK_KEEP:-}" ]; then
    trap 'echo "work folder kept: $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi

# Ardour reads its configuration, presets and plug-in cache from here only.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$work/plugins" "$work/empty" "$XDG_CONFIG_HOME/ardour7/export"
cp -a "$bundle" "$work/plugins/"
if [ "$format" = vst3 ]; then
    export VST3_PATH="$work/plugins" LV2_PATH="$work/empty"
    # Ardour 7.3 only loads VST3 plug-ins already in its scanner cache.
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$work/plugins/$(basename "$bundle")" >"$work/scan.log" 2>&1 \
        || { cat "$work/scan.log" >&2; die "Ardour's VST3 scanner failed on $bundle"; }
else
    export LV2_PATH="$work/plugins" VST3_PATH="$work/empty"
fi

# 32-bit float WAV, no dither: two exports of the same audio are bit-identical.
cat >"$XDG_CONFIG_HOME/ardour7/export/pedal-check.format" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Pedal check float WAV" id="6f1c2a4e-3b7d-4e59-9a0c-5d2e8b7f1a01" analyse="0">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </Start>
      <End>
        <Trim enabled="false"/>
        <Add enabled="false">
          <Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/>
        </Add>
      </End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
XML
cat >"$XDG_CONFIG_HOME/ardour7/export/pedal-check.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6f1c2a4e-3b7d-4e59-9a0c-5d2e8b7f1a02" name="Pedal check">
  <ExportFormat id="6f1c2a4e-3b7d-4e59-9a0c-5d2e8b7f1a01"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

# Runs luasession until every export asked for is complete: it sometimes
# crashes, mostly while tearing down after a finished export.
run_exports() # OUTDIR COUNT
{
    local outdir="$1" count="$2" attempt i done_all
    for attempt in 1 2 3 4 5; do
        rm -rf "$outdir"; mkdir -p "$outdir"
        # In a subshell so that a crash is reported into the log, not here.
        ( ardour7-lua "$lua" export "$session" pedal "$block" "$outdir" "$count"; exit $? ) >"$outdir.log" 2>&1 || true
        cat "$outdir.log" >>"$outdir.attempts.log"
        done_all=1
        for i in $(seq 1 "$count"); do
            grep -qx "exported $i" "$outdir.log" && [ -s "$outdir/export$i.wav" ] || done_all=0
        done
        [ "$done_all" = 1 ] && return 0
        echo "  luasession stopped before export $count was done (attempt $attempt), again; it said:" >&2
        grep -v '^lua/unknown direct dispatch' "$outdir.log" | tail -n 3 | sed 's/^/    /' >&2
    done
    cat "$outdir.attempts.log" >&2
    die "no complete export after 5 attempts"
}

session="$work/pedal"
ardour7-new_empty_session "$session" pedal >"$work/new.log" 2>&1 || { cat "$work/new.log" >&2; die "cannot create a session"; }
ardour7-lua "$lua" setup "$session" pedal "$format" >"$work/setup.log" 2>&1 || true
grep -q '^set up with' "$work/setup.log" || { cat "$work/setup.log" >&2; die "setting up the session failed"; }
python3 "$helper" midi "$session/interchange/pedal/midifiles/Phrase.mid"
python3 "$helper" region "$session/pedal.ardour" Phrase.mid

run_exports "$work/same" 2
run_exports "$work/fresh" 1
grep '^rate' "$work/same.log" | head -1 | sed 's/^/  /'

rate="$(soxi -r "$work/same/export1.wav" 2>/dev/null)"
channels="$(soxi -c "$work/same/export1.wav" 2>/dev/null)"
for f in same/export1 same/export2 fresh/export1; do
    # (Ardour's float WAV header lacks an extension sox warns about.)
    sox "$work/$f.wav" -t f32 "$work/${f/\//-}.f32" 2>/dev/null || die "sox cannot read $work/$f.wav"
done

status=0
printf '%s %s, block %s\n' "$format" "$(basename "$bundle")" "$block"
printf '  second export vs first: '
python3 "$helper" compare "$work/same-export1.f32" "$work/same-export2.f32" "$rate" "$channels" 0.2 || status=1
printf '  fresh session vs first: '
python3 "$helper" compare "$work/same-export1.f32" "$work/fresh-export1.f32" "$rate" "$channels" 0 || status=1
[ $status -eq 0 ] && echo "ok: nothing of the first pass outlives it" || echo "FAIL: the second export is not the first one"
exit $status

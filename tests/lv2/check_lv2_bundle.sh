#!/usr/bin/env bash
# The built LV2 bundle as Debian's LV2 tools see it:
#   check_lv2_bundle.sh BUNDLE.lv2 PLUGIN_URI MAINTAINER_MAIL LICENSE_URI
# lv2ls must list the plug-in from a test LV2_PATH, lv2info must show an
# instrument by its maker, with the maker's mailbox, one MIDI input and a
# stereo audio output (and no audio input); every Turtle file must parse, and
# the description must name its licence and carry a release version (an even
# minor version above 0 and an even micro version, as LV2 reads releases).
# The schemas' verdict is validate_lv2_bundle.sh's.
set -euo pipefail

bundle="$1"
uri="$2"
mail="$3"
license="$4"
failures=0

fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || { printf 'lv2 check: %s is missing (apt-get install %s)\n' "$1" "$2" >&2; exit 1; }; }

need lv2ls lilv-utils
need lv2info lilv-utils
need serdi serdi
[ -f /usr/lib/lv2/core.lv2/lv2core.ttl ] || { echo "lv2 check: LV2's schema bundles are missing (apt-get install lv2-dev)" >&2; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "lv2 check: no bundle at $bundle" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only this bundle and LV2's own schemas (for the class and port names); a HOME
# of its own keeps a copy the developer installed in ~/.lv2 out of the way.
mkdir -p "$work/plugins" "$work/home"
cp -r "$bundle" "$work/plugins/"
export HOME="$work/home"
export LV2_PATH="$work/plugins:/usr/lib/lv2"

listed=$(lv2ls)
grep -qxF "$uri" <<<"$listed" || fail "lv2ls does not list $uri; it lists: $listed"

info=$(lv2info "$uri") || { fail "lv2info cannot describe $uri"; info=""; }
printf '%s\n' "$info" > "$work/lv2info.txt"

field() { sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" "$work/lv2info.txt" | head -n1; }
[ "$(field Name)" = "Brightfret" ] || fail "name is '$(field Name)', not Brightfret"
[ "$(field Class)" = "Instrument Plugin" ] || fail "class is '$(field Class)', not Instrument Plugin"
[ "$(field Author)" = "Quillmark" ] || fail "author is '$(field Author)', not Quillmark"
[ "$(field 'Author Email')" = "mailto:$mail" ] || fail "author e-mail is '$(field 'Author Email')', not mailto:$mail"

# Each port as "<direction> <kind> <symbol>", e.g. "Output Audio audio_out_1".
ports=$(awk '
    /^\tPort [0-9]+:/ { if (sym != "") print dir, kind, sym; dir = kind = sym = ""; inPort = 1; next }
    inPort && /#InputPort$/  { dir = "Input" }
    inPort && /#OutputPort$/ { dir = "Output" }
    inPort && /#AudioPort$/  { kind = "Audio" }
    inPort && /#AtomPort$/   { kind = "Atom" }
    inPort && /#ControlPort$/ { kind = "Control" }
    inPort && /Symbol:/ { sym = $2 }
    END { if (sym != "") print dir, kind, sym }' "$work/lv2info.txt")

[ "$(grep -c '^Output Audio ' <<<"$ports")" -eq 2 ] || fail "expected 2 audio outputs, got: $ports"
[ "$(grep -c '^Input Audio ' <<<"$ports" || true)" -eq 0 ] || fail "an instrument has no audio input, got: $ports"

# The atom input that takes MIDI, read from the description itself (lv2info
# does not print what an atom port supports).
midiInputs=0
for ttl in "$bundle"/*.ttl; do
    serdi -q -i turtle -o ntriples "$ttl" > "$work/$(basename "$ttl").nt" 2>"$work/serdi.err" \
        || fail "$(basename "$ttl") does not parse: $(cat "$work/serdi.err")"
done
midiInputs=$(awk '
    $2 == "<http://lv2plug.in/ns/ext/atom#supports>" && $3 == "<http://lv2plug.in/ns/ext/midi#MidiEvent>" { midi[$1] = 1 }
    $2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && $3 == "<http://lv2plug.in/ns/lv2core#InputPort>" { input[$1] = 1 }
    $2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && $3 == "<http://lv2plug.in/ns/ext/atom#AtomPort>" { atom[$1] = 1 }
    END { n = 0; for (p in midi) if (p in input && p in atom) n++; print n }' "$work/dsp.ttl.nt")
[ "$midiInputs" -eq 1 ] || fail "expected one atom input port that supports MIDI, found $midiInputs"

# The one program has no name: published as a preset, hosts would list an
# empty entry. The bundle offers none.
presets=$(cat "$work"/*.ttl.nt | awk '$3 == "<http://lv2plug.in/ns/ext/presets#Preset>" { print $1 }')
[ -z "$presets" ] || fail "the bundle publishes presets: $presets"

# The licence and the version, as hosts read them from the description.
object() { awk -v s="<$uri>" -v p="<$1>" '$1 == s && $2 == p { print $3 }' "$work/dsp.ttl.nt"; }
[ "$(object http://usefulinc.com/ns/doap#license)" = "<$license>" ] \
    || fail "doap:license is '$(object http://usefulinc.com/ns/doap#license)', not <$license>"
number() { object "http://lv2plug.in/ns/lv2core#$1" | sed -n 's/^"\([0-9]*\)".*/\1/p'; }
minor=$(number minorVersion)
micro=$(number microVersion)
if [ -z "$minor" ] || [ -z "$micro" ] || [ "$minor" -eq 0 ] || [ $((minor % 2)) -ne 0 ] || [ $((micro % 2)) -ne 0 ]; then
    fail "version minor '$minor' micro '$micro' is not a release to LV2 (even minor above 0, even micro)"
fi

if [ "$failures" -gt 0 ]; then
    echo "--- lv2info $uri"
    cat "$work/lv2info.txt"
    exit 1
fi
echo "ok: lv2ls lists $uri; lv2info shows an Instrument Plugin with ports:"
sed 's/^/  /' <<<"$ports"

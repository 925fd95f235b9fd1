#!/usr/bin/env bash
# The standalone app on a desktop whose sound server is PipeWire (with
# WirePlumber and its ALSA, JACK and Pulse front-ends), all started here in a
# runtime folder and D-Bus session of their own, with a null sink as the only
# output. Needs an X display (xvfb-run); starts openbox on it.
#
#   check_desktop_session.sh APP restart alsa|jack
#       a key clicked on screen reaches the sink (level and pitch); PipeWire
#       stopped while a note plays: within 2 s the app uses under 10 % of a
#       core, its memory stays within 50 MB and the window says so; PipeWire
#       started again: sound is back within 5 s, untouched, and the line goes.
#   check_desktop_session.sh PROBE device-loss alsa
#       JUCE's ALSA device on its own (tests/standalone/AlsaDeviceLossProbe),
#       with no app to close it: PipeWire stopped under it, the device reports
#       its error within 1.5 s, and from 2 to 4 s after the stop the process
#       uses under 10 % of a core and its memory stays within 50 MB.
#   check_desktop_session.sh APP late-server alsa
#       no sound server when the app starts: the window says so, naming the
#       server; keys clicked meanwhile are not played when one starts: within
#       5 s the app says its output is back, stays silent, and a new click
#       sounds once.
#   check_desktop_session.sh APP fallback jack-without-server|impossible-buffer|jack-saved-without-name|huge-buffer
#       saved settings that cannot play as saved: the app plays (through the
#       default output, or the saved one as it can) and the line says what
#       actually failed; JACK saved without an output name plays through JACK
#       under pw-jack with no line.
#
#   check_desktop_session.sh PROBE jack-midi timing
#       JUCE's JACK device under pw-jack (tests/standalone/JackMidiProbe): events
#       sent at chosen frames of a period reach the processor at those samples.
#   check_desktop_session.sh APP jack-midi app PROBE
#       the app under pw-jack with JACK chosen: its client has a midi_in port; a
#       note sent there at velocity 127 sounds at middle C, one at 60 is
#       softer, and the delay from the note-on to the sound coming back to the
#       probe (one period of that loop included) is printed; after a PipeWire restart the
#       app plays through JACK again and its midi_in port plays again.
#
#   check_desktop_session.sh APP gaps SECONDS
#       not a test (bench/standalone_gaps.sh runs it): the app at its default
#       output plays a note every half second for SECONDS while the sink is
#       recorded; prints the gaps heard (runs of silence of 1 ms or more inside
#       sound) per minute.
#
#   DESKTOP_CHECK_KEEP=1   keeps the work folder (screenshots, recordings, logs)
set -euo pipefail

say() { printf 'desktop check: %s\n' "$*"; }
die() { printf 'desktop check: FAILED: %s\n' "$*" >&2; exit 1; }
[ $# -eq 3 ] || [ $# -eq 4 ] || die "usage: check_desktop_session.sh APP restart alsa|jack | PROBE device-loss alsa | APP late-server alsa | APP fallback jack-without-server|impossible-buffer|jack-saved-without-name|huge-buffer | PROBE jack-midi timing | APP jack-midi app PROBE | APP gaps SECONDS"
app="$1"; kind="$2"; variant="$3"; probe="${4:-}"
[ -x "$app" ] || die "no app at $app"
[ -n "${DISPLAY:-}" ] || die "no X display: run under xvfb-run"

for tool in pipewire:pipewire-bin wireplumber:wireplumber pipewire-pulse:pipewire-pulse pw-jack:pipewire-jack \
            pw-record:pipewire-bin dbus-daemon:dbus-daemon openbox:openbox xdotool:xdotool import:imagemagick sox:sox; do
    command -v "${tool%%:*}" >/dev/null || die "${tool%%:*} is missing (apt-get install ${tool##*:})"
done
[ -f /usr/share/alsa/alsa.conf.d/50-pipewire.conf ] || [ -f /etc/alsa/conf.d/50-pipewire.conf ] \
    || die "PipeWire's ALSA plug-in is missing (apt-get install pipewire-alsa)"

work=$(mktemp -d)
chmod 700 "$work"
serverPids=()
otherPids=()
appPid=""
stopServer() {
    local pid
    for pid in "${serverPids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${serverPids[@]}"; do wait "$pid" 2>/dev/null || true; done
    serverPids=()
}
cleanup() {
    local pid
    [ -n "$appPid" ] && kill -9 "$appPid" 2>/dev/null || true
    stopServer
    for pid in "${otherPids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${otherPids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ "${DESKTOP_CHECK_KEEP:-0}" = 1 ]; then echo "desktop check: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A session of our own: its runtime folder, configuration and bus.
mkdir -p "$work/run" "$work/config/pipewire/pipewire.conf.d" "$work/home/.config"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus"
unset PIPEWIRE_REMOTE PULSE_SERVER JACK_DEFAULT_SERVER
export JACK_NO_START_SERVER=1
# In a sanitizer build: the audio libraries keep memory to the end, from
# modules unloaded by then; our code's leaks are the plug-in tests' to find.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
cat > "$work/config/pipewire/pipewire.conf.d/null-sink.conf" <<'EOF'
context.objects = [
    { factory = adapter
      args = {
          factory.name     = support.null-audio-sink
          node.name        = "quillmark-sink"
          node.description = "Quillmark test sink"
          media.class      = Audio/Sink
          audio.position   = [ FL FR ]
          object.linger    = true
      }
    }
]
EOF

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile > "$work/dbus.log" 2>&1 &
otherPids+=($!)
openbox > "$work/openbox.log" 2>&1 &
otherPids+=($!)

startServer() {
    local round="$1"
    serverStarted=$(date +%s.%N)
    pipewire > "$work/pipewire-$round.log" 2>&1 &
    serverPids+=($!)
    for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
    if [ "$round" = 1 ] && ! kill -0 "${serverPids[0]}" 2>/dev/null; then
        echo "SKIPPED: this machine cannot run PipeWire: $(tail -n 3 "$work/pipewire-1.log")"
        exit 77
    fi
    wireplumber > "$work/wireplumber-$round.log" 2>&1 &
    serverPids+=($!)
    pipewire-pulse > "$work/pipewire-pulse-$round.log" 2>&1 &
    serverPids+=($!)
    # The sink is there and is the default once WirePlumber has looked at it.
    for _ in $(seq 100); do
        pw-cli info quillmark-sink > /dev/null 2>&1 && wpctl inspect @DEFAULT_AUDIO_SINK@ 2>/dev/null | grep -q quillmark-sink && return 0
        sleep 0.1
    done
    die "PipeWire did not come up (logs in $work)"
}

# record SECONDS FILE: the sink's monitor, in the background; prints nothing.
record() {
    timeout -s INT "$1" pw-record --target quillmark-sink -P '{ stream.capture.sink = true }' \
        --rate 48000 --channels 2 --format f32 "$2" > "$2.log" 2>&1 &
    recordPid=$!
    recordStarted=$(date +%s.%N)
    sleep 0.5
}

# peak FILE: the highest sample, in dBFS (-200 for silence)
peak() {
    local amp
    amp=$(sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
    awk -v a="${amp:-0}" 'BEGIN { if (a <= 0) print -200; else printf "%.1f\n", 20 * log(a) / log(10) }'
}

# firstSound FILE: seconds from the start to the first sample over -40 dBFS
firstSound() {
    sox "$1" -t dat - remix 1 2>/dev/null \
        | awk '!/^;/ { if ($2 > 0.01 || $2 < -0.01) { printf "%.3f\n", $1; found = 1; exit } } END { if (! found) print "none" }' \
        || true   # sox ends on SIGPIPE once awk has its answer
}

# pitch FILE START: the strongest frequency from 200 to 330 Hz (middle C is 261.6)
# in half a second from START, by a plain DFT at 0.2 Hz steps
pitch() {
    sox "$1" -t dat -r 12000 - trim "$2" 0.5 remix 1 2>/dev/null | awk '
        !/^;/ { x[n++] = $2 }
        END {
            pi = atan2(0, -1); best = 0; bestF = 0
            for (f = 200; f <= 330; f += 0.2) {
                w = 2 * pi * f / 12000; re = 0; im = 0
                for (i = 0; i < n; i++) { re += x[i] * cos(w * i); im += x[i] * sin(w * i) }
                if (re * re + im * im > best) { best = re * re + im * im; bestF = f }
            }
            printf "%.1f\n", bestF
        }'
}

appCpuTicks() { awk '{ print $14 + $15 }' "/proc/$appPid/stat"; }
appRssMb()    { awk '/^VmRSS/ { printf "%d\n", $2 / 1024 }' "/proc/$appPid/status"; }

startApp() {
    local launcher=()
    [ "${1:-}" = jack ] && launcher=(pw-jack)
    "${launcher[@]}" "$app" > "$work/app.out" 2> "$work/app.err" &
    appPid=$!
    for _ in $(seq 200); do
        # Its own window (JUCE gives it the process id; pw-jack execs the app),
        # at least the editor's size: a window of that title can also show for a
        # moment as a sliver of a few pixels.
        window=""
        for candidate in $(xdotool search --onlyvisible --pid "$appPid" --name '^Brightfret$' 2>/dev/null || true); do
            eval "$(xdotool getwindowgeometry --shell "$candidate" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
            [ "${WIDTH:-0}" -ge 400 ] && [ "${HEIGHT:-0}" -ge 300 ] && { window=$candidate; break; }
        done
        [ -n "$window" ] && break
        kill -0 "$appPid" 2>/dev/null || die "the app ended by itself: $(cat "$work/app.err")"
        sleep 0.1
    done
    [ -n "$window" ] || die "no window titled Brightfret appeared"
    for _ in $(seq 100); do
        grep -aq -e '^brightfret: playing through' -e '^brightfret: No audio output' "$work/app.err" && break
        sleep 0.1
    done
    sleep 1
}

# The editor fills the window's bottom (the status line, when it shows, sits
# above it); middle C is the eighth white key of the on-screen keyboard, and
# its lower part is clear of the black keys.
middleCy() { xdotool getwindowgeometry "$window" | awk -F'[x ]' '/Geometry/ { print $NF - 107 }'; }
holdMiddleC()  { xdotool mousemove --window "$window" 130 "$(middleCy)" mousedown 1; }
releaseMouse() { xdotool mouseup 1; }
clickMiddleC() { holdMiddleC; sleep "${1:-0.3}"; releaseMouse; }

# shot NAME: a screenshot of the app's window; prints how many of its pixels
# have the status line's colour (light goldenrod yellow)
shot() {
    import -window "$window" "$work/$1.png" 2>/dev/null || die "no screenshot of the window"
    echo "[ screenshot ] $work/$1.png" >&2
    convert "$work/$1.png" -fill black +opaque '#FAFAD2' -fill white -opaque '#FAFAD2' -format '%[fx:round(mean*w*h)]' info:
}

# shotUntil NAME shown|hidden: screenshots until the status line shows (or is
# gone), for up to 5 s, as a busy machine may repaint late; prints the last count
shotUntil() {
    local yellow
    for _ in $(seq 20); do
        yellow=$(shot "$1" 2>/dev/null)
        if [ "$2" = shown ]; then [ "$yellow" -gt 2000 ] && break; else [ "$yellow" -lt 100 ] && break; fi
        sleep 0.25
    done
    echo "[ screenshot ] $work/$1.png" >&2
    echo "$yellow"
}

# saveDeviceSetup ATTRIBUTES: the app's settings file with this audio device
# choice in it, as JUCE writes it
saveDeviceSetup() {
    cat > "$HOME/.config/Brightfret.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP $1/>
  </VALUE>
</PROPERTIES>
EOF
}

# the last line of the window's, or "playing through ..." (the terminal's other lines are left out)
statusLineNow() {
    grep -a '^brightfret: ' "$work/app.err" \
        | grep -v -e 'the audio device reports' -e '^brightfret: the [A-Z]* output ".*" did not open' -e '^brightfret: standing in for' \
        | tail -n1 | sed 's/^brightfret: //' || true
}

# recordAKeyPress FILE: middle C clicked while the sink is recorded; prints
# where the sound starts in FILE, or "none". (A recorder whose stream is not
# linked yet hears nothing: up to three tries.)
recordAKeyPress() {
    local onset=none
    for _ in 1 2 3; do
        record 3 "$1"
        sleep 0.5
        clickMiddleC 0.5
        wait "$recordPid" || true
        onset=$(firstSound "$1")
        [ "$onset" != none ] && break
    done
    echo "$onset"
}

# expectSoundBack: clicks middle C every quarter second while the sink is
# recorded; the sound must be there within 5 s of the server's start (the
# caller has just started it), and the status line gone.
expectSoundBack() {
    local onset delay
    record 7 "$work/back.wav"
    for _ in $(seq 24); do clickMiddleC 0.1; sleep 0.15; done
    wait "$recordPid" || true
    onset=$(firstSound "$work/back.wav")
    [ "$onset" != none ] || die "no sound at the sink within 7 s of PipeWire's start: $(statusLineNow)"
    delay=$(awk -v o="$onset" -v up="$serverStarted" -v rec="$recordStarted" 'BEGIN { printf "%.1f\n", rec - up + o }')
    say "PipeWire up: sound after about $delay s, with nobody touching the app"
    awk -v d="$delay" 'BEGIN { exit ! (d <= 5) }' || die "sound came only after $delay s"
    sleep 1.5
    local yellow
    yellow=$(shotUntil back hidden)
    grep -aq 'brightfret: audio output is back' "$work/app.err" || die "the app did not say that its output is back"
    [ "$yellow" -lt 100 ] || die "the status line still shows: $(statusLineNow)"
}

startServer 1

if [ "$kind" = restart ]; then
    [ "$variant" = alsa ] || [ "$variant" = jack ] || die "unknown variant $variant"
    if [ "$variant" = jack ]; then
        # JACK chosen in Options: its device is the one PipeWire's JACK side lists.
        saveDeviceSetup 'deviceType="JACK" audioOutputDeviceName="Quillmark test sink" audioInputDeviceName=""'
    fi
    startApp "$variant"
    [ "$(shotUntil playing hidden)" -lt 100 ] || die "a status line shows while the output plays: $(statusLineNow)"

    # 1. A key clicked on screen is heard at the sink at middle C's pitch.
    onset=$(recordAKeyPress "$work/key.wav")
    [ "$onset" != none ] || die "the clicked key never reached the sink; the app said: $(grep -a '^brightfret' "$work/app.err" || true); the recorder said: $(cat "$work/key.wav.log")"
    level=$(peak "$work/key.wav")
    f0=$(pitch "$work/key.wav" "$(awk -v o="$onset" 'BEGIN { print o + 0.1 }')")
    say "key press: peak $level dBFS, pitch $f0 Hz (middle C 261.6)"
    awk -v l="$level" 'BEGIN { exit ! (l > -30 && l < 0) }' || die "the key sounds at $level dBFS"
    awk -v f="$f0" 'BEGIN { exit ! (f > 259 && f < 264) }' || die "the key sounds at $f0 Hz, not middle C"

    # 2. The server goes while a note plays.
    holdMiddleC
    sleep 0.5
    rssBefore=$(appRssMb)
    stopServer
    sleep 2
    ticks0=$(appCpuTicks)
    sleep 2
    ticks1=$(appCpuTicks)
    releaseMouse
    cpu=$(awk -v d=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f\n", 100 * d / hz / 2 }')
    rssAfter=$(appRssMb)
    kill -0 "$appPid" 2>/dev/null || die "the app died when PipeWire stopped: $(tail -n 5 "$work/app.err")"
    line=$(statusLineNow)
    yellow=$(shotUntil lost shown)
    say "PipeWire stopped: the app used $cpu % of a core from 2 to 4 s after, memory $rssBefore -> $rssAfter MB; it says: $line"
    awk -v c="$cpu" 'BEGIN { exit ! (c < 10) }' || die "the app keeps $cpu % of a core busy without a server"
    [ $((rssAfter - rssBefore)) -le 50 ] || die "the app's memory grew from $rssBefore to $rssAfter MB"
    [[ "$line" == "No audio output"* ]] || die "the app did not say that it lost its output (it said: $line)"
    [ "$yellow" -gt 2000 ] || die "no status line to be seen in the window ($yellow pixels of its colour)"

    # 3. The server comes back; so does the sound, with nobody touching the app,
    #    through the output chosen.
    startServer 2
    expectSoundBack
    lastPlaying=$(grep -a '^brightfret: playing through' "$work/app.err" | tail -n1)
    say "after the restart: $lastPlaying"
    if [ "$variant" = jack ]; then
        [[ "$lastPlaying" == "brightfret: playing through JACK"* ]] || die "JACK came back as something else: $lastPlaying"
    fi
elif [ "$kind" = device-loss ]; then
    "$app" 8 > "$work/probe.txt" 2> "$work/probe.err" &
    appPid=$!
    for _ in $(seq 100); do
        awk 'END { exit ! ($4 > 0) }' "$work/probe.txt" 2>/dev/null && break
        kill -0 "$appPid" 2>/dev/null || die "the probe ended: $(cat "$work/probe.err")"
        sleep 0.1
    done
    sleep 0.5
    stopAt=$(cut -d' ' -f1 /proc/uptime)
    stopServer
    wait "$appPid" || die "the probe failed: $(cat "$work/probe.err")"
    appPid=""
    read -r errorAfter cpu rssGrowth < <(awk -v stop="$stopAt" '
        $1 <= stop { rss0 = $3 }
        $1 > stop && $5 == 1 && err == "" { err = $1 - stop }
        $1 > stop && $3 - rss0 > grow { grow = $3 - rss0 }
        $1 >= stop + 2 && t1 == "" { t1 = $1; c1 = $2 }
        $1 <= stop + 4 { t2 = $1; c2 = $2 }
        END { printf "%s %.1f %d\n", (err == "" ? "never" : sprintf("%.2f", err)), 100 * (c2 - c1) / (t2 - t1), grow }' "$work/probe.txt")
    say "ALSA device under PipeWire's stop: error reported after $errorAfter s; from 2 to 4 s after, $cpu % of a core; memory grew by $rssGrowth MB"
    [ "$errorAfter" != never ] && awk -v e="$errorAfter" 'BEGIN { exit ! (e <= 1.5) }' || die "the device did not report its loss within 1.5 s"
    awk -v c="$cpu" 'BEGIN { exit ! (c < 10) }' || die "the device keeps $cpu % of a core busy without a server"
    [ "$rssGrowth" -le 50 ] || die "the process grew by $rssGrowth MB"
elif [ "$kind" = jack-midi ] && [ "$variant" = timing ]; then
    pw-jack "$app" timing "Quillmark test sink" > "$work/timing.txt" 2> "$work/timing.err" \
        || die "JACK MIDI did not arrive where it was sent: $(cat "$work/timing.txt" "$work/timing.err")"
    say "JACK MIDI into JUCE's JACK device: $(head -n1 "$work/timing.txt")"
    sed 1d "$work/timing.txt" >&2
elif [ "$kind" = jack-midi ]; then
    [ -x "$probe" ] || die "no JACK MIDI probe at $probe"
    saveDeviceSetup 'deviceType="JACK" audioOutputDeviceName="Quillmark test sink" audioInputDeviceName=""'
    startApp jack
    ports=$(pw-jack jack_lsp 2>/dev/null || true)
    grep -q '^Brightfret[^:]*:midi_in$' <<<"$ports" || die "the app's JACK client has no midi_in port: $(grep -a '^Brightfret' <<<"$ports" | tr '\n' ' ')"
    [ "$(statusLineNow)" = "" ] || [[ "$(statusLineNow)" == "playing through JACK"* ]] || die "the app does not play through JACK: $(statusLineNow)"

    # playNote FILE VELOCITY: a note-on into the app's midi_in, held 1 s, while
    # the sink is recorded; prints the probe's line (frames from note-on to sound)
    playNote() {
        pw-jack "$probe" quiet Brightfret 2> /dev/null || true
        record 3 "$1"
        pw-jack "$probe" play Brightfret 60 "$2" 1.0 2> "$1.probe.err" || die "the probe failed: $(cat "$1.probe.err")"
        wait "$recordPid" || true
    }
    onset=$(recordAKeyPress "$work/key.wav")
    [ "$onset" != none ] || die "a clicked key was not heard through JACK"
    clickLevel=$(peak "$work/key.wav")
    playNote "$work/midi-loud.wav" 127 > "$work/midi-loud.txt"
    read -r frames rate period < "$work/midi-loud.txt"
    [ "$frames" != none ] || die "a note into midi_in never reached the app's output"
    loudLevel=$(peak "$work/midi-loud.wav")
    loudOnset=$(firstSound "$work/midi-loud.wav")
    [ "$loudOnset" != none ] || die "a note into midi_in was not heard at the sink"
    f0=$(pitch "$work/midi-loud.wav" "$(awk -v o="$loudOnset" 'BEGIN { print o + 0.1 }')")
    playNote "$work/midi-soft.wav" 60 > /dev/null
    softLevel=$(peak "$work/midi-soft.wav")
    say "JACK MIDI note: pitch $f0 Hz, velocity 127 peaks at $loudLevel dBFS (a clicked key: $clickLevel), velocity 60 at $softLevel; note-on to the app's output: $frames frames at $rate Hz, period $period ($(awk -v f="$frames" -v r="$rate" 'BEGIN { printf "%.1f", 1000 * f / r }') ms)"
    awk -v f="$f0" 'BEGIN { exit ! (f > 259 && f < 264) }' || die "the JACK MIDI note sounds at $f0 Hz, not middle C"
    awk -v l="$loudLevel" 'BEGIN { exit ! (l > -30 && l < 0) }' || die "velocity 127 from JACK sounds at $loudLevel dBFS"
    awk -v a="$loudLevel" -v b="$softLevel" 'BEGIN { exit ! (a - b > 3) }' || die "velocity 60 ($softLevel dBFS) is not softer than 127 ($loudLevel dBFS)"
    # Sound starts in the period the note came in, or the next.
    [ "$frames" -le $((2 * period)) ] || die "the note took $frames frames to sound (period $period)"

    # The server goes and comes back: JACK again, and its MIDI port with it.
    stopServer
    sleep 3
    startServer 2
    for _ in $(seq 100); do grep -aq 'brightfret: audio output is back' "$work/app.err" && break; sleep 0.1; done
    grep -aq 'brightfret: audio output is back' "$work/app.err" || die "the output did not come back: $(statusLineNow)"
    sleep 1
    lastPlaying=$(grep -a '^brightfret: playing through' "$work/app.err" | tail -n1)
    say "after the restart: $lastPlaying"
    [[ "$lastPlaying" == "brightfret: playing through JACK"* ]] || die "the app came back on another output: $lastPlaying"
    playNote "$work/midi-back.wav" 127 > "$work/midi-back.txt"
    read -r frames _ _ < "$work/midi-back.txt"
    backLevel=$(peak "$work/midi-back.wav")
    say "JACK MIDI after the restart: $frames frames to sound, peak $backLevel dBFS"
    [ "$frames" != none ] && awk -v l="$backLevel" 'BEGIN { exit ! (l > -30) }' || die "the midi_in port does not play after the restart"
elif [ "$kind" = gaps ]; then
    seconds="$variant"
    startApp
    # (a machine busy enough may lose the output as it starts, and take it back)
    plays() { [[ "$(statusLineNow)" == "playing through"* || "$(statusLineNow)" == "audio output is back." ]]; }
    for _ in $(seq 100); do plays && break; sleep 0.1; done
    plays || die "the app does not play as it should: $(statusLineNow)"
    echo "outputs lost as it started: $(grep -ac '^brightfret: No audio output' "$work/app.err")"
    linesBefore=$(grep -ac . "$work/app.err")
    record $((seconds + 2)) "$work/gaps.wav"
    end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do clickMiddleC 0.2; sleep 0.3; done
    wait "$recordPid" || true
    # A gap: 48 or more samples in a row at exactly zero, after 20 ms that averaged
    # over -40 dBFS (the notes overlap, so the sound never ends by itself).
    sox "$work/gaps.wav" -t dat - remix 1 2>/dev/null | awk -v secs="$seconds" '
        !/^;/ {
            x = $2; a = x < 0 ? -x : x
            sum += a; buf[n % 960] = a; if (n >= 960) sum -= buf[(n - 960) % 960]; n++
            if (a == 0) { if (zeros == 0) before = sum / 960; zeros++ }
            else { if (zeros >= 48 && before > 0.01) { gaps++; if (zeros > longest) longest = zeros }; zeros = 0 }
        }
        END { printf "gaps: %d in %d s (%.1f per minute), the longest %.1f ms\n", gaps, secs, 60 * gaps / secs, longest / 48 }'
    grep -a '^brightfret: \(playing through\|the output reported gaps\|No audio output\)' "$work/app.err" || true
    echo "outputs lost while playing: $(tail -n +$((linesBefore + 1)) "$work/app.err" | grep -ac '^brightfret: No audio output')"
elif [ "$kind" = late-server ]; then
    # No sound server when the app starts; it plays once one comes.
    stopServer
    startApp
    sleep 1
    line=$(statusLineNow)
    yellow=$(shotUntil no-server shown)
    say "started without a sound server: it says: $line"
    [[ "$line" == "No audio output"*PipeWire* ]] || die "the app did not say that it has no output, naming the server (it said: $line)"
    [ "$yellow" -gt 2000 ] || die "no status line to be seen in the window ($yellow pixels of its colour)"

    # Keys clicked while nothing plays are not kept for later.
    for _ in 1 2 3 4; do clickMiddleC 0.1; sleep 0.15; done
    startServer 2
    for _ in $(seq 70); do grep -aq 'brightfret: audio output is back' "$work/app.err" && break; sleep 0.1; done
    grep -aq 'brightfret: audio output is back' "$work/app.err" || die "no output 7 s after PipeWire's start: $(statusLineNow)"
    backAfter=$(awk -v up="$serverStarted" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", now - up }')
    record 2 "$work/after-back.wav"
    wait "$recordPid" || true
    quiet=$(peak "$work/after-back.wav")
    onset=$(recordAKeyPress "$work/key.wav")
    level=$(peak "$work/key.wav")
    yellow=$(shotUntil back hidden)
    say "PipeWire up: output back after about $backAfter s; the 2 s after it peak at $quiet dBFS (4 clicks were made while nothing played); a new click peaks at $level dBFS"
    awk -v d="$backAfter" 'BEGIN { exit ! (d <= 5) }' || die "the output came back only after $backAfter s"
    awk -v q="$quiet" 'BEGIN { exit ! (q < -60) }' || die "clicks made while nothing played sounded when the output came back ($quiet dBFS)"
    [ "$onset" != none ] && awk -v l="$level" 'BEGIN { exit ! (l > -30 && l < 0) }' || die "a click after the return sounds at $level dBFS"
    [ "$yellow" -lt 100 ] || die "the status line still shows: $(statusLineNow)"
else
    # Each row: the saved choice, how the app is started, and the line it must show
    # (a glob; empty: no line, playing as saved through the output named last).
    alsaDefault='deviceType="ALSA" audioOutputDeviceName="Default ALSA Output (currently PipeWire Media Server)" audioInputDeviceName=""'
    launcher=""
    case "$variant" in
        jack-without-server)     setup='deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""'
                                 expected='JACK is not running*: playing through the default output instead.' ;;
        impossible-buffer)       setup="$alsaDefault"' audioDeviceRate="96000.0" audioDeviceBufferSize="16"'
                                 expected='*16 samples*' ;;
        jack-saved-without-name) setup='deviceType="JACK" audioOutputDeviceName="" audioInputDeviceName=""'
                                 launcher=jack; expected=''; through='JACK' ;;
        huge-buffer)             setup="$alsaDefault"' audioDeviceBufferSize="99999"'
                                 expected='The saved buffer of 99999 samples is not offered by this output: playing at * Hz in blocks of *.' ;;
        *) die "unknown variant $variant" ;;
    esac
    saveDeviceSetup "$setup"
    startApp $launcher
    recordAKeyPress "$work/fallback.wav" > /dev/null
    level=$(peak "$work/fallback.wav")
    line=$(statusLineNow)
    if [ -n "$expected" ]; then yellow=$(shotUntil fallback shown); else yellow=$(shotUntil fallback hidden); fi
    say "saved settings that cannot play as saved ($variant): a key press peaks at $level dBFS; it says: $line"
    awk -v l="$level" 'BEGIN { exit ! (l > -30) }' || die "no sound ($level dBFS)"
    if [ -n "$expected" ]; then
        # shellcheck disable=SC2053
        [[ "$line" == $expected ]] || die "not the line expected (it said: $line)"
        [ "$yellow" -gt 2000 ] || die "no status line to be seen in the window"
    else
        [[ "$line" == "playing through $through"* ]] || die "it does not play through $through (it said: $line)"
        [ "$yellow" -lt 100 ] || die "a status line shows: $line"
    fi
fi

kill "$appPid" 2>/dev/null || true
wait "$appPid" 2>/dev/null || true
appPid=""
say "passed"

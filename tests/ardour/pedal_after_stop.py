#!/usr/bin/env python3
"""Helpers for check_pedal_after_stop.sh (standard library only).

  pedal_after_stop.py midi FILE.mid
      writes the test phrase: a note played and released with no pedal, then
      the sustain pedal down, a note played and released under it, and the
      pedal still down when the region ends.
  pedal_after_stop.py region SESSION.ardour SOURCE_NAME
      puts a MIDI region of that source (in the session's midifiles folder) at
      the start of the session's one MIDI playlist.
  pedal_after_stop.py compare A.f32 B.f32 RATE CHANNELS [WINDOW]
      prints the largest difference between two raw float exports in dB below
      A's peak, and the first and last times the difference is within 60 dB
      of that largest one; with WINDOW (seconds), fails when any sample after
      that time differs.
"""
import array
import math
import re
import struct
import sys

TICKS_PER_BEAT = 1920      # the SMF division, and Ardour's beat ticks
SECONDS_PER_BEAT = 0.5     # a new session's 120 beats per minute
REGION_BEATS = 7           # 3.5 s; the export stops at 3 s, inside the region

# (seconds, MIDI bytes); channel 1
PHRASE = [
    (0.10, [0x90, 62, 100]),   # a note with no pedal...
    (0.50, [0x80, 62, 0]),     # ...released: it fades here
    (1.00, [0xB0, 64, 127]),   # sustain pedal down, never let up
    (1.20, [0x90, 67, 100]),
    (1.60, [0x80, 67, 0]),     # held by the pedal to the end
]


def fail(message):
    sys.stderr.write("pedal_after_stop.py: %s\n" % message)
    sys.exit(1)


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def write_midi(path):
    track = bytearray()
    last = 0
    for seconds, message in PHRASE:
        tick = round(seconds / SECONDS_PER_BEAT * TICKS_PER_BEAT)
        track += var_len(tick - last) + bytes(message)
        last = tick
    end = REGION_BEATS * TICKS_PER_BEAT
    track += var_len(end - last) + bytes([0xFF, 0x2F, 0x00])
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT)
    data += b"MTrk" + struct.pack(">I", len(track)) + bytes(track)
    with open(path, "wb") as f:
        f.write(data)


def add_region(session_path, source_name):
    with open(session_path, encoding="utf-8") as f:
        xml = f.read()
    playlists = re.findall(r'<Playlist id="(\d+)" name="([^"]*)" type="midi"[^>]*/>', xml)
    if len(playlists) != 1:
        fail("expected one empty MIDI playlist in %s, found %d" % (session_path, len(playlists)))
    if "<Sources/>" not in xml or "<Regions/>" not in xml:
        fail("%s already has sources or regions" % session_path)
    source_id, whole_id, region_id = "900001", "900002", "900003"
    length = "b%d@a0" % (REGION_BEATS * TICKS_PER_BEAT)
    region = ('<Region name="Phrase" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" '
              'whole-file="%s" import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" '
              'hidden="0" position-locked="0" valid-transients="0" start="b0" length="%s" sync-position="b0" '
              'ancestral-start="b0" ancestral-length="%s" stretch="1" shift="1" layering-index="0" tags="" '
              'id="%s" type="midi" first-edit="nothing" source-0="%s" master-source-0="%s"/>')
    xml = xml.replace("<Sources/>", '<Sources>\n    <Source name="%s" type="midi" flags="" id="%s" origin=""/>\n  </Sources>'
                      % (source_name, source_id), 1)
    xml = xml.replace("<Regions/>", "<Regions>\n    %s\n  </Regions>"
                      % (region % ("1", length, length, whole_id, source_id, source_id)), 1)
    playlist_tag = re.search(r'<Playlist id="\d+" name="[^"]*" type="midi"[^>]*/>', xml).group(0)
    xml = xml.replace(playlist_tag, "%s>\n      %s\n    </Playlist>"
                      % (playlist_tag[:-2], region % ("0", length, length, region_id, source_id, source_id)), 1)
    with open(session_path, "w", encoding="utf-8") as f:
        f.write(xml)


def read_f32(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def db(value, reference):
    return 20.0 * math.log10(value / reference) if value > 0 else float("-inf")


def compare(path_a, path_b, rate, channels, window):
    a, b = read_f32(path_a), read_f32(path_b)
    if len(a) != len(b):
        fail("%s and %s differ in length (%d, %d samples)" % (path_a, path_b, len(a), len(b)))
    peak = max(max(a), -min(a))
    if peak <= 0:
        fail("%s is silent" % path_a)
    worst, worst_at = 0.0, 0
    for i in range(len(a)):
        d = abs(a[i] - b[i])
        if d > worst:
            worst, worst_at = d, i
    if worst == 0:
        print("identical (peak %.1f dBFS, %.3f s)" % (db(peak, 1.0), len(a) / channels / rate))
        return True
    floor = worst * 0.001      # within 60 dB of the largest difference
    first = next(i for i in range(len(a)) if abs(a[i] - b[i]) >= floor)
    last = next(i for i in reversed(range(len(a))) if abs(a[i] - b[i]) >= floor)
    first_any = next(i for i in range(len(a)) if a[i] != b[i])
    print("largest difference %.1f dB below the peak at %.3f s; within 60 dB of it from %.3f s to %.3f s; "
          "first differing sample at %.4f s (peak %.1f dBFS)"
          % (-db(worst, peak), worst_at // channels / rate, first // channels / rate,
             last // channels / rate, first_any // channels / rate, db(peak, 1.0)))
    if window is None:
        return True
    last_any = next(i for i in reversed(range(len(a))) if a[i] != b[i])
    return last_any // channels / rate < window


def main(argv):
    if len(argv) >= 2 and argv[1] == "midi" and len(argv) == 3:
        write_midi(argv[2])
    elif len(argv) >= 2 and argv[1] == "region" and len(argv) == 4:
        add_region(argv[2], argv[3])
    elif len(argv) >= 2 and argv[1] == "compare" and len(argv) in (6, 7):
        window = float(argv[6]) if len(argv) == 7 else None
        sys.exit(0 if compare(argv[2], argv[3], float(argv[4]), int(argv[5]), window) else 1)
    else:
        fail("usage: midi FILE | region SESSION.ardour SOURCE | compare A.f32 B.f32 RATE CHANNELS [WINDOW]")


if __name__ == "__main__":
    main(sys.argv)

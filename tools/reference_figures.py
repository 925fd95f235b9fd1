#!/usr/bin/env python3
"""Measures real plucked-string recordings beside ours.

Renders notes 60 and 72 of the koto, shamisen, nylon guitar and harp of Debian's
General MIDI soundfonts with fluidsynth, cuts each render where its sample
starts to loop (only the part before the loop is a real recording), and runs
soundcheck on them and on our recordings in one table. The guitar is also
rendered gently (folder guitar-layers, loud named v1 as ours) so that
soundcheck's pair line shows how much darker a soft pluck is on top. Notes 66
and 67 of each instrument (a folder each, split-<name>-<font>) give soundcheck's
split line: how a real multi-sampled instrument steps across our key split.

    tools/reference_figures.py [--soundcheck PATH] [--resources DIR] [--keep DIR]

Needs fluidsynth and fluid-soundfont-gm (timgm6mb-soundfont adds its koto,
shamisen and nylon guitar).
The renders are for measurement only: they go to a temporary directory and
are deleted afterwards unless --keep names a directory for them.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
VELOCITY = 100
SOFT_VELOCITY = 40  # the nylon guitar also has a gentle pluck: how much darker its top is
SOUNDFONTS = [
    ("/usr/share/sounds/sf2/FluidR3_GM.sf2", "fluidr3", [("koto", 107), ("shamisen", 106), ("nylon", 24), ("harp", 46)]),
    ("/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb", [("koto", 107), ("shamisen", 106), ("nylon", 24)]),
]
NOTE_NAMES = {60: "C3", 72: "C4", 66: "F#3", 67: "G3"}  # middle C as C3, as soundcheck reads names


class Failure(Exception):
    pass


def riff_chunks(data, start, end):
    pos = start
    while pos + 8 <= end:
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        yield cid, pos + 8, size
        pos += 8 + size + (size & 1)


def sf2_tables(path):
    """The preset, instrument and sample tables of a SoundFont 2 file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise Failure(f"{path} is not a SoundFont 2 file")
    pdta = None
    for cid, off, size in riff_chunks(data, 12, len(data)):
        if cid == b"LIST" and data[off:off + 4] == b"pdta":
            pdta = {c.decode(): (o, s) for c, o, s in riff_chunks(data, off + 4, off + size)}
    if pdta is None:
        raise Failure(f"{path} has no preset data")

    def records(name, fmt):
        off, size = pdta[name]
        n = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, data, off + i * n) for i in range(size // n)]

    return {
        "phdr": records("phdr", "<20sHHHIII"),
        "pbag": records("pbag", "<HH"),
        "pgen": records("pgen", "<HH"),
        "inst": records("inst", "<20sH"),
        "ibag": records("ibag", "<HH"),
        "igen": records("igen", "<HH"),
        "shdr": records("shdr", "<20sIIIIIBbHH"),
    }


def zones(bags, gens, first, last):
    """Generator lists of bags first..last-1, as {operator: raw amount}."""
    out = []
    for b in range(first, last):
        g0, g1 = bags[b][0], bags[b + 1][0]
        out.append({gens[g][0]: gens[g][1] for g in range(g0, g1)})
    return out


def in_range(zone, op, value):
    if op not in zone:
        return True
    lo, hi = zone[op] & 0xFF, zone[op] >> 8
    return lo <= value <= hi


def signed(v):
    return v - 0x10000 if v >= 0x8000 else v


def recorded_seconds(t, program, note, velocity):
    """How long the note sounds before any of its samples loops."""
    presets = t["phdr"]
    for i, p in enumerate(presets[:-1]):
        if p[1] == program and p[2] == 0:
            preset_zones = zones(t["pbag"], t["pgen"], p[3], presets[i + 1][3])
            break
    else:
        raise Failure(f"no preset for program {program}")
    seconds = []
    for pz in preset_zones:
        if 41 not in pz or not in_range(pz, 43, note) or not in_range(pz, 44, velocity):
            continue
        inst = pz[41]
        for iz in zones(t["ibag"], t["igen"], t["inst"][inst][1], t["inst"][inst + 1][1]):
            if 53 not in iz or not in_range(iz, 43, note) or not in_range(iz, 44, velocity):
                continue
            name, start, end, loop_start, _, rate, root, correction, _, _ = t["shdr"][iz[53]]
            start += signed(iz.get(0, 0)) + 32768 * signed(iz.get(4, 0))
            end += signed(iz.get(1, 0)) + 32768 * signed(iz.get(12, 0))
            loop_start += signed(iz.get(2, 0)) + 32768 * signed(iz.get(45, 0))
            root = iz.get(58, root)
            loops = iz.get(54, 0) & 1
            semis = note - root + signed(iz.get(51, 0)) + (signed(iz.get(52, 0)) + correction) / 100
            ratio = 2 ** (semis / 12)
            frames = (loop_start if loops else end) - start
            seconds.append(frames / rate / ratio)
    if not seconds:
        raise Failure(f"program {program} has no sample for note {note}")
    return min(seconds)


def midi_file(program, note, velocity, seconds):
    ticks = 480  # per quarter at 120 bpm: 960 ticks a second
    def vlq(v):
        b = [v & 0x7F]
        while v > 0x7F:
            v >>= 7
            b.insert(0, 0x80 | (v & 0x7F))
        return bytes(b)
    track = (b"\x00\xC0" + bytes([program]) + b"\x00\x90" + bytes([note, velocity])
             + vlq(int(seconds * 960)) + b"\x80" + bytes([note, 0]) + b"\x00\xFF\x2F\x00")
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks)
            + b"MTrk" + struct.pack(">I", len(track)) + track)


def render(sf2, program, note, velocity, seconds, workdir, out_path):
    mid = os.path.join(workdir, "note.mid")
    raw = os.path.join(workdir, "render.wav")
    with open(mid, "wb") as f:
        f.write(midi_file(program, note, velocity, 4.0))
    cmd = ["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE),
           "-F", raw, "-T", "wav", "-O", "s16", sf2, mid]
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0 or not os.path.exists(raw):
        raise Failure(f"fluidsynth failed: {result.stderr.strip().splitlines()[-1:] or result.returncode}")
    with wave.open(raw, "rb") as w:
        channels, frames = w.getnchannels(), w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)
    mono = [(samples[i] + samples[i + 1]) // 2 for i in range(0, len(samples) - 1, 2)] if channels == 2 else list(samples)
    # Keep a little lead-in and the recorded part only: what follows is a loop.
    first = next((i for i, v in enumerate(mono) if abs(v) > 3), 0)
    begin = max(0, first - 88)
    keep = mono[begin:first + int(seconds * RATE)]
    with wave.open(out_path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack(f"<{len(keep)}h", *keep))
    return len(keep) / RATE


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--soundcheck", default=os.path.join(root, "build", "tools", "resgen", "soundcheck"))
    ap.add_argument("--resources", default=os.path.join(root, "resources"))
    ap.add_argument("--keep", help="directory to keep the cut renders in")
    args = ap.parse_args()

    if shutil.which("fluidsynth") is None:
        raise Failure("fluidsynth is not installed (apt-get install fluidsynth fluid-soundfont-gm)")
    if not os.access(args.soundcheck, os.X_OK):
        raise Failure(f"no soundcheck at {args.soundcheck}; build it or pass --soundcheck")
    fonts = [f for f in SOUNDFONTS if os.path.exists(f[0])]
    if not fonts:
        raise Failure("no soundfont found (apt-get install fluid-soundfont-gm)")

    workdir = tempfile.mkdtemp(prefix="reference-figures-")
    try:
        # soundcheck labels each file with its folder, and pairs a loud (v1) and a soft note per folder and root.
        refdir = os.path.join(workdir, "reference")
        layerdir = os.path.join(workdir, "guitar-layers")
        os.mkdir(refdir)
        os.mkdir(layerdir)
        files = []

        def add(sf2, tables, program, note, velocity, path):
            seconds = recorded_seconds(tables, program, note, velocity)
            got = render(sf2, program, note, velocity, seconds, workdir, path)
            print(f"{os.path.basename(os.path.dirname(path))}/{os.path.basename(path)}: velocity {velocity}, "
                  f"{got:.2f} s of recording before the loop")
            files.append(path)

        for sf2, tag, programs in fonts:
            tables = sf2_tables(sf2)
            for name, program in programs:
                for note in (60, 72):
                    add(sf2, tables, program, note, VELOCITY, os.path.join(refdir, f"{name}-{tag}-{NOTE_NAMES[note]}.wav"))
                for note in (66, 67):
                    splitdir = os.path.join(workdir, f"split-{name}-{tag}")
                    os.makedirs(splitdir, exist_ok=True)
                    add(sf2, tables, program, note, VELOCITY, os.path.join(splitdir, f"{name}-{tag}-{NOTE_NAMES[note]}v1.wav"))
                for note in (60, 72):
                    if name == "nylon":
                        stem = os.path.join(layerdir, f"{name}-{tag}-{NOTE_NAMES[note]}")
                        add(sf2, tables, program, note, VELOCITY, stem + "v1.wav")
                        add(sf2, tables, program, note, SOFT_VELOCITY, stem + ".wav")
        ours = [os.path.join(args.resources, s, n) for s in ("brightfret", "glimmerfret")
                for n in ("GayageumC3v1.wav", "gayageumC3.wav", "GayageumC4v1.wav", "gayageumC4.wav")]
        sys.stdout.flush()
        rc = subprocess.run([args.soundcheck] + files + [p for p in ours if os.path.exists(p)]).returncode
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for p in files:
                shutil.copy(p, args.keep)
        return rc
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"reference_figures: error: {e}", file=sys.stderr)
        sys.exit(1)

// soundcheck: measures plucked-note recordings and, with --check, holds a
// resource set to the figures the sampler relies on.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "dsp.h"
#include "formatcheck.h"
#include "wavfile.h"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Equals the longest take resgen renders. checkNote treats a file at least this long (within 1 ms)
// as cut off by that limit, and skips its silent-tail check, since the note may still be ringing.
constexpr double kMaxDurationS = 6.0;

// Goes to stderr with exit code 2 when there are no arguments. With -h or --help as the first
// argument it goes to stdout, followed by kFigures, with exit code 0.
const char* kUsage =
    "usage: soundcheck [--root MIDI] FILE.wav...   print the measurements\n"
    "       soundcheck --check SETDIR...          verify a resource set, non-zero exit on any failure\n";

// Printed by --help: what each column means. Times are from the onset, where
// the one-period RMS envelope first reaches 10 % of its maximum.
const char* kFigures =
    "\nfirst table, per recording:\n"
    "  dur s     length of the file\n"
    "  peak dB   largest sample, dBFS\n"
    "  DC e-4    mean sample value, 1e-4 of full scale\n"
    "  f0 Hz     median spectral peak near the root, 0.3-1.5 s; cents: its distance from the root\n"
    "  drift     largest frame departure from that median after 0.3 s, cents\n"
    "  T60 s     decay of the fundamental: Schroeder integral of a band-pass around it, -5..-25 dB\n"
    "  T60>2k    decay of everything above 2 kHz: line through its dB energy (23 ms frames), 0.03-0.35 s\n"
    "  cent Hz   spectral centroid of the first 200 ms\n"
    "  onset     time of the onset; rise: 10 % to 90 % of the envelope maximum, ms\n"
    "  >5k dB    energy above 5 kHz in the first second, re the strongest third-octave band (printed\n"
    "            only: the third table's treble figures hold the treble now)\n"
    "  end dB    loudest sample of the last 10 ms, re the peak\n"
    "second table, per recording:\n"
    "  noise     energy 5-50 ms outside +-0.2 f0 around each partial's peak, re all energy there, dB\n"
    "  low       energy from 20 Hz to 0.7 f0 in the first 100 ms (Hann window from 5 ms before the\n"
    "            onset, so a fast attack's own spread does not count as knock), re all energy there, dB\n"
    "  f/hi      T60 of the fundamental over T60>2k\n"
    "  B e-5     inharmonicity B of f_k = k f0 sqrt(1 + B k^2), least squares in k^2 over the partial\n"
    "            peaks of 0.1-0.6 s within 40 dB of the strongest, in units of 1e-5\n"
    "  strong    partials within 20 dB of the strongest, 0.1-0.6 s\n"
    "  decay     slope of each of partials 1-8 (peak level in 46 ms frames every 10 ms, 0.05-1.0 s,\n"
    "            until 50 dB below its start), dB/s; \"mono\" when they rise or fall monotonically\n"
    "  wobble    standard deviation of partials 1-5 around those lines, dB: beating and coupling\n"
    "third table, per recording: the treble's taper. Each figure is a band's energy in a 20 ms Hann\n"
    "window centred that long after the onset (4096-point FFT), in dB re the window's energy above 20 Hz\n"
    "  5-8k@30   5-8 kHz at 30 ms\n"
    "  5-8k@100  5-8 kHz at 100 ms\n"
    "  wall      largest drop from one 1 kHz band to the next one up (1-2 ... 7-8 kHz), over windows\n"
    "            every 5 ms from 30 to 200 ms, dB: a steep wall where the treble stops reads high\n"
    "  2-3k fade how far the 2-3 kHz band's share falls from the 30 ms window to the 300 ms one, dB\n"
    "fourth table, per recording: how plucked rather than synthesised\n"
    "  zigzag    how unevenly the partial levels fall: the peak level of each partial below 6 kHz in a\n"
    "            100 ms Hann window from 50 ms after the onset (levels floored 60 dB under the strongest),\n"
    "            minus the least-squares line through up to two neighbours on either side at that\n"
    "            partial; RMS over the partials, dB. Pluck-point notches and body resonances raise it,\n"
    "            a smooth roll-off reads near 0\n"
    "  cross     over 0.05-0.35 s (same tracking as decay), the most by which one of partials 1-8\n"
    "            dies more slowly than a lower one, dB/s; at or below 0 when they die in strict order\n"
    "  noise Hz  centre of gravity of the energy the noise figure counts (5-50 ms, away from the\n"
    "            partials): a knock and the slip of a finger sit low, a hiss sits high\n"
    "  decay     the slopes of partials 1-8 over 0.05-0.35 s that cross is read from, dB/s\n"
    "fifth table, per recording: a string that lives. Partials 1-6 followed as for decay over\n"
    "0.05-0.35 s, each against its own least-squares line in dB:\n"
    "  life      RMS departure from the lines over all six, dB\n"
    "  swing     the largest peak-to-peak departure of any one of them, dB\n"
    "  dips      how many of them fall 6 dB or more below their line and come back within 2 dB of it\n"
    "the pluck, from the first sample within 40 dB of the peak (\"start\"):\n"
    "  click     share above 5 kHz of a 3 ms Hann window from the start, dB\n"
    "  hf fall   time from the start until the 5-20 kHz energy first lies 20 dB under its maximum, ms,\n"
    "            to the centre of Hann frames of two periods of the root (at least 2 ms) every 0.5 ms\n"
    "            (250 when it does not within 250 ms)\n"
    "  top drop  8-12 kHz energy of a Hann window of two periods (at least 4 ms) from the start,\n"
    "            minus that of one centred at 30 ms, dB: a noise fan closing drops far, ringing high\n"
    "            harmonics little\n"
    "  top noise share of the 5-12 kHz energy 5-45 ms after the onset that lies more than 0.2 f0 from\n"
    "            every partial, %\n"
    "  T60 500/1k/2k  decay of the octave bands around 500 Hz, 1 kHz and 2 kHz: energy from 2048-point\n"
    "            spectra every 256 samples, Schroeder-integrated, -5..-25 dB, s (nan when the file\n"
    "            ends first)\n"
    "  notch     the deepest of partials 2-16 (below 12 kHz) under the mean of its two neighbours, in\n"
    "            a 100 ms Hann window from 50 ms (levels floored 80 dB under the strongest), dB\n"
    "split lines: the two notes either side of the key split as the sampler plays them. Our sets:\n"
    "the root-60 take 6 semitones up against the root-72 take 5 semitones down (notes 66 and 67),\n"
    "each resampled as a sampler voice does (linear interpolation, stepping by the pitch ratio).\n"
    "Files with roots 66 and 67 in one folder (a multi-sampled reference) are compared as they are.\n"
    "  centroid ratio  upper over lower note's spectral centroid of the first 300 ms\n"
    "  treble          upper minus lower note's 5-8 kHz share at 30 ms, dB\n"
    "  level           upper minus lower note's RMS over the first 300 ms, dB; peak: the same for\n"
    "                  their largest samples\n"
    "pair lines: loud minus soft RMS over the first 500 ms, loud/soft centroid, how much of the\n"
    "soft note is left after removing the best-fitting scaled (and up to 5 ms shifted) loud note, and\n"
    "loud minus soft 5-8k@100 (how much darker on top the soft pluck is, whatever their levels)\n"
    "Times count from the onset; figures that need more of the note than the file holds read nan.\n";

// "C3" style names, with middle C as C3 (MIDI 60). Scans from the end so
// the "G" of "Gayageum" is not mistaken for a note.
std::optional<int> rootFromName(const std::string& path) {
    // Only the stem is scanned, so the extension never matters. Worked examples: "GayageumC4v1"
    // read from the end skips '1', 'v' and '4', then finds 'C' followed by '4', giving 0 + 12 * (4
    // + 2) = 72. "gayageumC3" gives 0 + 12 * 5 = 60. The map holds only capitals, so the lowercase
    // letters of the word never match.
    const std::string name = fs::path(path).stem().string();
    static const std::map<char, int> pc = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5}, {'G', 7}, {'A', 9}, {'B', 11}};
    // Runs from the last character down, and the first letter that is followed by a digit wins.
    for (std::size_t i = name.size(); i-- > 0;) {
        auto it = pc.find(name[i]);
        if (it == pc.end()) continue;
        std::size_t j = i + 1;
        int note = it->second;
        // A sharp raises the pitch class by one: "A#2" gives 9 + 1 + 12 * 4 = 58. No flats are
        // read.
        if (j < name.size() && name[j] == '#') ++note, ++j;
        // Only one digit is read, so octaves 0 to 9 map to MIDI notes 24 and up.
        if (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])))
            return note + 12 * (name[j] - '0' + 2);
    }
    // Reached when no note letter is followed by a digit. main then demands --root. runCheck only
    // passes its four fixed names, each of which yields 60 or 72.
    return std::nullopt;
}

// The layer comes from the name alone: a stem ending in "v1" is the loud take ("GayageumC3v1"),
// anything else is soft. A stem that is exactly "v1" has nothing before the suffix and counts as
// soft.
bool isLoudName(const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    return stem.size() > 2 && stem.compare(stem.size() - 2, 2, "v1") == 0;
}

// One analysed signal of one file. A mono file yields one Recording; a stereo file yields three
// (left, right and mid), which share file, root and layer.
struct Recording {
    std::string label;   // file name, with [L]/[R]/[mid] for stereo
    std::string file;
    int root = 60;
    bool loud = false;
    // The samples that were analysed, kept so pairUp can hand them to comparePair.
    std::vector<double> signal;
    NoteFigures fig;
    bool isMid = false;  // mono files and the mid of stereo ones feed the pair figures
    // Set only on the mid of a stereo file, so checkNote can skip the zigzag check, which that
    // blend cannot meet.
    bool isStereoMid = false;
};

// Throws Failure for any rate other than 44100 Hz and for a file with no frames. Each signal is
// analysed at once with analyseNote at the root's frequency, so every Recording leaves here with
// its figures filled.
std::vector<Recording> load(const std::string& path, int root) {
    const Wav wav = decodeWav(readFile(path));
    if (wav.sampleRate != 44100) throw Failure("sample rate " + std::to_string(wav.sampleRate) + ", expected 44100");
    if (wav.frames() == 0) throw Failure("no samples");
    std::vector<Recording> out;
    const std::string name = fs::path(path).filename().string();
    auto add = [&](const std::string& label, std::vector<double> sig, bool mid) {
        Recording r;
        r.label = label;
        r.file = path;
        r.root = root;
        // Every signal of one file gets the same layer, taken from the file name.
        r.loud = isLoudName(path);
        r.signal = std::move(sig);
        r.isMid = mid;
        r.fig = analyseNote(r.signal, midiToHz(root));
        out.push_back(std::move(r));
    };
    // Any file that is not mono is read as its first two channels, plus the mid that wav.mid()
    // returns.
    if (wav.channels == 1) {
        add(name, wav.channel(0), true);
    } else {
        add(name + " [L]", wav.channel(0), false);
        add(name + " [R]", wav.channel(1), false);
        add(name + " [mid]", wav.mid(), true);
        // Marks the mid just added, which is the last element because of the order of the three
        // add calls above.
        out.back().isStereoMid = true;
    }
    return out;
}

// Prints five tables, each a header and then one row per recording in the order of recs, with
// fixed column widths. kFigures explains each column.
void printTable(const std::vector<Recording>& recs) {
    std::printf("%-34s %5s %6s %8s %6s %8s %6s %6s %6s %6s %7s %6s %6s %6s %6s\n", "recording", "root", "dur s", "peak dB",
                "DC e-4", "f0 Hz", "cents", "drift", "T60 s", "T60>2k", "cent Hz", "onset", "rise", ">5k dB", "end dB");
    for (const Recording& r : recs) {
        const NoteFigures& f = r.fig;
        std::printf("%-34s %5d %6.2f %8.2f %6.2f %8.2f %+6.2f %+6.2f %6.2f %6.2f %7.0f %6.1f %6.1f %6.1f %6.1f\n",
                    r.label.c_str(), r.root, f.durationS, f.peakDbfs, f.dcOffset * 1e4, f.fundamentalHz, f.centsOff,
                    f.driftCents, f.t60Fund, f.t60HighEarly, f.centroidHz, f.onsetMs, f.riseMs, f.hfDb, f.tailDb);
    }
    // T60>2k appears here again so that the f/hi ratio next to it can be read against it.
    std::printf("\n%-34s %6s %6s %7s %5s %8s %6s  %-47s %s\n", "recording", "noise", "low", "T60>2k", "f/hi",
                "B e-5", "strong", "decay dB/s of partials 1-8", "wobble dB of partials 1-5");
    for (const Recording& r : recs) {
        const NoteFigures& f = r.fig;
        std::string decay, wobble;
        char buf[32];
        // Partials 1 to 8, each five characters wide, so the string lines up under its
        // 47-character heading.
        for (int k = 0; k < 8; ++k) {
            std::snprintf(buf, sizeof buf, "%5.0f", f.partialDecay[k]);
            decay += buf;
        }
        // Uses the same monotonic() test that makes checkNote fail, so a "mono" mark here is that
        // failure in advance.
        decay += monotonic(f.partialDecay, 8) ? " mono" : "     ";
        for (int k = 0; k < 5; ++k) {
            std::snprintf(buf, sizeof buf, "%5.1f", f.wobbleDb[k]);
            wobble += buf;
        }
        std::printf("%-34s %6.1f %6.1f %7.2f %5.2f %8.2f %6d  %-47s %s\n", r.label.c_str(), f.noiseDb, f.lowDb,
                    f.t60HighEarly, f.t60Fund / f.t60HighEarly, f.inharmonicity * 1e5, f.strongPartials, decay.c_str(),
                    wobble.c_str());
    }
    std::printf("\n%-34s %8s %8s %6s %9s\n", "recording", "5-8k@30", "5-8k@100", "wall", "2-3k fade");
    for (const Recording& r : recs) {
        const NoteFigures& f = r.fig;
        std::printf("%-34s %8.1f %8.1f %6.1f %9.1f\n", r.label.c_str(), f.treble30Db, f.treble100Db, f.wallDb,
                    f.upperMidFadeDb);
    }
    // The decay slopes here are earlyDecay (0.05 to 0.35 s), the same slopes the cross figure is
    // read from.
    std::printf("\n%-34s %6s %6s %8s  %s\n", "recording", "zigzag", "cross", "noise Hz", "decay dB/s of partials 1-8, 0.05-0.35 s");
    for (const Recording& r : recs) {
        const NoteFigures& f = r.fig;
        std::string decay;
        char buf[32];
        for (int k = 0; k < 8; ++k) {
            std::snprintf(buf, sizeof buf, "%5.0f", f.earlyDecay[k]);
            decay += buf;
        }
        std::printf("%-34s %6.1f %6.1f %8.0f  %s\n", r.label.c_str(), f.zigzagDb, f.crossDbS, f.noiseCentroidHz, decay.c_str());
    }
    // The last table's three T60 columns are the octave bands around 500 Hz, 1 kHz and 2 kHz, in
    // that order.
    std::printf("\n%-34s %5s %6s %4s %6s %7s %8s %9s %6s %6s %6s %6s\n", "recording", "life", "swing", "dips", "click",
                "hf fall", "top drop", "top noise", "T60 .5", "T60 1k", "T60 2k", "notch");
    for (const Recording& r : recs) {
        const NoteFigures& f = r.fig;
        std::printf("%-34s %5.2f %6.1f %4d %6.1f %7.1f %8.1f %9.0f %6.2f %6.2f %6.2f %6.1f\n", r.label.c_str(), f.lifeRmsDb,
                    f.lifeSwingDb, f.lifeDips, f.clickHfDb, f.hfFallMs, f.top2to30Db, f.topNoisePct, f.bandT60[0],
                    f.bandT60[1], f.bandT60[2], f.notchDb);
    }
}

// The notes either side of the key split as they sound, upper against lower.
struct Split {
    std::string where;
    KeyFigures lower, upper;
};

// Decodes the files again instead of using r.signal, so a stereo take gives keyFigures all of its
// channels rather than its mid. With resample, each take is moved to the note beside the split: a
// root-60 take goes up 66 - 60 = 6 semitones and a root-72 take goes down 67 - 72 = -5. Without
// it, the files are used exactly as recorded.
Split splitOf(const std::string& where, const Recording& low, const Recording& high, bool resample) {
    auto channelsOf = [&](const Recording& r, double semis) {
        const Wav wav = decodeWav(readFile(r.file));
        std::vector<std::vector<double>> out;
        for (int c = 0; c < wav.channels; ++c) out.push_back(resample ? transposed(wav.channel(c), semis) : wav.channel(c));
        return out;
    };
    // lower is always measured at note 66 and upper at note 67, whatever the roots of the two
    // takes.
    Split s;
    s.where = where;
    s.lower = keyFigures(channelsOf(low, 66 - low.root), midiToHz(66));
    s.upper = keyFigures(channelsOf(high, 67 - high.root), midiToHz(67));
    return s;
}

// Ours: the root-60 and root-72 takes of each layer of a folder. References: notes 66 and 67 of a folder.
std::vector<Split> splitsOf(const std::vector<Recording>& recs) {
    std::map<std::pair<std::string, bool>, std::map<int, const Recording*>> byFolder;
    // Counts recordings per root next to byFolder. That map keeps only the last recording for each
    // root, so the count is the only way to see that a root occurred twice.
    std::map<std::pair<std::string, bool>, std::map<int, int>> counts;
    for (const Recording& r : recs)
        if (r.isMid) {
            const std::pair<std::string, bool> key{fs::path(r.file).parent_path().string(), r.loud};
            byFolder[key][r.root] = &r;
            ++counts[key][r.root];
        }
    std::vector<Split> out;
    for (auto& [key, roots] : byFolder) {
        // A folder of many instruments has no single split.
        bool single = true;
        // If any root appears more than once in a folder's layer, the whole group is left out,
        // including its 60/72 or 66/67 pair.
        for (const auto& [root, count] : counts[key]) single = single && count == 1;
        if (!single) continue;
        // Labels the group "<folder name> loud" or "<folder name> soft". runCheck later keeps only
        // the part after the first space.
        const std::string folder = fs::path(key.first).filename().string() + (key.second ? " loud" : " soft");
        // A folder that holds roots 60, 72, 66 and 67 in one layer yields two splits.
        if (roots.count(60) && roots.count(72)) out.push_back(splitOf(folder, *roots[60], *roots[72], true));
        if (roots.count(66) && roots.count(67)) out.push_back(splitOf(folder, *roots[66], *roots[67], false));
    }
    return out;
}

// One line per split. Each difference is upper minus lower, so a positive level means note 67 is
// the louder one.
void printSplits(const std::vector<Split>& splits) {
    for (const Split& s : splits)
        std::printf("%s split 66|67: centroid %.0f|%.0f Hz ratio %.2f, 5-8k@30 %+.1f dB, level %+.2f dB, peak %+.2f dB\n",
                    s.where.c_str(), s.lower.centroidHz, s.upper.centroidHz, s.upper.centroidHz / s.lower.centroidHz,
                    s.upper.trebleDb - s.lower.trebleDb, s.upper.rmsDb - s.lower.rmsDb, s.upper.peakDb - s.lower.peakDb);
}

struct Pair {
    const Recording* soft = nullptr;
    const Recording* loud = nullptr;
    PairFigures fig;
};

// Keyed by folder and root, not by layer, so the loud and soft takes of a zone meet in one Pair. A
// later recording of the same layer replaces the earlier pointer.
std::vector<Pair> pairUp(const std::vector<Recording>& recs) {
    std::map<std::pair<std::string, int>, Pair> byZone;
    for (const Recording& r : recs) {
        if (!r.isMid) continue;
        // The pointers refer to elements of recs, so recs must stay alive and unresized for as
        // long as the returned pairs are used.
        Pair& p = byZone[{fs::path(r.file).parent_path().string(), r.root}];
        (r.loud ? p.loud : p.soft) = &r;
    }
    std::vector<Pair> out;
    for (auto& [key, p] : byZone) {
        // A zone that is missing either layer produces no Pair and no figures.
        if (!p.soft || !p.loud) continue;
        // comparePair takes the soft note first and then the loud one.
        p.fig = comparePair(p.soft->signal, p.soft->fig, p.loud->signal, p.loud->fig);
        out.push_back(p);
    }
    return out;
}

void printPairs(const std::vector<Pair>& pairs) {
    for (const Pair& p : pairs)
        std::printf("%s zone root %d: loud-soft %+.2f dB (RMS 500 ms), centroid ratio %.2f, soft vs scaled loud residual %.1f dB,"
                    " loud-soft 5-8k@100 %+.1f dB\n",
                    fs::path(p.loud->file).parent_path().filename().string().c_str(), p.loud->root, p.fig.loudMinusSoftDb,
                    p.fig.centroidRatio, p.fig.scaledCopyDb, p.fig.trebleGapDb);
}

// Accumulates results across every set checked. Its counts decide the exit code of runCheck and
// the summary line.
class Checker {
public:
    // Counts a failure without counting a check. Direct failures (a missing file, an unpaired
    // zone) therefore add to failures_ but not to checks_.
    void fail(const std::string& where, const std::string& what) {
        std::printf("FAIL %s: %s\n", where.c_str(), what.c_str());
        ++failures_;
    }
    // NaN never lies inside a range, so a figure that could not be measured fails too.
    void range(const std::string& where, const char* what, double v, double lo, double hi, const char* unit) {
        ++checks_;
        // The bounds are inclusive. lo == hi demands an exact value (clipped samples must be 0),
        // and ±HUGE_VAL leaves one side open.
        if (!(v >= lo && v <= hi)) {
            char buf[256];
            std::snprintf(buf, sizeof buf, "%s %.3g %s outside %.3g..%.3g", what, v, unit, lo, hi);
            fail(where, buf);
        }
    }
    int failures() const { return failures_; }
    int checks() const { return checks_; }

private:
    int failures_ = 0, checks_ = 0;
};

// Runs on every recording, so left, right and mid of a stereo file are each held to the same
// limits. Checks that depend on the layer or the root branch on r.loud and r.root.
void checkNote(Checker& c, const Recording& r) {
    const NoteFigures& f = r.fig;
    const std::string& w = r.label;
    c.range(w, "duration", f.durationS, 0.5, 6.0, "s");
    c.range(w, "fundamental", f.centsOff, -3, 3, "cents from the root");
    c.range(w, "pitch drift after 300 ms", f.driftCents, -5, 5, "cents");
    // Room for chords: eight loud notes at once must stay below full scale in the sampler.
    if (r.loud) c.range(w, "peak", f.peakDbfs, -14, -10, "dBFS");
    c.range(w, "clipped samples", f.clipped, 0, 0, "");
    c.range(w, "DC offset", f.dcOffset, -1e-3, 1e-3, "");
    c.range(w, "onset", f.onsetMs, 0, 20, "ms");
    c.range(w, "10-90% rise", f.riseMs, 1, 15, "ms");
    c.range(w, "level before the onset", f.preOnsetDb, -HUGE_VAL, -50, "dB re peak");
    // The decay limits exist only for the two roots the sets use; any other root fails outright.
    if (r.root == 60) c.range(w, "T60 of the fundamental", f.t60Fund, 1.5, 4.0, "s");
    else if (r.root == 72) c.range(w, "T60 of the fundamental", f.t60Fund, 0.8, 2.5, "s");
    else c.fail(w, "no decay limits for root " + std::to_string(r.root));
    // A note cut at the length limit may still be ringing.
    if (f.durationS < kMaxDurationS - 0.001) c.range(w, "last 10 ms", f.tailDb, -HUGE_VAL, -60, "dB re peak");
    // The range is 0 to 2 least significant bits, so a file that ends on a jump to a larger value
    // fails.
    c.range(w, "last sample (click)", f.lastSample, 0, 2, "LSB");

    // What makes it sound recorded rather than synthesised.
    c.range(w, "non-periodic energy 5-50 ms", f.noiseDb, -20, -8, "dB");
    c.range(w, "energy below 0.7 f0, first 100 ms", f.lowDb, -36, HUGE_VAL, "dB");
    // Real strings: 0.64 (harp) to 1.56 s.
    c.range(w, "T60 above 2 kHz over 0.03-0.35 s", f.t60HighEarly, 0.65, 2.0, "s");
    c.range(w, "T60 fundamental / T60 above 2 kHz", f.t60Fund / f.t60HighEarly, 1.3, HUGE_VAL, "");
    // The loud low note must have at least 5 partials within 20 dB of the strongest; the loud high
    // note needs only 3.
    if (r.loud) c.range(w, "partials within 20 dB of the strongest", f.strongPartials, r.root == 60 ? 5 : 3, HUGE_VAL, "");
    c.range(w, "inharmonicity B", f.inharmonicity, 1e-5, 3e-4, "");
    if (r.loud) c.range(w, "centroid, first 200 ms", f.centroidHz, 1200, 2200, "Hz");
    else c.range(w, "centroid, first 200 ms", f.centroidHz, 700, 1500, "Hz");

    // A NaN among the eight slopes gives one failure with its own message, and the monotonic test
    // then does not run on those values.
    bool measured = true;
    for (double d : f.partialDecay) measured = measured && !std::isnan(d);
    if (!measured) c.fail(w, "decay rates of partials 1-8 could not be measured");
    else if (monotonic(f.partialDecay, 8)) c.fail(w, "decay rates of partials 1-8 change monotonically: one loss filter");
    int wobbly = 0;
    // Each comparison adds 1 or 0. For example, wobbles of 0.5, 0.3, 0.6, 0.2 and 0.1 dB count 2,
    // which is the least that passes.
    for (int k = 0; k < 5; ++k) wobbly += f.wobbleDb[k] >= 0.4;
    c.range(w, "partials 1-5 wobbling 0.4 dB or more", wobbly, 2, 5, "");

    // The partial levels zigzag as a plucked string's do (the real ones we
    // measured read 5.6 to 22 dB). The mid of a stereo take blends two pluck
    // points, which fill each other's notches: the channels are what plays.
    if (!r.isStereoMid) c.range(w, "partial levels around their neighbours' trend, 50-150 ms", f.zigzagDb, 6, 21, "dB RMS");
    // Some partial outlives a lower one, by more than the line fits resolve
    // (two slopes over 0.3 s with 0.5-1 dB of wobble each differ by 2-4 dB/s by chance).
    c.range(w, "most a partial of 1-8 outlives a lower one, 0.05-0.35 s", f.crossDbS, 6, HUGE_VAL, "dB/s");
    // The slip of the finger and the knock, not a hiss (the real ones: 170-2500 Hz).
    c.range(w, "centre of the non-periodic energy 5-50 ms", f.noiseCentroidHz, 150, 2500, "Hz");

    // The treble tapers: present at the onset, dying faster the higher it is, no wall.
    if (r.loud) {
        // Loud takes must keep more treble at 30 ms than soft ones: -36..-20 dB here against
        // -50..-28 dB for soft takes.
        c.range(w, "5-8 kHz at 30 ms", f.treble30Db, -36, -20, "dB");
        // Real loud plucks keep -21 to -74 dB here (nylon guitar to harp).
        c.range(w, "5-8 kHz at 100 ms", f.treble100Db, -50, -24, "dB");
    } else {
        c.range(w, "5-8 kHz at 30 ms", f.treble30Db, -50, -28, "dB");
        c.range(w, "5-8 kHz at 100 ms", f.treble100Db, -62, -36, "dB");
    }
    // A real string's steps reach 28-29 dB where the top thins out (harp, nylon).
    c.range(w, "largest drop between neighbouring 1 kHz bands", f.wallDb, -HUGE_VAL, 29, "dB");

    // A string that lives, held to what the real plucked strings we measured
    // read (koto, shamisen, nylon guitar, harp at notes 60, 66, 67 and 72).
    // Their partials stray 0.3-2.1 dB RMS from straight lines, swinging 2-14.5 dB.
    c.range(w, "partials 1-6 around their lines, 0.05-0.35 s", f.lifeRmsDb, 0.3, 2.1, "dB RMS");
    c.range(w, "largest swing of partials 1-6, 0.05-0.35 s", f.lifeSwingDb, 2, 14.5, "dB");
    // The short string beats plainly, as theirs do at C4.
    if (r.loud && r.root == 72) {
        // These lower bounds apply on top of the general life and swing ranges above, so a loud C4
        // must show 1 to 2.1 dB RMS and 8 to 14.5 dB of swing.
        c.range(w, "partials 1-6 around their lines, 0.05-0.35 s, loud C4", f.lifeRmsDb, 1, HUGE_VAL, "dB RMS");
        c.range(w, "largest swing of partials 1-6, loud C4", f.lifeSwingDb, 8, HUGE_VAL, "dB");
    }
    // A click, then harmonics that ring (theirs: -11 to -35 dB, 22-119 ms, -8 to 30 dB).
    c.range(w, "share above 5 kHz in the first 3 ms", f.clickHfDb, -36, -10, "dB");
    c.range(w, "5-20 kHz falls 20 dB within", f.hfFallMs, 20, 130, "ms");
    c.range(w, "8-12 kHz drop from 2 to 30 ms", f.top2to30Db, -8, 30, "dB");
    // Mids that ring as long as a real string's: the soundfonts' strings
    // recorded long enough read 1.15-1.8, 0.68-1.64 and 0.63-1.85 s; longer
    // recordings of real strings ring up to 3.4, 2.3 and 1.9 s.
    c.range(w, "T60 of the 500 Hz octave", f.bandT60[0], 1.1, 3.4, "s");
    c.range(w, "T60 of the 1 kHz octave", f.bandT60[1], 0.65, 2.3, "s");
    c.range(w, "T60 of the 2 kHz octave", f.bandT60[2], 0.6, 1.9, "s");
    // A finger has width: it leaves some of every partial.
    c.range(w, "deepest notch among partials 2-16", f.notchDb, 10, 35, "dB");
    // The short strings' 2-3 kHz share falls 0.3-15 dB (nylon guitar to harp).
    c.range(w, "2-3 kHz fade from 30 to 300 ms", f.upperMidFadeDb, r.root == 60 ? 7 : 1.5, HUGE_VAL, "dB");
}

// Returns 0 only when no check in any directory failed. A problem with one file or one figure is
// reported and the rest are still checked.
int runCheck(const std::vector<std::string>& dirs) {
    Checker c;
    for (const std::string& dir : dirs) {
        // A path with a trailing separator has an empty filename, so the name is taken from its
        // parent instead. For example, "out/glimmerfret/" gives "glimmerfret".
        const std::string set = fs::path(dir).lexically_normal().filename().string().empty()
                                    ? fs::path(dir).lexically_normal().parent_path().filename().string()
                                    : fs::path(dir).lexically_normal().filename().string();
        if (!fs::is_directory(dir)) {
            c.fail(dir, "not a directory");
            continue;
        }
        std::vector<Recording> recs;
        // The four fixed names contain C3 or C4, so rootFromName always yields 60 or 72 for them.
        for (const char* name : {"gayageumC3.wav", "GayageumC3v1.wav", "gayageumC4.wav", "GayageumC4v1.wav"}) {
            const std::string path = (fs::path(dir) / name).string();
            const std::string where = set + "/" + name;
            try {
                WavExpect expect;
                // The AU build's soft low note is a stereo take with recorder tags.
                if (set == "glimmerfret" && std::string(name) == "gayageumC3.wav") expect = {2, true};
                // Layout problems are reported but do not stop the file from being loaded and
                // measured. Only an exception, such as an unreadable file or a wrong rate, skips
                // it.
                for (const std::string& problem : checkWavLayout(readFile(path), expect)) c.fail(where, problem);
                for (Recording& r : load(path, *rootFromName(name))) recs.push_back(std::move(r));
            } catch (const std::exception& e) {
                c.fail(where, e.what());
            }
        }
        // The set name is prefixed only after loading, so each FAIL line and table row names both
        // the set and the file.
        for (Recording& r : recs) r.label = set + "/" + r.label;
        printTable(recs);
        for (const Recording& r : recs) checkNote(c, r);

        // A stereo soft file joins its pair through its mid only, because pairUp ignores the left
        // and right channels.
        const std::vector<Pair> pairs = pairUp(recs);
        printPairs(pairs);
        for (const Pair& p : pairs) {
            const std::string w = set + " zone " + std::to_string(p.loud->root);
            // The sampler scales by velocity as well: more would be a jump at the layer boundary.
            c.range(w, "loud minus soft level", p.fig.loudMinusSoftDb, 0, 3, "dB");
            c.range(w, "loud/soft centroid ratio", p.fig.centroidRatio, 1.2, 1.8, "");
            c.range(w, "soft minus scaled loud", p.fig.scaledCopyDb, -20, HUGE_VAL, "dB (soft is a scaled copy)");
            c.range(w, "loud minus soft 5-8 kHz at 100 ms", p.fig.trebleGapDb, 6, 20, "dB");
        }
        // recs counts signals, not files. A stereo file adds three, so four signals do not always
        // mean four files. When fewer than four signals loaded, earlier failures have already been
        // reported.
        if (pairs.size() != 2 && recs.size() >= 4) c.fail(set, "could not pair soft and loud notes in both zones");
        // One instrument across the split: the keys either side differ no
        // more than neighbouring keys do.
        try {
            const std::vector<Split> splits = splitsOf(recs);
            printSplits(splits);
            if (splits.size() != 2 && recs.size() >= 4) c.fail(set, "could not find both zones in both layers");
            for (const Split& sp : splits) {
                // Turns "glimmerfret loud" into "glimmerfret loud notes 66 to 67" by keeping what
                // follows the first space of the split's label.
                const std::string w = set + " " + sp.where.substr(sp.where.find(' ') + 1) + " notes 66 to 67";
                c.range(w, "centroid ratio", sp.upper.centroidHz / sp.lower.centroidHz, 0.85, 1.2, "");
                c.range(w, "5-8 kHz at 30 ms", sp.upper.trebleDb - sp.lower.trebleDb, -6, 6, "dB");
                c.range(w, "level", sp.upper.rmsDb - sp.lower.rmsDb, -1.5, 1.5, "dB");
            }
        } catch (const std::exception& e) {
            c.fail(set, std::string("split: ") + e.what());
        }
        // Compares the low and high takes of each layer through their mids. If several match, the
        // last one in recs wins.
        for (bool loud : {false, true}) {
            const Recording *low = nullptr, *high = nullptr;
            for (const Recording& r : recs)
                if (r.isMid && r.loud == loud) (r.root == 60 ? low : high) = &r;
            // The comparison is written negated so that a NaN T60 also fails.
            if (low && high && !(high->fig.t60Fund < low->fig.t60Fund))
                c.fail(set + (loud ? " loud" : " soft"), "root 72 does not decay faster than root 60");
            // A shorter, thinner string sounds no darker on top than the long one.
            if (loud && low && high)
                c.range(set + " loud", "root 72 minus root 60, 5-8 kHz at 30 ms", high->fig.treble30Db - low->fig.treble30Db,
                        0, HUGE_VAL, "dB");
        }

        // The picture is checked even when every sound file failed. Its ranges are applied only
        // when the layout itself raised no problems.
        const std::string png = (fs::path(dir) / "background.png").string();
        try {
            PngStats st;
            const auto problems = checkPngLayout(readFile(png), &st);
            for (const std::string& p : problems) c.fail(set + "/background.png", p);
            if (problems.empty()) {
                std::printf("%s/background.png: %.0f%% not opaque, white-text contrast over the title band %.1f:1\n",
                            set.c_str(), 100 * st.transparentShare, st.topContrast);
                c.range(set + "/background.png", "share of transparent pixels", st.transparentShare, 0.2, 1, "");
                c.range(set + "/background.png", "white-text contrast in the title band", st.topContrast, 4.5, HUGE_VAL, ":1");
            }
        } catch (const std::exception& e) {
            c.fail(set + "/background.png", e.what());
        }
    }
    // The summary counts failures raised through fail() directly, so the failure count can exceed
    // the number of range checks.
    if (c.failures()) {
        std::printf("soundcheck: %d of %d checks failed\n", c.failures(), c.checks());
        return 1;
    }
    std::printf("soundcheck: all %d checks passed\n", c.checks());
    return 0;
}

}  // namespace

// Without --check, the program only measures and prints. The exit code reflects files that failed
// to load and a split that threw, not whether any figure is in range.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        // Help is recognised only as the first argument; a later "-h" is rejected as an unknown
        // option.
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        if (!args.empty()) std::fputs(kFigures, stdout);
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--check") {
        if (args.size() < 2) {
            std::fprintf(stderr, "soundcheck: --check needs a set directory\n");
            return 2;
        }
        return runCheck({args.begin() + 1, args.end()});
    }

    std::optional<int> forcedRoot;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--root") {
            char* end = nullptr;
            // strtol must consume the whole argument, so "60x" is rejected, and values outside
            // 0..127 are refused.
            const long v = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : -1;
            if (i + 1 >= args.size() || *end != '\0' || v < 0 || v > 127) {
                std::fprintf(stderr, "soundcheck: --root needs a MIDI note number 0..127\n");
                return 2;
            }
            // All arguments are parsed before any file is loaded, so a --root applies to every
            // file on the line wherever it appears, and the last one given wins.
            forcedRoot = static_cast<int>(v);
            ++i;
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "soundcheck: unknown option %s\n", args[i].c_str());
            return 2;
        } else {
            files.push_back(args[i]);
        }
    }
    std::vector<Recording> recs;
    int bad = 0;
    for (const std::string& f : files) {
        try {
            // Without --root, each file's root comes from its own name, and a name with no note
            // fails only that file.
            const std::optional<int> root = forcedRoot ? forcedRoot : rootFromName(f);
            if (!root) throw Failure("cannot tell the root note from the name; pass --root MIDI");
            for (Recording& r : load(f, *root)) recs.push_back(std::move(r));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "soundcheck: %s: %s\n", f.c_str(), e.what());
            ++bad;
        }
    }
    // Files from several folders (two sets, or references beside ours) keep their folder in the label.
    bool folders = false;
    // A label gets its folder only when at least one file lies in a different folder from the
    // first file.
    for (const Recording& r : recs) folders = folders || fs::path(r.file).parent_path() != fs::path(recs[0].file).parent_path();
    if (folders)
        for (Recording& r : recs) r.label = fs::path(r.file).parent_path().filename().string() + "/" + r.label;
    // Nothing is printed when no file loaded; the exit code then rests on bad alone.
    if (!recs.empty()) {
        printTable(recs);
        printPairs(pairUp(recs));
        try {
            printSplits(splitsOf(recs));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "soundcheck: split: %s\n", e.what());
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

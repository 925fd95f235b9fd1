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

const char* kUsage =
    "usage: soundcheck [--root MIDI] FILE.wav...   print the measurements\n"
    "       soundcheck --check SETDIR...          verify a resource set, non-zero exit on any failure\n";

// "C3" style names, with middle C as C3 (MIDI 60). Scans from the end so
// the "G" of "Gayageum" is not mistaken for a note.
std::optional<int> rootFromName(const std::string& path) {
    const std::string name = fs::path(path).stem().string();
    static const std::map<char, int> pc = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5}, {'G', 7}, {'A', 9}, {'B', 11}};
    for (std::size_t i = name.size(); i-- > 0;) {
        auto it = pc.find(name[i]);
        if (it == pc.end()) continue;
        std::size_t j = i + 1;
        int note = it->second;
        if (j < name.size() && name[j] == '#') ++note, ++j;
        if (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])))
            return note + 12 * (name[j] - '0' + 2);
    }
    return std::nullopt;
}

bool isLoudName(const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    return stem.size() > 2 && stem.compare(stem.size() - 2, 2, "v1") == 0;
}

struct Recording {
    std::string label;   // file name, with [L]/[R]/[mid] for stereo
    std::string file;
    int root = 60;
    bool loud = false;
    std::vector<double> signal;
    NoteFigures fig;
    bool isMid = false;  // mono files and the mid of stereo ones feed the pair figures
};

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
        r.loud = isLoudName(path);
        r.signal = std::move(sig);
        r.isMid = mid;
        r.fig = analyseNote(r.signal, midiToHz(root));
        out.push_back(std::move(r));
    };
    if (wav.channels == 1) {
        add(name, wav.channel(0), true);
    } else {
        add(name + " [L]", wav.channel(0), false);
        add(name + " [R]", wav.channel(1), false);
        add(name + " [mid]", wav.mid(), true);
    }
    return out;
}

void printTable(const std::vector<Recording>& recs) {
    std::printf("%-34s %5s %6s %8s %6s %8s %6s %6s %6s %6s %6s %7s %6s %6s %6s %6s\n", "recording", "root", "dur s", "peak dB",
                "DC e-4", "f0 Hz", "cents", "drift", "T60 s", "T60>2k", "ratio", "cent Hz", "onset", "rise", ">5k dB",
                "end dB");
    for (const Recording& r : recs) {
        const NoteFigures& f = r.fig;
        std::printf("%-34s %5d %6.2f %8.2f %6.2f %8.2f %+6.2f %+6.2f %6.2f %6.2f %6.1f %7.0f %6.1f %6.1f %6.1f %6.1f\n",
                    r.label.c_str(), r.root, f.durationS, f.peakDbfs, f.dcOffset * 1e4, f.fundamentalHz, f.centsOff,
                    f.driftCents, f.t60Fund, f.t60High, f.t60Fund / f.t60High, f.centroidHz, f.onsetMs, f.riseMs, f.hfDb,
                    f.tailDb);
    }
}

struct Pair {
    const Recording* soft = nullptr;
    const Recording* loud = nullptr;
    PairFigures fig;
};

std::vector<Pair> pairUp(const std::vector<Recording>& recs) {
    std::map<std::pair<std::string, int>, Pair> byZone;
    for (const Recording& r : recs) {
        if (!r.isMid) continue;
        Pair& p = byZone[{fs::path(r.file).parent_path().string(), r.root}];
        (r.loud ? p.loud : p.soft) = &r;
    }
    std::vector<Pair> out;
    for (auto& [key, p] : byZone) {
        if (!p.soft || !p.loud) continue;
        p.fig = comparePair(p.soft->signal, p.soft->fig, p.loud->signal, p.loud->fig);
        out.push_back(p);
    }
    return out;
}

void printPairs(const std::vector<Pair>& pairs) {
    for (const Pair& p : pairs)
        std::printf("zone root %d: loud-soft %+.2f dB (RMS 500 ms), centroid ratio %.2f, soft vs scaled loud residual %.1f dB\n",
                    p.loud->root, p.fig.loudMinusSoftDb, p.fig.centroidRatio, p.fig.scaledCopyDb);
}

class Checker {
public:
    void fail(const std::string& where, const std::string& what) {
        std::printf("FAIL %s: %s\n", where.c_str(), what.c_str());
        ++failures_;
    }
    // NaN never lies inside a range, so a figure that could not be measured fails too.
    void range(const std::string& where, const char* what, double v, double lo, double hi, const char* unit) {
        ++checks_;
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

void checkNote(Checker& c, const Recording& r) {
    const NoteFigures& f = r.fig;
    const std::string& w = r.label;
    c.range(w, "duration", f.durationS, 0.5, 6.0, "s");
    c.range(w, "fundamental", f.centsOff, -3, 3, "cents from the root");
    c.range(w, "pitch drift after 300 ms", f.driftCents, -5, 5, "cents");
    if (r.loud) c.range(w, "peak", f.peakDbfs, -6, -1, "dBFS");
    c.range(w, "clipped samples", f.clipped, 0, 0, "");
    c.range(w, "DC offset", f.dcOffset, -1e-3, 1e-3, "");
    c.range(w, "onset", f.onsetMs, 0, 20, "ms");
    c.range(w, "10-90% rise", f.riseMs, 2, 15, "ms");
    c.range(w, "level before the onset", f.preOnsetDb, -HUGE_VAL, -50, "dB re peak");
    if (r.root == 60) c.range(w, "T60 of the fundamental", f.t60Fund, 1.5, 4.0, "s");
    else if (r.root == 72) c.range(w, "T60 of the fundamental", f.t60Fund, 0.8, 2.5, "s");
    else c.fail(w, "no decay limits for root " + std::to_string(r.root));
    c.range(w, "T60 fundamental / T60 above 2 kHz", f.t60Fund / f.t60High, 2.5, HUGE_VAL, "");
    c.range(w, "last 10 ms", f.tailDb, -HUGE_VAL, -50, "dB re peak");
    c.range(w, "last sample (click)", f.lastSample, 0, 2, "LSB");
    c.range(w, "energy above 5 kHz", f.hfDb, -HUGE_VAL, -30, "dB re strongest band");
}

int runCheck(const std::vector<std::string>& dirs) {
    Checker c;
    for (const std::string& dir : dirs) {
        const std::string set = fs::path(dir).lexically_normal().filename().string().empty()
                                    ? fs::path(dir).lexically_normal().parent_path().filename().string()
                                    : fs::path(dir).lexically_normal().filename().string();
        if (!fs::is_directory(dir)) {
            c.fail(dir, "not a directory");
            continue;
        }
        std::vector<Recording> recs;
        for (const char* name : {"gayageumC3.wav", "GayageumC3v1.wav", "gayageumC4.wav", "GayageumC4v1.wav"}) {
            const std::string path = (fs::path(dir) / name).string();
            const std::string where = set + "/" + name;
            try {
                WavExpect expect;
                // The AU build's soft low note is a stereo take with recorder tags.
                if (set == "glimmerfret" && std::string(name) == "gayageumC3.wav") expect = {2, true};
                for (const std::string& problem : checkWavLayout(readFile(path), expect)) c.fail(where, problem);
                for (Recording& r : load(path, *rootFromName(name))) recs.push_back(std::move(r));
            } catch (const std::exception& e) {
                c.fail(where, e.what());
            }
        }
        for (Recording& r : recs) r.label = set + "/" + r.label;
        printTable(recs);
        for (const Recording& r : recs) checkNote(c, r);

        const std::vector<Pair> pairs = pairUp(recs);
        printPairs(pairs);
        for (const Pair& p : pairs) {
            const std::string w = set + " zone " + std::to_string(p.loud->root);
            c.range(w, "loud minus soft level", p.fig.loudMinusSoftDb, 8, 20, "dB");
            c.range(w, "loud/soft centroid ratio", p.fig.centroidRatio, 1.2, 1.8, "");
            c.range(w, "soft minus scaled loud", p.fig.scaledCopyDb, -20, HUGE_VAL, "dB (soft is a scaled copy)");
        }
        if (pairs.size() != 2 && recs.size() >= 4) c.fail(set, "could not pair soft and loud notes in both zones");
        for (bool loud : {false, true}) {
            const Recording *low = nullptr, *high = nullptr;
            for (const Recording& r : recs)
                if (r.isMid && r.loud == loud) (r.root == 60 ? low : high) = &r;
            if (low && high && !(high->fig.t60Fund < low->fig.t60Fund))
                c.fail(set + (loud ? " loud" : " soft"), "root 72 does not decay faster than root 60");
        }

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
    if (c.failures()) {
        std::printf("soundcheck: %d of %d checks failed\n", c.failures(), c.checks());
        return 1;
    }
    std::printf("soundcheck: all %d checks passed\n", c.checks());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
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
            const long v = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : -1;
            if (i + 1 >= args.size() || *end != '\0' || v < 0 || v > 127) {
                std::fprintf(stderr, "soundcheck: --root needs a MIDI note number 0..127\n");
                return 2;
            }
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
            const std::optional<int> root = forcedRoot ? forcedRoot : rootFromName(f);
            if (!root) throw Failure("cannot tell the root note from the name; pass --root MIDI");
            for (Recording& r : load(f, *root)) recs.push_back(std::move(r));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "soundcheck: %s: %s\n", f.c_str(), e.what());
            ++bad;
        }
    }
    if (!recs.empty()) {
        printTable(recs);
        printPairs(pairUp(recs));
    }
    return bad ? 1 : 0;
}

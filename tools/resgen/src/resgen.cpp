// resgen OUTDIR: writes the sampled-instrument resources of both plug-in
// builds (four plucks and a background picture each) into OUTDIR/<set>/.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis.h"
#include "artwork.h"
#include "dsp.h"
#include "pluck.h"
#include "wavfile.h"

using namespace qm;

namespace {

constexpr double kMaxSeconds = 6.0;
constexpr double kFadeSeconds = 0.03;
constexpr double kEndDb = -64;        // ring until a little past 60 dB down
// A polyphonic instrument leaves room for its chords: eight loud notes at
// once in one zone still peak below -1 dBFS through the sampler.
constexpr double kLoudPeakDb = -10.8;
// The sampler already scales each note by its velocity: the loud layer only
// needs to be a little hotter, or the layer boundary becomes a jump in level.
constexpr double kLoudOverSoftDb = 1.5;
constexpr const char* kCreationDate = "2026-12-12";
constexpr const char* kSoftware = "Quillmark resgen 1.0";

struct Take {
    std::vector<std::vector<double>> channels;
};

// RMS over the channels as the sampler plays them (each channel to its own
// output), not of their mid: a stereo take must not read quieter than it sounds.
double rmsFirst(const Take& t, double seconds) {
    const std::size_t n = std::min(t.channels[0].size(), static_cast<std::size_t>(seconds * kSampleRate));
    double sum = 0;
    for (const auto& c : t.channels)
        for (std::size_t i = kLeadSamples; i < n; ++i) sum += c[i] * c[i];
    return std::sqrt(sum / static_cast<double>((n - kLeadSamples) * t.channels.size()));
}

double peakOf(const Take& t) {
    double p = 0;
    for (const auto& c : t.channels)
        for (double x : c) p = std::max(p, std::fabs(x));
    return p;
}

// Gain, trim once the note has died away, fade, dither to 16 bits.
Wav master(const Take& take, double gain, std::uint64_t ditherSeed) {
    const std::size_t avail = take.channels[0].size();
    const double peak = peakOf(take) * gain;
    const double floor = peak * fromDb(kEndDb);
    std::size_t last = kLeadSamples;
    for (const auto& c : take.channels)
        for (std::size_t i = avail; i-- > kLeadSamples;)
            if (std::fabs(c[i] * gain) > floor) {
                last = std::max(last, i);
                break;
            }
    const std::size_t fade = static_cast<std::size_t>(kFadeSeconds * kSampleRate);
    const std::size_t fadeStart = std::min(last, avail - fade);
    const std::size_t length = fadeStart + fade;

    Wav wav;
    wav.channels = static_cast<int>(take.channels.size());
    wav.samples.resize(length * take.channels.size());
    Rng dither(ditherSeed);
    for (std::size_t i = 0; i < length; ++i) {
        double env = 1;
        if (i >= fadeStart) env = 0.5 * (1 + std::cos(kPi * static_cast<double>(i - fadeStart + 1) / fade));
        // Silence stays digital silence; dither only where there is sound.
        const double ditherAmp = i < kLeadSamples ? 0.0 : env;
        for (std::size_t c = 0; c < take.channels.size(); ++c) {
            const double x = take.channels[c][i] * gain * env * 32768.0 + ditherAmp * dither.triangular();
            const double q = std::floor(x + 0.5);
            wav.samples[i * take.channels.size() + c] = static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0));
        }
    }
    return wav;
}

// LIST/INFO with creation date and software, as written by a recorder.
RiffChunk infoChunk() {
    auto sub = [](Bytes& b, const char* id, const std::string& text) {
        putText(b, id);
        putU32(b, static_cast<std::uint32_t>(text.size() + 1));
        putText(b, text);
        b.push_back(0);
        if ((text.size() + 1) % 2) b.push_back(0);
    };
    RiffChunk c{"LIST", {}, 0};
    putText(c.payload, "INFO");
    sub(c.payload, "ICRD", kCreationDate);
    sub(c.payload, "ISFT", kSoftware);
    return c;
}

// ID3v2.3 tag with three ISO-8859-1 text frames.
RiffChunk id3Chunk(const std::string& title, const std::string& artist, const std::string& album) {
    Bytes frames;
    auto frame = [&](const char* id, const std::string& text) {
        putText(frames, id);
        putU32BE(frames, static_cast<std::uint32_t>(text.size() + 1));
        frames.push_back(0);
        frames.push_back(0);
        frames.push_back(0);  // encoding: ISO-8859-1
        putText(frames, text);
    };
    frame("TIT2", title);
    frame("TPE1", artist);
    frame("TALB", album);
    RiffChunk c{"id3 ", {}, 0};
    putText(c.payload, "ID3");
    c.payload.push_back(3);
    c.payload.push_back(0);
    c.payload.push_back(0);
    const std::uint32_t n = static_cast<std::uint32_t>(frames.size());
    for (int shift : {21, 14, 7, 0}) c.payload.push_back(static_cast<std::uint8_t>((n >> shift) & 0x7f));
    c.payload.insert(c.payload.end(), frames.begin(), frames.end());
    return c;
}

// How the finger meets the string, per zone and layer. A hard pluck uses
// less flesh: a brighter, steeper-edged push, a louder slip of skin on silk,
// a harder knock through the bridge, and it pulls the string slightly sharp
// for a moment. The finger's cutoff and the top's slope are voiced by voice().
struct Touch {
    double rolloff, slope, attackMs, settleCents, noiseLevel, noiseMs, noiseCutoffHz, knock, trebleLoss, click;
};
const Touch kSoftLow = {0.0, 1.8, 4.5, 0, 1.3, 13, 2200, 0.14, 0.6, 0.2};
const Touch kLoudLow = {-0.3, 2.1, 2.0, 8, 1.0, 12, 2600, 0.15, 0.6, 0.1};
const Touch kSoftHigh = {-0.3, 1.6, 4.0, 0, 1.5, 12, 2600, 0.14, 1.3, 0.4};
const Touch kLoudHigh = {-0.9, 2.1, 1.8, 7, 1.3, 11, 3000, 0.15, 1.6, 0.3};

PluckParams withTouch(PluckParams p, const Touch& t, std::uint64_t seed) {
    p.seed = seed;
    p.rolloff = t.rolloff;
    p.exciteSlope = t.slope;
    p.attackMs = t.attackMs;
    p.settleCents = t.settleCents;
    p.settleTauS = 0.06;
    p.noiseLevel = t.noiseLevel;
    p.noiseMs = t.noiseMs;
    p.noiseCutoffHz = t.noiseCutoffHz;
    p.knockLevel = t.knock;
    p.trebleLoss = t.trebleLoss;
    p.clickLevel = t.click;
    return p;
}

// Bisects, on a log scale between lo and hi, for the parameter at which a
// measure that grows with it reaches the target.
template <typename Measure>
double searchLogScale(double lo, double hi, double target, Measure&& measureAt) {
    lo = std::log(lo);
    hi = std::log(hi);
    for (int it = 0; it < 12; ++it) {
        const double x = std::exp(0.5 * (lo + hi));
        (measureAt(x) < target ? lo : hi) = std::log(x);
    }
    return std::exp(0.5 * (lo + hi));
}

// Finds the finger cutoff that gives the pluck's first 200 ms the wanted
// brightness. Pluck position, body and string all shift where a given
// finger lands, so each take is voiced by its measured result.
double voiceFinger(PluckParams p, double targetCentroid) {
    return searchLogScale(300.0, 12000.0, targetCentroid, [&p](double cutoffHz) {
        p.exciteCutoffHz = cutoffHz;
        return earlyCentroid(renderPluck(p, 0.4), midiToHz(p.rootNote));
    });
}

// Finds where the top's slope must start for the wanted 5-8 kHz share at 30 ms.
double voiceTop(PluckParams p, double targetDb) {
    return searchLogScale(1000.0, 12000.0, targetDb, [&p](double topHz) {
        p.topHz = topHz;
        return earlyTreble(renderPluck(p, 0.15), midiToHz(p.rootNote));
    });
}

// Brightness and treble are voiced together: the top's slope moves the
// centroid a little, the finger moves the treble a little.
void voice(PluckParams& p, double targetCentroid, double targetTrebleDb) {
    p.exciteCutoffHz = voiceFinger(p, targetCentroid);
    for (int round = 0; round < 2; ++round) {
        p.topHz = voiceTop(p, targetTrebleDb);
        p.exciteCutoffHz = voiceFinger(p, targetCentroid);
    }
}

// Where one take is plucked and how it comes out. The loud take's brightness
// (centroid of the first 200 ms) and 5-8 kHz share at 30 ms are its own:
// a finger on silk stays warmer than a koto's pick, a string plucked nearer
// its middle is darker, the high string a little brighter than the low one.
// The soft take is the same player with more flesh: darker by its own
// ratio, with that much less on top.
struct ZoneTakes {
    double loudPos, loudCentroidHz, loudTrebleDb;
    double softPos, softDarkness, softTrebleBelowDb;
    double rightPos;  // a stereo soft take's right channel: same player, other spot
};

struct SetRecipe {
    std::string dir;
    std::string product;
    ZoneTakes low, high;
    double decayScale;      // this instrument's strings ring a little longer or shorter
    double lowDecaySpread = 0.45; // how unevenly its long string's partials lose energy
    double upperT60[2];     // and hold their upper mids (T60 at 3 kHz, roots 60 and 72) so long
    std::uint64_t bodySeed; // this instrument's body
    double bodyDrain;       // and how much its modes take from the partials that fall on them
    std::uint64_t seed;
    ArtPalette palette;
};

PluckParams zoneString(int root, const SetRecipe& set, std::uint64_t zoneSeed) {
    PluckParams p;
    p.rootNote = root;
    p.stringSeed = zoneSeed;
    p.bodySeed = set.bodySeed;
    p.bodyDrain = set.bodyDrain;
    p.t60Fund = (root == 60 ? 3.0 : 1.9) * set.decayScale;
    p.t60High = set.upperT60[root == 60 ? 0 : 1];
    p.inharmonicity = root == 60 ? 4e-5 : 6e-5;
    // The shorter, tauter string beats more: its partials sit higher, where
    // the bridge splits the polarisations further apart.
    p.polBLevel = root == 60 ? 0.22 : 0.4;
    p.detuneHz = root == 60 ? 1.6 : 2.4;
    // and, lighter, it trades more of its energy with the body's modes.
    p.bodyTrade = root == 60 ? 0.45 : 1.05;
    // The long string's top falls gently, the short one's more steeply:
    // the brightness of the two lies in the same band of their partials.
    p.topOrder = root == 60 ? 2.5 : 3;
    // The short string's partials sit further apart, over more of the body's
    // peaks and troughs: their levels and losses scatter more.
    if (root == 72) {
        p.levelScatterDb = 5.5;
        p.decaySpread = 0.55;
    }
    else {
        p.decaySpread = set.lowDecaySpread;
    }
    return p;
}

// RMS of the first 300 ms of a take as the sampler plays it `semitones` away from its root.
double playedLevelDb(const Take& t, int root, double semitones) {
    std::vector<std::vector<double>> played;
    for (const auto& c : t.channels) played.push_back(transposed(c, semitones));
    return keyFigures(played, midiToHz(root + semitones)).rmsDb;
}

void generateSet(const SetRecipe& set, const std::filesystem::path& outDir) {
    const std::filesystem::path dir = outDir / set.dir;
    std::filesystem::create_directories(dir);

    struct Zone {
        Take loud, soft;
        double loudGain = 1, softGain = 1;
    } zones[2];
    for (int root : {60, 72}) {
        Zone& z = zones[root == 60 ? 0 : 1];
        const std::uint64_t zoneSeed = set.seed * 1000 + static_cast<std::uint64_t>(root);
        const ZoneTakes& takes = root == 60 ? set.low : set.high;

        const Touch& loudTouch = root == 60 ? kLoudLow : kLoudHigh;
        PluckParams loudP = withTouch(zoneString(root, set, zoneSeed), loudTouch, zoneSeed + 1);
        loudP.pluckPos = takes.loudPos;
        voice(loudP, takes.loudCentroidHz, takes.loudTrebleDb);
        z.loud = Take{{renderPluck(loudP, kMaxSeconds)}};

        PluckParams softP = withTouch(zoneString(root, set, zoneSeed), root == 60 ? kSoftLow : kSoftHigh, zoneSeed + 2);
        softP.pluckPos = takes.softPos;
        // A gentle pluck sets the string swinging more nearly in one plane,
        // and drives the bridge less.
        softP.polBLevel *= 0.85;
        softP.bodyTrade *= 0.92;
        const double softCentroid = earlyCentroid(z.loud.channels[0], midiToHz(root)) / takes.softDarkness;
        const double softTreble = earlyTreble(z.loud.channels[0], midiToHz(root)) - takes.softTrebleBelowDb;
        voice(softP, softCentroid, softTreble);
        z.soft = Take{{renderPluck(softP, kMaxSeconds)}};
        if (set.dir == "glimmerfret" && root == 60) {
            // A second take for the right channel: same player, other spot.
            PluckParams right = softP;
            right.seed = zoneSeed + 4;
            right.pluckPos = takes.rightPos;
            right.attackMs *= 1.15;
            voice(right, softCentroid, softTreble);
            z.soft.channels.push_back(renderPluck(right, kMaxSeconds));
        }
    }

    // Levels. The low loud take sets the peak; the keys either side of the
    // split (the low take 6 semitones up, the high one 5 down) then sound
    // equally loud in each layer, and the low soft take sits a little under
    // the loud one.
    Zone& low = zones[0];
    Zone& high = zones[1];
    low.loudGain = fromDb(kLoudPeakDb) / peakOf(low.loud);
    low.softGain = rmsFirst(low.loud, 0.5) * low.loudGain * fromDb(-kLoudOverSoftDb) / rmsFirst(low.soft, 0.5);
    // The high loud take keeps its peak inside the loud layer's range even
    // where its waveform is less spiky than the low one's.
    high.loudGain = low.loudGain * fromDb(playedLevelDb(low.loud, 60, 6) - playedLevelDb(high.loud, 72, -5));
    high.loudGain = std::clamp(high.loudGain, fromDb(kLoudPeakDb - 2.7) / peakOf(high.loud), fromDb(kLoudPeakDb + 0.3) / peakOf(high.loud));
    high.softGain = low.softGain * fromDb(playedLevelDb(low.soft, 60, 6) - playedLevelDb(high.soft, 72, -5));

    for (int root : {60, 72}) {
        const Zone& z = zones[root == 60 ? 0 : 1];
        const std::string octave = root == 60 ? "C3" : "C4";
        const std::uint64_t zoneSeed = set.seed * 1000 + static_cast<std::uint64_t>(root);
        Wav loudWav = master(z.loud, z.loudGain, zoneSeed + 11);
        Wav softWav = master(z.soft, z.softGain, zoneSeed + 12);
        if (z.soft.channels.size() > 1) {
            softWav.chunks.push_back(infoChunk());
            softWav.chunks.push_back(id3Chunk("Gayageum " + octave + " soft", "Quillmark", set.product));
        }
        writeFileAtomic((dir / ("Gayageum" + octave + "v1.wav")).string(), encodeWav(loudWav));
        writeFileAtomic((dir / ("gayageum" + octave + ".wav")).string(), encodeWav(softWav));
    }
    writePng((dir / "background.png").string(), drawGayageum(set.palette), kArtSize, kArtSize);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resgen OUTDIR\n");
        return 2;
    }
    try {
        const std::filesystem::path out(argv[1]);
        if (std::filesystem::exists(out) && !std::filesystem::is_directory(out))
            throw Failure(out.string() + " exists and is not a directory");

        SetRecipe bright;
        bright.dir = "brightfret";
        bright.product = "Brightfret";
        bright.low = {0.143, 1215, -34.6, 0.2, 1.55, 12, 0};
        bright.high = {0.091, 2150, -21, 0.2, 1.5, 11.4, 0};
        bright.bodySeed = 0xB0D1;
        bright.bodyDrain = 9;
        bright.decayScale = 1.15;
        bright.upperT60[0] = 0.62;
        bright.upperT60[1] = 0.9;
        bright.seed = 2718;
        bright.palette = ArtPalette{
            {0.10, 0.06, 0.03}, {0.16, 0.09, 0.04}, 0.80,
            {0.80, 0.55, 0.26}, {0.52, 0.30, 0.11}, {0.33, 0.17, 0.07}, 0.78, 0.35,
            {0.98, 0.88, 0.62}, {0.93, 0.84, 0.66}, {0.45, 0.27, 0.12}, {0.78, 0.30, 0.18},
            11};
        generateSet(bright, out);

        SetRecipe glimmer;
        glimmer.dir = "glimmerfret";
        glimmer.product = "Glimmerfret";
        glimmer.low = {0.145, 1250, -34.6, 0.2, 1.55, 12, 0.122};
        glimmer.high = {0.12, 2100, -20.8, 0.2, 1.55, 12, 0};
        glimmer.bodySeed = 0x5EED;
        glimmer.bodyDrain = 9;
        glimmer.decayScale = 1.2;
        glimmer.lowDecaySpread = 0.7;
        glimmer.upperT60[0] = 0.76;
        glimmer.upperT60[1] = 0.91;
        glimmer.seed = 3141;
        glimmer.palette = ArtPalette{
            {0.03, 0.05, 0.10}, {0.06, 0.08, 0.15}, 0.88,
            {0.42, 0.36, 0.34}, {0.22, 0.18, 0.19}, {0.12, 0.11, 0.14}, 0.85, 0.25,
            {0.86, 0.90, 0.96}, {0.74, 0.78, 0.84}, {0.28, 0.30, 0.36}, {0.45, 0.52, 0.68},
            23};
        generateSet(glimmer, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "resgen: error: %s\n", e.what());
        return 1;
    }
    return 0;
}

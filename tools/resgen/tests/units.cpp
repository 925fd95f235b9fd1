// Checks of the pieces the acceptance run relies on: that the analyser
// measures what it claims, that the string model is in tune, and that the
// byte-level checkers spot broken files.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis.h"
#include "dsp.h"
#include "formatcheck.h"
#include "pluck.h"
#include "wavfile.h"

using namespace qm;

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAIL %s\n", what.c_str());
        ++failures;
    }
}

double kLn1000() { return std::log(1000.0); }

std::string fmt(const char* f, double a, double b = 0, double c = 0) {
    char buf[200];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// A harmonic tone with known pitch path, decays and attack, with -90 dBFS
// noise so the analyser's noise-floor handling is exercised.
std::vector<double> syntheticNote(double rootHz, double cents, double glideCents, double t60, double t60High,
                                  double attackMs) {
    const std::size_t lead = 88, n = static_cast<std::size_t>(3.0 * kSampleRate);
    std::vector<double> x(n, 0.0);
    Rng rng(7);
    double phase = 0;
    for (std::size_t i = lead; i < n; ++i) {
        const double t = static_cast<double>(i - lead) / kSampleRate;
        const double c = cents + glideCents * std::min(1.0, std::max(0.0, (t - 0.3) / 1.7));
        phase += 2 * kPi * rootHz * std::pow(2.0, c / 1200) / kSampleRate;
        double s = 0;
        for (int h = 1; h <= 12; ++h) {
            const double decay = h * rootHz < 2000 ? t60 : t60High;
            s += std::sin(h * phase) / h * std::exp(-6.9078 * t / decay);
        }
        const double ramp = t * 1000 < attackMs ? 0.5 * (1 - std::cos(kPi * t * 1000 / attackMs)) : 1.0;
        x[i] = 0.3 * s * ramp + 3e-5 * rng.triangular();
    }
    return x;
}

void analyserMeasuresKnownNotes() {
    struct Case {
        int root;
        double cents, glide, t60, t60High, attackMs;
    };
    const Case cases[] = {
        {60, 0.0, 0, 2.5, 0.5, 8},  {60, -2.5, 0, 1.6, 0.3, 4}, {72, 2.0, 0, 1.2, 0.4, 6},
        {72, -4.0, 0, 0.9, 0.25, 12}, {60, 0.0, 12, 2.5, 0.5, 8},
    };
    for (const Case& c : cases) {
        const double rootHz = midiToHz(c.root);
        const NoteFigures f = analyseNote(syntheticNote(rootHz, c.cents, c.glide, c.t60, c.t60High, c.attackMs), rootHz);
        const std::string tag = fmt("synthetic root %.0f %+.1f cents glide %.0f: ", c.root, c.cents, c.glide);
        if (c.glide == 0) {
            expect(std::fabs(f.centsOff - c.cents) < 0.2, tag + fmt("measured %+.2f cents", f.centsOff));
            expect(std::fabs(f.driftCents) < 0.3, tag + fmt("drift %+.2f on a steady tone", f.driftCents));
        } else {
            // A glide of 12 cents must show up as drift the check rejects.
            expect(std::fabs(f.driftCents) > 5, tag + fmt("drift %+.2f hides a %.0f cent glide", f.driftCents, c.glide));
        }
        expect(std::fabs(f.t60Fund / c.t60 - 1) < 0.06, tag + fmt("T60 %.3f s, built with %.3f s", f.t60Fund, c.t60));
        expect(std::fabs(f.t60High / c.t60High - 1) < 0.15,
               tag + fmt("T60 above 2 kHz %.3f s, built with %.3f s", f.t60High, c.t60High));
        // Raised-cosine ramp: 10-90 % of its amplitude spans 59 % of it; allow a period of smearing.
        const double period = 1000 / rootHz;
        expect(std::fabs(f.riseMs - 0.59 * c.attackMs) < period + 0.5,
               tag + fmt("rise %.2f ms for a %.1f ms ramp", f.riseMs, c.attackMs));
        expect(f.onsetMs < 2 + c.attackMs, tag + fmt("onset at %.2f ms", f.onsetMs));
    }
}

void pairFiguresSeeThroughScaledCopies() {
    // A "soft" layer that is only the loud one turned down and delayed must
    // read as 12 dB quieter, equally bright, and as a copy.
    const double rootHz = midiToHz(60);
    const std::vector<double> loud = syntheticNote(rootHz, 0, 0, 2.5, 0.5, 6);
    std::vector<double> soft(loud.size(), 0.0);
    for (std::size_t i = 60; i < loud.size(); ++i) soft[i] = 0.25 * loud[i - 60];
    const PairFigures p = comparePair(soft, analyseNote(soft, rootHz), loud, analyseNote(loud, rootHz));
    expect(std::fabs(p.loudMinusSoftDb - 12.04) < 0.1, fmt("scaled copy: level difference %.2f dB, made 12.04", p.loudMinusSoftDb));
    expect(std::fabs(p.centroidRatio - 1) < 0.02, fmt("scaled copy: centroid ratio %.3f", p.centroidRatio));
    expect(p.scaledCopyDb < -30, fmt("scaled copy: residual %.1f dB, not recognised as a copy", p.scaledCopyDb));
}

// A string-like note for the recorded-sound figures: partial k at
// k f1 sqrt((1 + B k^2) / (1 + B)) with its own T60, an optional second
// component beside it (beating), a constant sub-f0 tone standing in for a
// body knock, and a white-noise burst over the first 60 ms. It swells in
// over 8 ms: a faster onset spreads the partials' own energy below f0,
// which the low-energy figure rightly counts but this test cannot predict.
struct StringRecipe {
    int root;
    double b;
    std::vector<double> t60;  // per partial, seconds; its length is the number of partials
    double beatHz, beatLevel;  // second component of partials 2-5
    double knockLevel;         // amplitude of a 0.4 f1 tone re partial 1
    double noiseShare;         // share of the 5-50 ms energy that is noise
};

std::vector<double> stringNote(const StringRecipe& s) {
    const std::size_t lead = 88, n = static_cast<std::size_t>(2.0 * kSampleRate);
    const double f1 = midiToHz(s.root);
    std::vector<double> x(n, 0.0);
    double harmonicEnergy = 0;  // per sample, at the start
    for (std::size_t k = 1; k <= s.t60.size(); ++k) {
        const double f = partialFrequency(f1, static_cast<int>(k), s.b), a = 0.2 / std::sqrt(static_cast<double>(k));
        const bool beats = k >= 2 && k <= 5 && s.beatLevel > 0;
        harmonicEnergy += a * a / 2 * (beats ? 1 + s.beatLevel * s.beatLevel : 1);
        for (std::size_t i = lead; i < n; ++i) {
            const double t = static_cast<double>(i - lead) / kSampleRate, env = a * std::exp(-6.9078 * t / s.t60[k - 1]);
            x[i] += env * std::sin(2 * kPi * f * t);
            if (beats) x[i] += s.beatLevel * env * std::sin(2 * kPi * (f + s.beatHz) * t + 1.0);
        }
    }
    Rng rng(11);
    // Uniform noise in [-1, 1) has power 1/3.
    const double noiseAmp = s.noiseShare > 0 ? std::sqrt(3 * harmonicEnergy * s.noiseShare / (1 - s.noiseShare)) : 0.0;
    for (std::size_t i = lead; i < n; ++i) {
        const double t = static_cast<double>(i - lead) / kSampleRate;
        x[i] += 0.2 * s.knockLevel * std::sin(2 * kPi * 0.4 * f1 * t);
        if (t < 0.06) x[i] += noiseAmp * rng.bipolar();
        x[i] += 3e-5 * rng.triangular();
        if (t < 0.002) x[i] *= 0.5 - 0.5 * std::cos(kPi * t / 0.002);
    }
    return x;
}

void analyserReadsRecordedFigures() {
    const std::vector<double> smooth = {3, 2.6, 2.2, 1.9, 1.6, 1.4, 1.2, 1.0, 0.8, 0.7, 0.6, 0.5};
    const std::vector<double> scattered = {3, 1.4, 2.4, 0.9, 1.9, 0.7, 1.5, 0.8, 0.6, 1.0, 0.5, 0.6};
    struct Case {
        const char* what;
        StringRecipe s;
        bool beating;
    };
    const Case cases[] = {
        {"clean harmonic comb", {60, 0, smooth, 0, 0, 0, 0}, false},
        {"stiff, scattered, beating", {60, 8e-5, scattered, 2.0, 0.5, 0, 0}, true},
        {"high zone, stiff, noisy", {72, 3e-5, scattered, 0, 0, 0, 0.3}, false},
        {"low knock", {60, 2e-5, smooth, 0, 0, 0.1, 0}, false},
        {"noise and knock", {72, 1.5e-4, smooth, 1.5, 0.4, 0.05, 0.5}, true},
    };
    for (const Case& c : cases) {
        const StringRecipe& s = c.s;
        const std::vector<double> x = stringNote(s);
        const NoteFigures f = analyseNote(x, midiToHz(s.root));
        const std::string tag = std::string(c.what) + ": ";
        if (s.b == 0) {
            expect(std::fabs(f.inharmonicity) < 2e-6, tag + fmt("B %.2g on a harmonic comb", f.inharmonicity));
        } else {
            expect(std::fabs(f.inharmonicity / s.b - 1) < 0.1, tag + fmt("B %.3g, built with %.3g", f.inharmonicity, s.b));
        }
        // Each partial's slope, where it does not beat (beating bends the fitted line).
        for (int k = 1; k <= 8; ++k) {
            if (c.beating && k >= 2 && k <= 5) continue;
            const double built = -60 / s.t60[k - 1];
            expect(std::fabs(f.partialDecay[k - 1] - built) < 0.05 * std::fabs(built) + 1,
                   tag + fmt("partial %.0f decays %.1f dB/s, built %.1f", k, f.partialDecay[k - 1], built));
        }
        if (!c.beating || s.t60 == scattered)
            expect(monotonic(f.partialDecay, 8) == (s.t60 == smooth), tag + "monotonic decay rates misjudged");
        // Over the first 0.35 s too: how much some partial outlives a lower one.
        if (!c.beating) {
            double built = -HUGE_VAL;
            for (int k = 1; k < 8; ++k)
                for (int j = 0; j < k; ++j) built = std::max(built, 60 / s.t60[j] - 60 / s.t60[k]);
            expect(std::fabs(f.crossDbS - built) < 3, tag + fmt("partials cross by %.1f dB/s, built %.1f", f.crossDbS, built));
        }
        int wobbly = 0;
        for (int k = 0; k < 5; ++k) wobbly += f.wobbleDb[k] >= 0.4;
        expect(c.beating ? wobbly >= 3 : wobbly == 0, tag + fmt("%.0f of partials 1-5 wobble", wobbly));

        // White noise lands 60 % outside the +-0.2 f1 bands that count as periodic.
        // Without noise the window's own leakage sets the floor, well below the -20 dB the check asks for.
        if (s.knockLevel == 0) {
            const double built = s.noiseShare > 0 ? 10 * std::log10(0.6 * s.noiseShare) : -60;
            expect(s.noiseShare > 0 ? std::fabs(f.noiseDb - built) < 1.5 : f.noiseDb < -30,
                   tag + fmt("noise %.1f dB, built %.1f", f.noiseDb, built));
            // White noise is hiss: its centre lies near a quarter of the sample rate.
            if (s.noiseShare > 0)
                expect(f.noiseCentroidHz > 9000, tag + fmt("white noise centred at %.0f Hz", f.noiseCentroidHz));
        }
        // The knock tone against all partials; without one, leakage of the
        // fundamental must stay far below the -36 dB the check asks for.
        double partials = 0;
        for (std::size_t k = 1; k <= s.t60.size(); ++k) partials += 0.04 / static_cast<double>(k);
        const double knock = 0.04 * s.knockLevel * s.knockLevel;
        if (s.noiseShare == 0) {
            const double built = s.knockLevel > 0 ? 10 * std::log10(knock / (knock + partials)) : -60;
            expect(s.knockLevel > 0 ? std::fabs(f.lowDb - built) < 2 : f.lowDb < -50,
                   tag + fmt("energy below 0.7 f0 %.1f dB, built %.1f", f.lowDb, built));
        }
    }
}

// A harmonic comb at root 60 with given partial levels and T60s; the treble
// figures must read what an energy sum over its partials predicts.
void analyserReadsTheTreble() {
    struct Case {
        const char* what;
        std::function<double(double)> level, t60;  // of a partial at f Hz
    };
    const Case cases[] = {
        {"level comb that stops dead at 4.5 kHz", [](double f) { return f < 4500 ? 0.05 : 0.0; }, [](double) { return 2.0; }},
        {"sloping roof", [](double f) { return 20 / f; }, [](double) { return 2.0; }},
        {"upper mids fading", [](double f) { return 20 / f; },
         [](double f) { return f >= 2000 && f < 3000 ? 0.5 : 3.0; }},
    };
    const double f1 = midiToHz(60);
    for (const Case& c : cases) {
        const std::size_t lead = 88, n = static_cast<std::size_t>(1.0 * kSampleRate);
        std::vector<double> x(n, 0.0);
        for (int k = 1; k * f1 < 10000; ++k) {
            const double f = k * f1, a = c.level(f), d = 6.9078 / c.t60(f);
            for (std::size_t i = lead; i < n; ++i) {
                const double t = static_cast<double>(i - lead) / kSampleRate;
                x[i] += a * std::exp(-d * t) * std::sin(2 * kPi * f * t) * std::min(1.0, t / 0.001);
            }
        }
        auto predicted = [&](double t, double lo, double hi) {
            double band = 0, all = 0;
            for (int k = 1; k * f1 < 10000; ++k) {
                const double f = k * f1, e = c.level(f) * c.level(f) * std::exp(-2 * 6.9078 / c.t60(f) * t);
                all += e;
                if (f >= lo && f < hi) band += e;
            }
            return 10 * std::log10(band / all + 1e-30);
        };
        const NoteFigures f = analyseNote(x, f1);
        const std::string tag = std::string(c.what) + ": ";
        if (c.level(6000) == 0) {
            expect(f.wallDb > 40, tag + fmt("largest band drop %.1f dB, no wall seen", f.wallDb));
            expect(f.treble30Db < -60, tag + fmt("5-8 kHz at 30 ms %.1f dB with nothing there", f.treble30Db));
            continue;
        }
        // Where one band dies fast a steep step opens below it, and that is read as one.
        if (c.t60(2500) == c.t60(6000))
            expect(f.wallDb < 10, tag + fmt("largest band drop %.1f dB on a gentle slope", f.wallDb));
        expect(std::fabs(f.treble30Db - predicted(0.03, 5000, 8000)) < 1,
               tag + fmt("5-8 kHz at 30 ms %.1f dB, built %.1f", f.treble30Db, predicted(0.03, 5000, 8000)));
        expect(std::fabs(f.treble100Db - predicted(0.1, 5000, 8000)) < 1,
               tag + fmt("5-8 kHz at 100 ms %.1f dB, built %.1f", f.treble100Db, predicted(0.1, 5000, 8000)));
        const double fade = predicted(0.03, 2000, 3000) - predicted(0.3, 2000, 3000);
        expect(std::fabs(f.upperMidFadeDb - fade) < 1.5, tag + fmt("2-3 kHz fade %.1f dB, built %.1f", f.upperMidFadeDb, fade));
    }
}

// Harmonic combs at root 60 with given partial levels: a smooth roll-off
// must read near zero however steep, notches and lifted partials well above.
void analyserReadsUnevenPartials() {
    struct Case {
        const char* what;
        std::function<double(int)> level;  // of partial k
        double lo, hi;                     // dB RMS
    };
    const Case cases[] = {
        {"steep smooth roll-off", [](int k) { return std::exp(-0.3 * k); }, 0, 0.3},
        {"gentle smooth roll-off", [](int k) { return std::exp(-0.05 * k); }, 0, 0.3},
        {"plucked at a fifth of the string", [](int k) { return std::max(std::fabs(std::sin(k * kPi / 5)), 0.03) / k; }, 7, 20},
        {"every fourth partial lifted 10 dB", [](int k) { return k % 4 ? 0.1 : 0.316; }, 4, 7},
    };
    const double f1 = midiToHz(60);
    for (const Case& c : cases) {
        const std::size_t lead = 88, n = static_cast<std::size_t>(0.6 * kSampleRate);
        std::vector<double> x(n, 0.0);
        for (int k = 1; k * f1 < 8000; ++k)
            for (std::size_t i = lead; i < n; ++i) {
                const double t = static_cast<double>(i - lead) / kSampleRate;
                x[i] += 0.05 * c.level(k) * std::exp(-3 * t) * std::sin(2 * kPi * k * f1 * t) * std::min(1.0, t / 0.002);
            }
        const NoteFigures f = analyseNote(x, f1);
        expect(f.zigzagDb >= c.lo && f.zigzagDb <= c.hi,
               std::string(c.what) + fmt(": partial levels off their trend by %.2f dB, expected %.1f..%.1f", f.zigzagDb, c.lo, c.hi));
    }
}

// Partials of a C4 note, each either one damped sinusoid or two a few hertz
// apart (polarisations), with partial 5 sunk 30 dB: the life, notch and
// octave-band figures must tell them apart and read the built-in values.
void analyserReadsLivingPartials() {
    const double f1 = midiToHz(72);
    auto note = [&](double levelB, double detuneHz) {
        const std::size_t lead = 88, n = static_cast<std::size_t>(3.0 * kSampleRate);
        std::vector<double> x(n, 0.0);
        for (int k = 1; k * f1 < 8000; ++k) {
            const double a = (k == 5 ? 0.0316 : 1.0) / k;
            const double rate = kLn1000() / (k * f1 < 1500 ? 1.5 : 0.9);
            for (std::size_t i = lead; i < n; ++i) {
                const double t = static_cast<double>(i - lead) / kSampleRate;
                const double e = 0.1 * a * std::exp(-rate * t) * std::min(1.0, t / 0.002);
                x[i] += e * (std::sin(2 * kPi * k * f1 * t) + levelB * std::sin(2 * kPi * (k * f1 + detuneHz * k) * t));
            }
        }
        return analyseNote(x, f1);
    };
    const NoteFigures still = note(0, 0), beating = note(0.8, 1.5);
    expect(still.lifeRmsDb < 0.2 && still.lifeSwingDb < 1 && still.lifeDips == 0,
           fmt("one component per partial reads %.2f dB RMS, %.1f dB swing, expected a straight line", still.lifeRmsDb,
               still.lifeSwingDb));
    expect(beating.lifeRmsDb > 2 && beating.lifeSwingDb > 10 && beating.lifeDips >= 2,
           fmt("two polarisations read %.2f dB RMS, %.1f dB swing, %.0f dips", beating.lifeRmsDb, beating.lifeSwingDb,
               beating.lifeDips));
    expect(std::fabs(still.notchDb - 30) < 3, fmt("partial 5 sunk 30 dB reads a notch of %.1f dB", still.notchDb));
    expect(std::fabs(still.bandT60[1] - 1.5) < 0.15 && std::fabs(still.bandT60[2] - 0.9) < 0.1,
           fmt("octave T60s at 1 and 2 kHz read %.2f and %.2f s, built as 1.5 and 0.9", still.bandT60[1], still.bandT60[2]));
}

// A hiss fading with a 10 ms time constant falls 20 dB in 23 ms and 24 dB
// (the part of it between the partials, 60 % of the band, reads as noise)
// from 2 to 30 ms; high harmonics ringing for a second hardly fall at all.
void analyserReadsThePluck() {
    const double f1 = midiToHz(60);
    auto note = [&](bool hiss) {
        const std::size_t lead = 88, n = static_cast<std::size_t>(1.0 * kSampleRate);
        std::vector<double> x(n, 0.0);
        Rng rng(3);
        Biquad hp = Biquad::highPass(6000, 0.707);
        for (std::size_t i = lead; i < n; ++i) {
            const double t = static_cast<double>(i - lead) / kSampleRate;
            double v = 0.3 * std::exp(-t / 2) * std::sin(2 * kPi * f1 * t);
            if (hiss) v += 0.1 * std::exp(-t / 0.01) * hp.process(rng.bipolar());
            else
                for (int k = 24; k * f1 < 15000; ++k) v += 0.003 * std::exp(-t / 0.5) * std::sin(2 * kPi * k * f1 * t);
            x[i] = v;
        }
        return analyseNote(x, f1);
    };
    const NoteFigures fan = note(true), lines = note(false);
    expect(std::fabs(fan.hfFallMs - 23) < 5, fmt("a 10 ms hiss falls 20 dB in %.1f ms, expected 23", fan.hfFallMs));
    expect(std::fabs(fan.top2to30Db - 24) < 5, fmt("a 10 ms hiss drops %.1f dB from 2 to 30 ms, expected 24", fan.top2to30Db));
    expect(lines.hfFallMs > 200 && std::fabs(lines.top2to30Db) < 3,
           fmt("ringing harmonics fall 20 dB in %.1f ms and drop %.1f dB by 30 ms", lines.hfFallMs, lines.top2to30Db));
    expect(lines.topNoisePct < 5 && fan.topNoisePct > 40,
           fmt("share between the partials at 5-12 kHz reads %.0f %% for lines, %.0f %% for hiss", lines.topNoisePct, fan.topNoisePct));
}

// A sampler voice plays a recording transposed by linear interpolation from
// its first sample: a ramp stays a ramp at the new speed, a tone moves by
// the interval, and nothing is read past the end.
void transpositionPlaysAsASamplerVoice() {
    std::vector<double> ramp(100);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
    const double ratio = std::pow(2.0, 5 / 12.0);
    const std::vector<double> up = transposed(ramp, 5);
    bool exact = !up.empty();
    for (std::size_t i = 0; i < up.size(); ++i) exact = exact && std::fabs(up[i] - ratio * static_cast<double>(i)) < 1e-9;
    expect(exact && up.size() == static_cast<std::size_t>(std::ceil(99 / ratio)),
           fmt("ramp transposed a fourth up: %.0f samples, expected %.0f, values on the ramp", up.size(), std::ceil(99 / ratio)));
    std::vector<double> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2 * kPi * 440 * static_cast<double>(i) / kSampleRate);
    const KeyFigures down = keyFigures({transposed(tone, -12)}, 220);
    expect(std::fabs(down.centroidHz - 220) < 10, fmt("440 Hz an octave down has its centroid at %.0f Hz", down.centroidHz));
    expect(std::fabs(down.rmsDb + 3.01) < 0.1, fmt("a full-scale sine transposed reads %.2f dB RMS", down.rmsDb));
}

// The string's second polarisation and its trade with the body make the
// partials beat; without them the model's partials die on straight lines.
void stringModelBeats() {
    PluckParams p;
    p.rootNote = 72;
    p.t60Fund = 1.7;
    p.t60High = 1.2;
    p.noiseLevel = 0;
    p.knockLevel = 0;
    p.floorDb = -120;
    p.clickLevel = 0;
    PluckParams flat = p;
    flat.polBLevel = 0;
    flat.bodyTrade = 0;
    const NoteFigures alive = analyseNote(renderPluck(p, 1.0), midiToHz(72));
    const NoteFigures dead = analyseNote(renderPluck(flat, 1.0), midiToHz(72));
    expect(dead.lifeRmsDb < 0.3, fmt("one polarisation strays %.2f dB RMS from its lines", dead.lifeRmsDb));
    expect(alive.lifeRmsDb > 0.8 && alive.lifeSwingDb > 5,
           fmt("two polarisations stray only %.2f dB RMS, swinging %.1f dB", alive.lifeRmsDb, alive.lifeSwingDb));
}

void stringModelIsInTune() {
    // Across the range, with and without the hard-pluck pitch settle.
    struct Case {
        int root;
        double settle, t60, t60High;
    };
    const Case cases[] = {{48, 0, 3.5, 0.5}, {60, 0, 3.1, 0.38}, {60, 15, 3.1, 0.38}, {67, 0, 2.2, 0.3},
                          {72, 0, 1.9, 0.3},  {72, 15, 1.9, 0.3}, {84, 0, 1.2, 0.25}};
    for (const Case& c : cases) {
        PluckParams p;
        p.rootNote = c.root;
        p.settleCents = c.settle;
        p.t60Fund = c.t60;
        p.t60High = c.t60High;
        const NoteFigures f = analyseNote(renderPluck(p, 3.0), midiToHz(c.root));
        const std::string tag = fmt("pluck root %.0f settle %.0f: ", c.root, c.settle);
        expect(std::fabs(f.centsOff) < 0.5, tag + fmt("fundamental %+.2f cents off", f.centsOff));
        expect(std::fabs(f.driftCents) < 1.0, tag + fmt("drift %+.2f cents after 300 ms", f.driftCents));
        expect(std::fabs(f.t60Fund / c.t60 - 1) < 0.2, tag + fmt("T60 %.2f s for a string built for %.2f s", f.t60Fund, c.t60));
        // The second polarisation, unresolved from the first, pulls each
        // partial's peak by a fraction of a Hz either way; at root 72 only a few
        // partials are left strong enough for the fit, so those pulls decide
        // it. The stretch as built is read off the string without it; above
        // root 72 too few partials are left below 9 kHz for a fit.
        if (c.root == 60)
            expect(std::fabs(f.inharmonicity / p.inharmonicity - 1) < 0.35,
                   tag + fmt("B %.3g for a string built with %.3g", f.inharmonicity, p.inharmonicity));
        if (c.root <= 72) {
            PluckParams single = p;
            single.polBLevel = 0;
            single.bodyTrade = 0;
            // The fit reads 0.1-0.6 s: a second of the note is enough.
            const NoteFigures g = analyseNote(renderPluck(single, 1.0), midiToHz(c.root));
            expect(std::fabs(g.inharmonicity / p.inharmonicity - 1) < 0.15,
                   tag + fmt("one polarisation: B %.3g for a string built with %.3g", g.inharmonicity, p.inharmonicity));
        }
    }
}

Wav toneWav(int channels) {
    Wav w;
    w.channels = channels;
    for (int i = 0; i < 1000 * channels; ++i) w.samples.push_back(static_cast<std::int16_t>((i * 37) % 2000 - 1000));
    return w;
}

RiffChunk chunk(const char* id, const Bytes& payload) { return RiffChunk{id, payload, 0}; }

Bytes infoPayload(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes b;
    putText(b, "INFO");
    for (const auto& [id, text] : items) {
        putText(b, id);
        putU32(b, static_cast<std::uint32_t>(text.size() + 1));
        putText(b, text);
        b.push_back(0);
        if ((text.size() + 1) % 2) b.push_back(0);
    }
    return b;
}

Bytes id3Payload(int frames, const std::string& text = "abc") {
    Bytes f;
    for (int i = 0; i < frames; ++i) {
        putText(f, i == 0 ? "TIT2" : i == 1 ? "TPE1" : "TALB");
        putU32BE(f, static_cast<std::uint32_t>(text.size() + 1));
        f.push_back(0);
        f.push_back(0);
        f.push_back(0);
        putText(f, text);
    }
    Bytes b;
    putText(b, "ID3");
    b.push_back(3);
    b.push_back(0);
    b.push_back(0);
    for (int shift : {21, 14, 7, 0}) b.push_back(static_cast<std::uint8_t>((f.size() >> shift) & 0x7f));
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

void wavLayoutCheckerSpotsDamage() {
    const RiffChunk goodInfo = chunk("LIST", infoPayload({{"ICRD", "2026-12-12"}, {"ISFT", "Quillmark resgen 1.0"}}));
    const RiffChunk goodId3 = chunk("id3 ", id3Payload(3));

    // A round trip keeps the samples and the extra chunks.
    {
        Wav w = toneWav(2);
        w.chunks = {goodInfo, goodId3};
        const Bytes b = encodeWav(w);
        const Wav back = decodeWav(b);
        expect(back.channels == 2 && back.samples == w.samples, "WAV round trip changes the samples");
        expect(back.chunks.size() == 4 && back.chunks[2].id == "LIST" && back.chunks[3].id == "id3 ",
               "WAV round trip loses the LIST/id3 chunks");
        expect(checkWavLayout(b, {2, true}).empty(), "a well-formed tagged stereo file is rejected");
        expect(checkWavLayout(encodeWav(toneWav(1)), {1, false}).empty(), "a well-formed mono file is rejected");
    }

    struct Case {
        const char* what;
        int channels;
        std::vector<RiffChunk> extra;
        WavExpect expect;
    };
    const Case cases[] = {
        {"stereo where mono is expected", 2, {}, {1, false}},
        {"tags on a file that should have none", 1, {goodInfo}, {1, false}},
        {"id3 before LIST", 2, {goodId3, goodInfo}, {2, true}},
        {"INFO without ISFT", 2, {chunk("LIST", infoPayload({{"ICRD", "2026-12-12"}})), goodId3}, {2, true}},
        {"INFO in the wrong order", 2,
         {chunk("LIST", infoPayload({{"ISFT", "x"}, {"ICRD", "2026-12-12"}})), goodId3}, {2, true}},
        {"four ID3 frames", 2, {goodInfo, chunk("id3 ", id3Payload(4))}, {2, true}},
        {"two ID3 frames", 2, {goodInfo, chunk("id3 ", id3Payload(2))}, {2, true}},
    };
    for (const Case& c : cases) {
        Wav w = toneWav(c.channels);
        w.chunks = c.extra;
        expect(!checkWavLayout(encodeWav(w), c.expect).empty(), std::string("WAV layout check misses: ") + c.what);
    }

    // Byte-level damage that encodeWav itself would never produce. The id3
    // chunk here has an odd size, so the file ends in a pad byte.
    Wav tagged = toneWav(2);
    tagged.chunks = {goodInfo, chunk("id3 ", id3Payload(3, "abcd"))};
    const Bytes good = encodeWav(tagged);
    std::size_t id3At = 0;
    while (std::memcmp(&good[id3At], "ID3", 3) != 0) ++id3At;
    auto setRiffSize = [](Bytes& b) {
        const std::uint32_t v = static_cast<std::uint32_t>(b.size() - 8);
        for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
    };
    const Damage damages[] = {
        {"RIFF size off by two", [](Bytes& b) { b[4] += 2; }},
        {"non-PCM format tag", [](Bytes& b) { b[20] = 3; }},
        {"24-bit samples", [](Bytes& b) { b[34] = 24; }},
        {"data size past the end", [](Bytes& b) { b[42] = 0x7f; }},
        {"pad byte missing after the odd id3 chunk", [&](Bytes& b) { b.pop_back(); setRiffSize(b); }},
        {"ID3 size not matching its frames", [&](Bytes& b) { b[id3At + 9] += 1; }},
        {"ID3 version 2.4", [&](Bytes& b) { b[id3At + 3] = 4; }},
    };
    expect(good.size() % 2 == 0 && good.back() == 0, "odd id3 chunk is not padded");
    expect(checkWavLayout(good, {2, true}).empty(), "the undamaged reference is rejected");
    for (const Damage& d : damages) {
        Bytes b = good;
        d.apply(b);
        bool decodeFails = false;
        try {
            decodeWav(b);
        } catch (const Failure&) {
            decodeFails = true;
        }
        expect(!checkWavLayout(b, {2, true}).empty() || decodeFails, std::string("WAV checks miss: ") + d.what);
    }
}

void pngLayoutCheckerSpotsDamage(const std::string& pngPath) {
    Bytes good;
    try {
        good = readFile(pngPath);
    } catch (const Failure& e) {
        expect(false, e.what());
        return;
    }
    PngStats st;
    expect(checkPngLayout(good, &st).empty(), "the committed background.png is rejected");

    // Inserts a chunk (with a valid CRC) right after IHDR.
    auto withChunk = [&](const char* type, const Bytes& data) {
        Bytes c;
        putU32BE(c, static_cast<std::uint32_t>(data.size()));
        putText(c, type);
        c.insert(c.end(), data.begin(), data.end());
        std::uint32_t crc = 0xffffffffu;
        for (std::size_t i = 4; i < c.size(); ++i) {
            crc ^= c[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        putU32BE(c, crc ^ 0xffffffffu);
        Bytes b = good;
        b.insert(b.begin() + 8 + 25, c.begin(), c.end());
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes badCrc = good;
    badCrc[8 + 8 + 3] ^= 1;  // inside IHDR's width
    Bytes wrongDensity = good;
    wrongDensity[8 + 25 + 8 + 3] ^= 1;  // pHYs x
    Bytes cut = good;
    cut.resize(cut.size() - 12);  // IEND gone
    const Case cases[] = {
        {"gAMA chunk", withChunk("gAMA", {0, 0, 0xb1, 0x8f})},
        {"tEXt chunk", withChunk("tEXt", {'a', 0, 'b'})},
        {"corrupt CRC", badCrc},
        {"pHYs density changed", wrongDensity},
        {"missing IEND", cut},
    };
    for (const Case& c : cases) expect(!checkPngLayout(c.bytes, nullptr).empty(), std::string("PNG check misses: ") + c.what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resgen_units RESOURCES_DIR\n");
        return 2;
    }
    analyserMeasuresKnownNotes();
    pairFiguresSeeThroughScaledCopies();
    analyserReadsRecordedFigures();
    analyserReadsTheTreble();
    analyserReadsUnevenPartials();
    analyserReadsLivingPartials();
    analyserReadsThePluck();
    transpositionPlaysAsASamplerVoice();
    stringModelIsInTune();
    stringModelBeats();
    wavLayoutCheckerSpotsDamage();
    pngLayoutCheckerSpotsDamage(std::string(argv[1]) + "/brightfret/background.png");
    if (failures) {
        std::printf("%d expectation(s) failed\n", failures);
        return 1;
    }
    std::printf("all expectations met\n");
    return 0;
}

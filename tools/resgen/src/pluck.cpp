#include "pluck.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp.h"

namespace qm {
namespace {

constexpr double kLn1000 = 6.907755278982137;  // amplitude nepers in 60 dB
constexpr double kTopHz = 18000;               // partials above this carry nothing audible here

// One decaying sinusoid: a partial of one polarisation, or a sympathetic string.
struct Component {
    double freq, amp, phase, decay;  // decay in nepers per second
    double riseS = 0;                // sympathetic strings build up instead of starting at once
};

// The body is the instrument's, not the take's: the same modes for every note of a set.
struct BodyMode {
    double f, q, g;
};

std::vector<BodyMode> bodyModes(std::uint64_t seed) {
    Rng rng(seed);
    std::vector<BodyMode> modes;
    // Cavity/top breathing mode first, then plate modes spread up to 4 kHz,
    // densest and strongest low down as on a long, thin paulownia top.
    modes.push_back({96 * (1 + 0.04 * rng.bipolar()), 9, 1.0});
    const int count = 27;
    for (int m = 1; m < count; ++m) {
        const double f = 120 * std::pow(4000.0 / 120, static_cast<double>(m) / (count - 1)) * (1 + 0.07 * rng.bipolar());
        const double q = 10 + 22 * rng.uniform();
        const double g = (0.45 + 0.55 * rng.uniform()) * std::pow(f / 120, -0.45);
        modes.push_back({f, q, g});
    }
    return modes;
}

// Response of the constant-peak band-pass at f, as a complex gain.
std::complex<double> bandPassResponse(const BodyMode& m, double f) {
    const double x = m.q * (f / m.f - m.f / f);
    return 1.0 / std::complex<double>(1, x);
}

// The smooth part of the loss law: 1/T60 grows from the first partial to
// 3 kHz a little faster than in proportion to frequency, so the low partials
// keep the note's length while the upper mids fade; above that air and
// silk's internal friction take an ever larger share, so each higher partial
// dies faster than the one below it, without any frequency where the treble
// stops outright.
double smoothT60(const PluckParams& p, double f1, double f) {
    const double r0 = 1 / p.t60Fund, rh = 1 / p.t60High;
    const double x = std::max(0.0, f - f1) / (3000 - f1);
    double rate = r0 + (rh - r0) * std::min(std::pow(x, p.midLossPower), x);
    if (f > 3000) rate += rh * p.trebleLoss * (std::pow(f / 3000, p.trebleLossPower) - f / 3000);
    return 1 / rate;
}

// Under the partials the silk's twisted fibres rustle against the bridge and
// the finger's wake, and the body answers in its own modes: a faint noise
// that lives and dies with the string rather than a steady hiss.
std::vector<double> rustle(const PluckParams& p, const std::vector<double>& string, const std::vector<BodyMode>& body) {
    Rng rng(p.seed ^ 0x2B5A11E5ull);
    const double smooth = std::exp(-1 / (0.02 * kSampleRate));
    std::vector<double> env(string.size());
    double e = 0, most = 0;
    for (std::size_t n = 0; n < string.size(); ++n) {
        e = smooth * e + (1 - smooth) * std::fabs(string[n]);
        env[n] = e;
        most = std::max(most, e);
    }
    std::vector<double> y(string.size(), 0.0);
    if (most <= 0) return y;
    std::vector<Biquad> modes;
    for (const BodyMode& m : body) modes.push_back(Biquad::bandPass(m.f, m.q));
    Biquad hp = Biquad::highPass(150, 0.707), lp1 = Biquad::lowPass(p.noiseCutoffHz, 0.707),
           lp2 = Biquad::lowPass(p.noiseCutoffHz, 0.707);
    const std::size_t settled = static_cast<std::size_t>(0.05 * kSampleRate);
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double g = std::pow(env[n] / most, p.floorFollow);
        // 100 dB down it no longer matters.
        if (n > settled && g < 1e-5) break;
        const double in = g * rng.bipolar();
        double v = 0.5 * lp2.process(lp1.process(hp.process(in)));
        for (std::size_t m = 0; m < modes.size(); ++m) v += body[m].g * modes[m].process(in);
        y[n] = v;
    }
    const std::size_t early = std::min(y.size(), static_cast<std::size_t>(0.2 * kSampleRate));
    double stringEnergy = 0, floorEnergy = 0;
    for (std::size_t n = 0; n < early; ++n) {
        stringEnergy += string[n] * string[n];
        floorEnergy += y[n] * y[n];
    }
    if (floorEnergy <= 0) return y;
    const double gain = fromDb(p.floorDb) * std::sqrt(stringEnergy / floorEnergy);
    for (double& v : y) v *= gain;
    return y;
}

}  // namespace

double partialFrequency(double f1, int k, double inharmonicity) {
    return k * f1 * std::sqrt((1 + inharmonicity * k * k) / (1 + inharmonicity));
}

std::vector<double> renderPluck(const PluckParams& p, double maxSeconds) {
    Rng rng(p.seed);
    Rng losses(p.stringSeed);
    const std::size_t total = static_cast<std::size_t>(maxSeconds * kSampleRate);
    std::vector<double> out(total, 0.0);
    if (total <= static_cast<std::size_t>(kLeadSamples)) return out;
    const std::size_t length = total - kLeadSamples;
    const double f1 = midiToHz(p.rootNote);
    const std::vector<BodyMode> body = bodyModes(p.bodySeed);

    // A partial that falls on a body mode drives the top well: it sounds
    // louder, and the bridge drains it sooner (the real part of the bridge's
    // admittance). Between the modes the top barely moves: such partials
    // radiate less and ring longer.
    auto bodyGain = [&](double f) {
        double h = 0.5;
        for (const BodyMode& m : body) h += p.bodyLevel * m.g * std::abs(bandPassResponse(m, f));
        return h;
    };
    auto bodyLoss = [&](double f) {
        double r = 0;
        for (const BodyMode& m : body) r += p.bodyDrain * m.g * std::real(bandPassResponse(m, f));
        return r;
    };

    // The string's partials, each in two polarisations.
    std::vector<Component> comps;
    std::vector<double> partialAmp;
    Rng bridge(p.stringSeed ^ 0xB21D6Eull);
    for (int k = 1;; ++k) {
        const double f = partialFrequency(f1, k, p.inharmonicity);
        if (f > kTopHz) break;
        // The partials with a node at the pluck point are hardly excited: a
        // finger is wide enough to leave a little of them, no more.
        const double node = std::sin(k * kPi * p.pluckPos);
        const double shape = std::copysign(std::sqrt(node * node + p.notchFill), node) / std::pow(k, p.rolloff);
        const double finger = 1 / std::sqrt(1 + std::pow(f / p.exciteCutoffHz, 2 * p.exciteSlope));
        // The top radiates less and less of the very high partials: a gentle slope, not a wall.
        const double top = 1 / std::sqrt(1 + std::pow(f / p.topHz, 2 * p.topOrder));
        // The bridge and body do not treat neighbouring partials alike: each
        // is lifted or sunk by its own amount, the same on every pluck of the
        // string. One the bridge holds still (sunk) keeps its energy longer,
        // most of all low down, where the body's modes are dense and strong;
        // one it moves well (lifted) gives it away sooner, up to the upper mids.
        // The first two carry the note and rock the whole top: they are left
        // as the pluck and the body's broad modes make them (the second still
        // takes its draw, so every string keeps the pattern it was voiced with).
        const double draw = k == 1 ? 0.0 : p.levelScatterDb * std::sqrt(6.0) * bridge.triangular();
        const double liftDb = k <= 2 ? 0.0 : draw;
        const double a = shape * finger * top * bodyGain(f) * fromDb(liftDb);
        partialAmp.push_back(std::fabs(a));
        // Losses scatter from partial to partial through the bridge and body
        // coupling, the same on every pluck of the string; high up the
        // string's own friction and the air take over, which are smooth in
        // frequency. The first partial sets the note's decay as built.
        const double spread = p.decaySpread / (1 + (f / 4500) * (f / 4500));
        const double scatter = k == 1 ? 1.0 : std::exp(spread * losses.bipolar());
        const double hold = p.sunkHold / (1 + std::pow(f / 1500, 4));
        const double drain = p.liftDrain / (1 + std::pow(f / 3000, 4));
        const double t60 = fromDb(-hold * std::min(liftDb, 0.0) - drain * std::max(liftDb, 0.0))
                           / (1 / (smoothT60(p, f1, f) * scatter) + (k == 1 ? 0.0 : bodyLoss(f) / kLn1000));
        comps.push_back({f, a, 0.0, kLn1000 / t60});
        // The other polarisation: the bridge supports the string unevenly, so
        // it rings a little apart in frequency (the more so the higher the
        // partial) and dies at its own rate. Both start from the same pluck,
        // in phase: the partial's level beats, dipping where they oppose.
        const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
        double detune = k == 1 ? 0.06 : p.detuneHz * std::pow(f / 1000, 0.7) * (0.5 + rng.uniform());
        double level = p.polBLevel * (0.5 + 0.9 * rng.uniform());
        const double decayB = p.polBDecay * (0.75 + 0.5 * rng.uniform());
        // Near a body mode the partial trades energy with the top: two
        // coupled modes of nearly equal share, split by the coupling, so the
        // partial sinks almost to nothing and comes back.
        if (k > 1) {
            double near = 0;
            for (const BodyMode& m : body) near = std::max(near, std::norm(bandPassResponse(m, f)));
            level = std::max(level, p.bodyTrade * near);
            detune *= 1 + 1.5 * near * p.bodyTrade;
        }
        comps.push_back({f + sign * detune, a * level, 0.3 * rng.bipolar(), kLn1000 / (t60 * decayB)});
    }

    // Other open strings ring along where their partials meet this note's.
    // Gayageum-like open tuning around the note: fourths, fifths, octave.
    for (int interval : {-12, -7, -5, 5, 7}) {
        const double fs = f1 * std::pow(2.0, (interval + 0.04 * rng.bipolar()) / 12.0);
        for (int j = 1; j <= 12; ++j) {
            const double f = partialFrequency(fs, j, p.inharmonicity);
            if (f > kTopHz) break;
            const int k = static_cast<int>(std::lround(f / f1));
            if (k < 1 || k > static_cast<int>(partialAmp.size())) continue;
            const double fk = partialFrequency(f1, k, p.inharmonicity);
            if (std::fabs(f - fk) > 0.012 * fk) continue;
            const double t60 = 1.2 * smoothT60(p, fs, f);
            comps.push_back({f, p.sympathetic * partialAmp[k - 1], 2 * kPi * rng.uniform(), kLn1000 / t60, 0.12});
        }
    }

    // A hard pluck stretches the string: it starts a little sharp. Rather than
    // bending each oscillator, the whole string runs on a warped clock.
    std::vector<double> clock(length);
    {
        const double k = p.settleCents * std::log(2.0) / 1200 * p.settleTauS;
        for (std::size_t n = 0; n < length; ++n) {
            const double t = static_cast<double>(n) / kSampleRate;
            clock[n] = t + k * (1 - std::exp(-t / p.settleTauS));
        }
    }

    std::vector<double> string(length, 0.0);
    for (const Component& c : comps) {
        if (c.amp == 0) continue;
        const double w = 2 * kPi * c.freq;
        // Beyond -130 dB of where it starts, a component is not worth computing.
        const std::size_t end = std::min(length, static_cast<std::size_t>(15.0 / c.decay * kSampleRate) + 1);
        for (std::size_t n = 0; n < end; ++n) {
            const double t = static_cast<double>(n) / kSampleRate;
            double env = c.amp * std::exp(-c.decay * t);
            if (c.riseS > 0) env *= 1 - std::exp(-t / c.riseS);
            string[n] += env * std::cos(w * clock[n] + c.phase);
        }
    }
    // The flesh leaves the string over a few ms.
    const std::size_t attack = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(p.attackMs * kSampleRate / 1000)));
    for (std::size_t n = 0; n < std::min(attack, length); ++n)
        string[n] *= 0.5 * (1 - std::cos(kPi * static_cast<double>(n) / static_cast<double>(attack)));
    double stringPeak = 0;
    for (double v : string) stringPeak = std::max(stringPeak, std::fabs(v));

    // Slip noise: skin and silk rubbing as the string leaves the finger.
    const std::size_t burst = std::min(length, static_cast<std::size_t>(0.25 * kSampleRate));
    std::vector<double> noise(burst, 0.0);
    {
        Biquad hp = Biquad::highPass(500, 0.707), lp1 = Biquad::lowPass(p.noiseCutoffHz, 0.707),
               lp2 = Biquad::lowPass(p.noiseCutoffHz, 0.707), lp3 = Biquad::lowPass(p.noiseCutoffHz * 1.2, 0.6);
        // The string leaving the nail or flesh: a click well under a
        // millisecond, broadband, softer from a gentle pluck. The treble
        // after it lives in the partials, not in noise.
        const double hiss = p.clickLevel * std::pow(p.noiseCutoffHz / 3000, 2);
        Biquad hiss1 = Biquad::highPass(1500, 0.707), hiss2 = Biquad::lowPass(16000, 0.707);
        double peak = 0;
        for (std::size_t n = 0; n < burst; ++n) {
            const double t = static_cast<double>(n) / kSampleRate;
            const double env = (1 - std::exp(-t / 0.0006)) * std::exp(-t * 1000 / p.noiseMs);
            const double hissEnv = (1 - std::exp(-t / 0.0001)) * std::exp(-t * 1000 / p.hissMs);
            noise[n] = lp3.process(lp2.process(lp1.process(hp.process(env * rng.bipolar()))))
                       + hiss * hiss2.process(hiss1.process(hissEnv * rng.bipolar()));
            peak = std::max(peak, std::fabs(noise[n]));
        }
        for (double& v : noise) v *= p.noiseLevel * stringPeak / peak;
    }

    // The finger's push and the string's release reach the top through the
    // bridge: a short force pulse (with some of the slip noise) rings the body.
    const std::size_t knockLen = std::min(length, static_cast<std::size_t>(0.6 * kSampleRate));
    std::vector<double> knock(knockLen, 0.0);
    {
        const double pulse = std::max(4.0, 1.6e-3 * kSampleRate);
        std::vector<Biquad> modes;
        for (const BodyMode& m : body) modes.push_back(Biquad::bandPass(m.f, m.q));
        double peak = 0;
        for (std::size_t n = 0; n < knockLen; ++n) {
            const double x = n <= pulse ? 1 - std::cos(2 * kPi * static_cast<double>(n) / pulse) : 0.0;
            const double in = x + (n < burst ? 0.3 * noise[n] / (stringPeak + 1e-30) : 0.0);
            double y = 0;
            for (std::size_t m = 0; m < modes.size(); ++m) y += body[m].g * modes[m].process(in);
            knock[n] = y;
            peak = std::max(peak, std::fabs(y));
        }
        for (double& v : knock) v *= p.knockLevel * stringPeak / peak;
    }

    const std::vector<double> floor = rustle(p, string, body);

    // Room and microphone: no rumble, and the air softens the very top.
    Biquad dcBlock = Biquad::highPass(30, 0.707), air1 = Biquad::lowPass(p.airHz, 0.54), air2 = Biquad::lowPass(p.airHz, 1.31);
    for (std::size_t n = 0; n < length; ++n) {
        double y = string[n] + floor[n];
        if (n < burst) y += noise[n];
        if (n < knockLen) y += knock[n];
        out[kLeadSamples + n] = air2.process(air1.process(dcBlock.process(y)));
    }
    return out;
}

}  // namespace qm

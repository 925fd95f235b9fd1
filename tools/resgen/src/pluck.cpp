#include "pluck.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp.h"

namespace qm {
namespace {

// Third-order Lagrange fractional delay. Kept in the range [1, 2) of its
// four taps where its phase is most linear; being an FIR it can glide
// smoothly when the pitch settles, unlike an allpass with state.
struct Lagrange {
    int base = 0;          // integer delay of tap 0
    double h[4] = {0, 1, 0, 0};

    void set(double delay) {
        base = static_cast<int>(std::floor(delay)) - 1;
        const double m = delay - base;  // in [1, 2)
        h[0] = -(m - 1) * (m - 2) * (m - 3) / 6;
        h[1] = m * (m - 2) * (m - 3) / 2;
        h[2] = -m * (m - 1) * (m - 3) / 2;
        h[3] = m * (m - 1) * (m - 2) / 6;
    }

    double phaseDelay(double w, double delay) const {
        std::complex<double> sum = 0;
        for (int k = 0; k < 4; ++k) sum += h[k] * std::polar(1.0, -w * (base + k));
        // Remove the nominal delay first so arg() stays on its principal branch.
        const std::complex<double> rel = sum * std::polar(1.0, w * delay);
        return delay - std::arg(rel) / w;
    }
};

double onePolePhaseDelay(double w, double pole) {
    return std::atan2(pole * std::sin(w), 1 - pole * std::cos(w)) / w;
}

// One-pole loss filter g(1-p)/(1 - p z^-1) matching two decay times.
struct LossFilter {
    double b0 = 1, pole = 0, state = 0;

    static LossFilter design(double f0, double t60Fund, double t60High, double fHigh) {
        const double w0 = 2 * kPi * f0 / kSampleRate, wh = 2 * kPi * fHigh / kSampleRate;
        const double l0 = std::pow(10.0, -3.0 / (f0 * t60Fund));
        const double lh = std::pow(10.0, -3.0 / (f0 * t60High));
        const double r = (lh / l0) * (lh / l0);
        // (r-1)p^2 + 2(cos w0 - r cos wh)p + (r-1) = 0; the roots are reciprocal.
        const double a = r - 1, b = 2 * (std::cos(w0) - r * std::cos(wh));
        double p = (-b + std::sqrt(b * b - 4 * a * a)) / (2 * a);
        if (std::fabs(p) > 1) p = 1 / p;
        const double mag0 = (1 - p) / std::abs(std::complex<double>(1, 0) - p * std::polar(1.0, -w0));
        LossFilter f;
        f.pole = p;
        f.b0 = l0 / mag0 * (1 - p);
        return f;
    }
    double process(double x) { return state = b0 * x + pole * state; }
};

class StringLoop {
public:
    StringLoop(double f0, double t60Fund, double t60High) : f0_(f0) {
        loss_ = LossFilter::design(f0, t60Fund, t60High, 3000.0);
        buf_.assign(kSize, 0.0);
        retune(0.0);
    }

    void retune(double cents) {
        if (cents == cents_) return;
        cents_ = cents;
        const double f = f0_ * std::pow(2.0, cents / 1200.0);
        frac_.set(tunedLoopDelay(f, loss_.pole));
    }

    double tick(double in) {
        double read = 0;
        for (int k = 0; k < 4; ++k) read += frac_.h[k] * buf_[(n_ - frac_.base - k) & kMask];
        const double v = in + loss_.process(read);
        buf_[n_ & kMask] = v;
        ++n_;
        return v;
    }

private:
    static constexpr int kSize = 4096, kMask = kSize - 1;
    double f0_;
    double cents_ = -1e9;
    LossFilter loss_;
    Lagrange frac_;
    std::vector<double> buf_;
    long n_ = 0;
};

// The finger: a broad raised-cosine push from the flesh, plus a narrow
// "snap" as the string slips off, with a little friction noise on top. Both
// pulses carry unit area so the mix changes the tone, not the strength.
std::vector<double> fingerExcitation(const PluckParams& p, Rng& rng, std::size_t length) {
    std::vector<double> e(length, 0.0);
    auto addPulse = [&](double ms, double weight) {
        const int width = std::max(2, static_cast<int>(std::lround(ms * kSampleRate / 1000)));
        for (int i = 0; i <= width && i < static_cast<int>(length); ++i)
            e[i] += weight * (1 - std::cos(2 * kPi * i / width)) / width;
    };
    addPulse(p.pulseMs, 1 - p.snapLevel);
    addPulse(p.snapMs, p.snapLevel);
    for (double& x : e) x *= 20 * (1 + p.fingerNoise * rng.bipolar());
    // Flesh is a soft low-pass: the softer the pluck the darker.
    const double c = std::exp(-2 * kPi * p.exciteCutoffHz / kSampleRate);
    double s = 0;
    for (double& x : e) x = s = (1 - c) * x + c * s;
    return e;
}

}  // namespace

double tunedLoopDelay(double freqHz, double lpPole) {
    const double w = 2 * kPi * freqHz / kSampleRate;
    const double target = kSampleRate / freqHz - onePolePhaseDelay(w, lpPole);
    double delay = target;
    Lagrange l;
    for (int it = 0; it < 8; ++it) {
        l.set(delay);
        delay += target - l.phaseDelay(w, delay);
    }
    return delay;
}

std::vector<double> renderPluck(const PluckParams& p, double maxSeconds) {
    Rng rng(p.seed);
    const std::size_t total = static_cast<std::size_t>(maxSeconds * kSampleRate);
    const double f0 = midiToHz(p.rootNote);
    const double period = kSampleRate / f0;

    const std::vector<double> finger = fingerExcitation(p, rng, 2048);

    // Comb for the pluck point: the half of the wave that sets off toward
    // the nearer end comes back inverted beta of a period later.
    auto combed = [&](double beta) {
        std::vector<double> e(finger.size() + 512, 0.0);
        const int lag = std::max(1, static_cast<int>(std::lround(beta * period)));
        for (std::size_t i = 0; i < finger.size(); ++i) {
            e[i] += finger[i];
            e[i + lag] -= finger[i];
        }
        return e;
    };
    const std::vector<double> exA = combed(p.pluckPos), exB = combed(p.pluckPos * 1.07);

    StringLoop polA(f0, p.t60Fund, p.t60High);
    StringLoop polB(f0 * std::pow(2.0, p.detuneCents / 1200.0), p.t60Fund * p.polBDecay, p.t60High * p.polBDecay);

    // Body: a low air/plate mode plus a few wood modes.
    struct Mode { double f, q, g; };
    const Mode modes[] = {{92, 9, 0.45}, {238, 11, 0.22}, {410, 12, 0.28}, {585, 10, 0.18}, {1180, 8, 0.10}};
    std::vector<Biquad> bodyS, bodyK;
    for (const Mode& m : modes) {
        bodyS.push_back(Biquad::bandPass(m.f, m.q));
        bodyK.push_back(Biquad::bandPass(m.f, m.q));
    }
    Biquad dcBlock = Biquad::highPass(38, 0.707);
    Biquad air = Biquad::lowPass(7000, 0.6);

    // The thump is soft flesh on wood: keep it low.
    const double knockPole = std::exp(-2 * kPi * 900 / kSampleRate);
    double knockLp = 0;

    std::vector<double> out(total, 0.0);
    const int attack = std::max(1, static_cast<int>(std::lround(p.attackMs * kSampleRate / 1000)));
    for (std::size_t n = kLeadSamples; n < total; ++n) {
        const std::size_t t = n - kLeadSamples;
        const double sec = static_cast<double>(t) / kSampleRate;
        if (p.settleCents != 0) {
            const double c = p.settleCents * std::exp(-sec / p.settleTauS);
            polA.retune(c);
            polB.retune(c);
        }
        const double inA = t < exA.size() ? exA[t] : 0.0;
        const double inB = t < exB.size() ? exB[t] : 0.0;
        const double s = polA.tick(inA) + p.polBLevel * polB.tick(inB);

        // Finger thump: decaying noise that only the body modes let through.
        double knock = 0;
        if (t < 4096) {
            const double env = (1 - std::exp(-sec / 0.0008)) * std::exp(-sec / 0.008);
            knockLp = (1 - knockPole) * p.knockLevel * env * rng.bipolar() + knockPole * knockLp;
            knock = knockLp;
        }
        double y = s;
        for (std::size_t k = 0; k < bodyS.size(); ++k)
            y += p.bodyLevel * modes[k].g * bodyS[k].process(s) + modes[k].g * 4 * bodyK[k].process(knock);

        y = air.process(dcBlock.process(y));
        // The flesh leaves the string over a few ms, so the note swells in
        // instead of clicking on.
        if (t < static_cast<std::size_t>(attack)) y *= 0.5 * (1 - std::cos(kPi * t / attack));
        out[n] = y;
    }
    return out;
}

}  // namespace qm

#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "dsp.h"

namespace qm {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t at(double seconds) { return static_cast<std::size_t>(std::max(0.0, seconds) * kSampleRate); }

// Hann-windowed, zero-padded magnitude spectrum of x[start, start+len).
std::vector<double> magnitudes(const std::vector<double>& x, std::size_t start, std::size_t len, std::size_t nfft) {
    std::vector<std::complex<double>> buf(nfft, 0.0);
    for (std::size_t i = 0; i < len && start + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(len));
        buf[i] = x[start + i] * w;
    }
    fft(buf);
    std::vector<double> m(nfft / 2);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = std::abs(buf[k]);
    return m;
}

// Welch power spectrum over x[start, start+len).
std::vector<double> welch(const std::vector<double>& x, std::size_t start, std::size_t len, std::size_t frame) {
    std::vector<double> p(frame / 2, 0.0);
    const std::size_t end = std::min(x.size(), start + len);
    for (std::size_t s = start; s + frame <= end; s += frame / 2) {
        const std::vector<double> m = magnitudes(x, s, frame, frame);
        for (std::size_t k = 0; k < p.size(); ++k) p[k] += m[k] * m[k];
    }
    return p;
}

double binHz(std::size_t nfft) { return kSampleRate / static_cast<double>(nfft); }

// Strongest peak between lo and hi Hz, refined by a parabola through the log
// magnitudes (exact for a Gaussian, close for the Hann main lobe with padding).
double peakFrequency(const std::vector<double>& mag, std::size_t nfft, double lo, double hi, double* level = nullptr) {
    const std::size_t a = static_cast<std::size_t>(lo / binHz(nfft)), b = static_cast<std::size_t>(hi / binHz(nfft)) + 1;
    std::size_t best = a;
    for (std::size_t k = a; k <= b && k + 1 < mag.size(); ++k)
        if (mag[k] > mag[best]) best = k;
    if (level) *level = mag[best];
    if (best == 0 || best + 1 >= mag.size() || mag[best] <= 0) return kNaN;
    const double l = std::log(mag[best - 1] + 1e-300), c = std::log(mag[best]), r = std::log(mag[best + 1] + 1e-300);
    const double den = l - 2 * c + r;
    const double delta = den != 0 ? 0.5 * (l - r) / den : 0.0;
    return (static_cast<double>(best) + delta) * binHz(nfft);
}

// Decay time from Schroeder's backward integral of per-block energies,
// fitted over -5..-25 dB. When the last tenth of the note is flat it is taken
// as the noise floor (dither, hiss): it is subtracted and the integral stops
// where the band comes within 10 dB of it; otherwise a faint band would read
// as one that hardly decays.
double schroederT60(const std::vector<double>& blocks, double blockSeconds) {
    const std::size_t fadeBlocks = static_cast<std::size_t>(0.05 / blockSeconds) + 1;
    if (blocks.size() < fadeBlocks + 20) return kNaN;
    const std::size_t tailEnd = blocks.size() - fadeBlocks;
    const std::size_t tailLen = std::max<std::size_t>(5, tailEnd / 10);
    double early = 0, late = 0;
    for (std::size_t i = tailEnd - tailLen; i < tailEnd; ++i) (i < tailEnd - tailLen / 2 ? early : late) += blocks[i];
    early /= static_cast<double>(tailLen - tailLen / 2);
    late /= static_cast<double>(tailLen / 2);
    // Only a flat tail is a floor; one still falling is the decay itself.
    const double floor = early < 2 * late ? 0.5 * (early + late) : 0.0;

    std::size_t stop = 0;
    while (stop < tailEnd && blocks[stop] > 10 * floor) ++stop;
    std::vector<double> edc(stop);
    double acc = 0;
    for (std::size_t i = stop; i-- > 0;) {
        acc += std::max(blocks[i] - floor, 0.0);
        edc[i] = acc;
    }
    if (acc <= 0) return kNaN;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    bool reached = false;
    for (std::size_t i = 0; i < edc.size(); ++i) {
        const double db = 10 * std::log10(edc[i] / acc + 1e-300);
        if (db > -5) continue;
        if (db < -25) {
            reached = true;
            break;
        }
        const double t = static_cast<double>(i) * blockSeconds;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        n += 1;
    }
    if (!reached || n < 5) return kNaN;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return slope < 0 ? -60 / slope : kNaN;
}

// Mean-square energy of y[from..] in blocks of `block` samples.
std::vector<double> blockEnergy(const std::vector<double>& y, std::size_t from, std::size_t block) {
    std::vector<double> e;
    for (std::size_t s = from; s + block <= y.size(); s += block) {
        double sum = 0;
        for (std::size_t i = s; i < s + block; ++i) sum += y[i] * y[i];
        e.push_back(sum / static_cast<double>(block));
    }
    return e;
}

// Energy above fLow from short-time spectra: a filter skirt would let the
// long-lived low partials leak in and dominate the late part of the curve.
double highBandT60(const std::vector<double>& x, std::size_t from, double fLow) {
    const std::size_t frame = 2048, hop = 256;
    std::vector<double> energy;
    for (std::size_t s = from; s + frame <= x.size(); s += hop) {
        const std::vector<double> m = magnitudes(x, s, frame, frame);
        double e = 0;
        for (std::size_t k = static_cast<std::size_t>(fLow / binHz(frame)) + 1; k < m.size(); ++k) e += m[k] * m[k];
        energy.push_back(e);
    }
    return schroederT60(energy, static_cast<double>(hop) / kSampleRate);
}

std::vector<double> filtered(const std::vector<double>& x, std::vector<Biquad> chain) {
    std::vector<double> y(x);
    for (Biquad& b : chain)
        for (double& v : y) v = b.process(v);
    return y;
}

double spectralCentroid(const std::vector<double>& x, std::size_t start, std::size_t len) {
    const std::size_t frame = 1024;
    const std::vector<double> p = welch(x, start, len, frame);
    double num = 0, den = 0;
    for (std::size_t k = 1; k < p.size(); ++k) {
        const double f = static_cast<double>(k) * binHz(frame);
        if (f < 20) continue;
        num += f * p[k];
        den += p[k];
    }
    return den > 0 ? num / den : kNaN;
}

// RMS over one period of the root, trailing, so the waveform's own ripple
// does not pass for the attack.
std::vector<double> periodEnvelope(const std::vector<double>& x, double rootHz) {
    const std::size_t period = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kSampleRate / rootHz)));
    std::vector<double> env(x.size());
    double acc = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        acc += x[i] * x[i];
        if (i >= period) acc -= x[i - period] * x[i - period];
        env[i] = std::sqrt(std::max(acc, 0.0) / static_cast<double>(period));
    }
    return env;
}


// Magnitude spectrum of x[start, start+len) under an arbitrary window.
template <typename Window>
std::vector<double> windowedMagnitudes(const std::vector<double>& x, std::size_t start, std::size_t len, std::size_t nfft,
                                       Window window) {
    std::vector<std::complex<double>> buf(nfft, 0.0);
    for (std::size_t i = 0; i < len && i < nfft && start + i < x.size(); ++i) buf[i] = x[start + i] * window(i, len);
    fft(buf);
    std::vector<double> m(nfft / 2);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = std::abs(buf[k]);
    return m;
}

double inharmonicFrequency(double f1, int k, double b) {
    return k * f1 * std::sqrt((1 + b * k * k) / (1 + b));
}

struct LineFit {
    double slope = kNaN, intercept = kNaN, residualStd = kNaN;
};

LineFit fitLine(const std::vector<double>& t, const std::vector<double>& y, std::size_t minPoints = 5) {
    LineFit r;
    const double n = static_cast<double>(t.size());
    if (t.size() < minPoints) return r;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        sx += t[i];
        sy += y[i];
        sxx += t[i] * t[i];
        sxy += t[i] * y[i];
    }
    const double den = n * sxx - sx * sx;
    if (den <= 0) return r;
    r.slope = (n * sxy - sx * sy) / den;
    const double icpt = (sy - r.slope * sx) / n;
    r.intercept = icpt;
    double ss = 0;
    for (std::size_t i = 0; i < t.size(); ++i) ss += (y[i] - icpt - r.slope * t[i]) * (y[i] - icpt - r.slope * t[i]);
    r.residualStd = std::sqrt(ss / n);
    return r;
}

// Partial frequencies and levels over 0.1-0.6 s, with the stiffness B fitted
// to them: (f_k / k)^2 = f0^2 + f0^2 B k^2 is a line in k^2. Each partial is
// looked for where the fit so far puts it, so a stiff string is followed up.
struct PartialFit {
    double f1 = kNaN, b = kNaN;
    int strong = 0;
};

PartialFit fitPartials(const std::vector<double>& x, std::size_t onset, double f1Guess) {
    PartialFit r;
    const std::size_t start = onset + at(0.1);
    if (start + at(0.25) > x.size()) return r;
    const std::size_t len = std::min(at(0.5), x.size() - start), nfft = 131072;
    const std::vector<double> mag = magnitudes(x, start, len, nfft);
    struct Peak {
        int k;
        double f, level;
    };
    std::vector<Peak> peaks;
    double f1 = f1Guess, b = 0, strongest = 0;
    auto refit = [&]() {
        double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
        for (const Peak& p : peaks) {
            if (p.level < strongest * fromDb(-40)) continue;
            const double xx = static_cast<double>(p.k) * p.k, yy = (p.f / p.k) * (p.f / p.k);
            sx += xx;
            sy += yy;
            sxx += xx * xx;
            sxy += xx * yy;
            n += 1;
        }
        if (n < 4) return false;
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), icpt = (sy - slope * sx) / n;
        if (!(icpt > 0)) return false;
        b = slope / icpt;
        f1 = std::sqrt(icpt * (1 + b));
        return true;
    };
    for (int k = 1; k <= 30; ++k) {
        const double expect = inharmonicFrequency(f1, k, b);
        if (expect > 9000) break;
        double level = 0;
        const double f = peakFrequency(mag, nfft, expect - 0.2 * f1Guess, expect + 0.2 * f1Guess, &level);
        if (std::isnan(f)) continue;
        peaks.push_back({k, f, level});
        strongest = std::max(strongest, level);
        if (k >= 4) refit();
    }
    if (!refit()) return r;
    r.f1 = f1;
    r.b = b;
    for (const Peak& p : peaks)
        if (p.level >= strongest * 0.1) ++r.strong;
    return r;
}

// Partials 1-8 in 46 ms frames every 10 ms from 0.05 s after the onset until
// `until` s: the slope of a line through each one's peak level, dB/s, and
// the spread around it. A partial is followed until it sinks 50 dB below
// its start, so the noise floor does not flatten its line.
void trackPartials(const std::vector<double>& x, std::size_t t10, double f1, double b, double until, double* slope,
                   double* wobble) {
    const std::size_t frame = 2048, nfft = 8192, hop = 441;
    const std::size_t first = t10 + at(0.05), last = std::min(x.size(), t10 + at(until));
    std::vector<std::vector<double>> levels(8);
    std::vector<double> times;
    for (std::size_t s = first; s + frame <= last; s += hop) {
        const std::vector<double> m = magnitudes(x, s, frame, nfft);
        times.push_back(static_cast<double>(s + frame / 2 - t10) / kSampleRate);
        for (int k = 1; k <= 8; ++k) {
            const double expect = inharmonicFrequency(f1, k, b);
            double level = 0;
            peakFrequency(m, nfft, expect - 0.3 * f1, expect + 0.3 * f1, &level);
            levels[k - 1].push_back(dbOf(level + 1e-12));
        }
    }
    if (times.empty() || times.back() - times.front() < std::min(0.3, until - 0.12)) return;
    for (int k = 0; k < 8; ++k) {
        std::vector<double> t, y;
        for (std::size_t i = 0; i < times.size() && levels[k][i] > levels[k][0] - 50; ++i) {
            t.push_back(times[i]);
            y.push_back(levels[k][i]);
        }
        if (t.size() < 10) continue;
        const LineFit l = fitLine(t, y);
        slope[k] = l.slope;
        wobble[k] = l.residualStd;
    }
}

// Partials 1-6 over 0.05-0.35 s, tracked as trackPartials does: how far
// each one's level strays from its own straight line. Two polarisations a
// little apart in frequency, or a partial trading energy with a body mode,
// make it beat and dip; a single damped sinusoid stays on the line.
void lifeFigures(NoteFigures& f, const std::vector<double>& x, std::size_t t10, double f1, double b) {
    f.lifeRmsDb = f.lifeSwingDb = kNaN;
    f.lifeDips = 0;
    const std::size_t frame = 2048, nfft = 8192, hop = 441;
    const std::size_t first = t10 + at(0.05), last = std::min(x.size(), t10 + at(0.35));
    std::vector<std::vector<double>> levels(6);
    std::vector<double> times;
    for (std::size_t s = first; s + frame <= last; s += hop) {
        const std::vector<double> m = magnitudes(x, s, frame, nfft);
        times.push_back(static_cast<double>(s + frame / 2 - t10) / kSampleRate);
        for (int k = 1; k <= 6; ++k) {
            const double expect = inharmonicFrequency(f1, k, b);
            double level = 0;
            peakFrequency(m, nfft, expect - 0.3 * f1, expect + 0.3 * f1, &level);
            levels[static_cast<std::size_t>(k - 1)].push_back(dbOf(level + 1e-12));
        }
    }
    if (times.size() < 20) return;
    double ss = 0, count = 0, swing = 0;
    for (const std::vector<double>& y : levels) {
        const LineFit l = fitLine(times, y);
        std::vector<double> r(y.size());
        for (std::size_t i = 0; i < y.size(); ++i) r[i] = y[i] - l.intercept - l.slope * times[i];
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        std::size_t lowest = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            ss += r[i] * r[i];
            count += 1;
            hi = std::max(hi, r[i]);
            if (r[i] < lo) lo = r[i], lowest = i;
        }
        swing = std::max(swing, hi - lo);
        bool back = false;
        for (std::size_t i = lowest; i < r.size(); ++i) back = back || r[i] > -2;
        if (lo <= -6 && back) ++f.lifeDips;
    }
    f.lifeRmsDb = std::sqrt(ss / count);
    f.lifeSwingDb = swing;
}

// The first instants of the pluck, from the first sample within 40 dB of the
// peak. A string's high harmonics arrive as a pulse once a period: frames
// span two periods (at least 2 ms), so the gaps between pulses are not read
// as the treble dying.
void onsetFigures(NoteFigures& f, const std::vector<double>& x, double peak, double rootHz) {
    f.clickHfDb = f.hfFallMs = f.top2to30Db = kNaN;
    std::size_t start = 0;
    while (start < x.size() && std::fabs(x[start]) < 0.01 * peak) ++start;
    if (start + at(0.25) > x.size()) return;
    auto bandEnergy = [&](std::size_t from, std::size_t len, double lo, double hi, double* total) {
        const std::size_t nfft = std::max<std::size_t>(1024, nextPow2(len));
        const std::vector<double> m = magnitudes(x, from, len, nfft);
        double e = 0, all = 0;
        for (std::size_t i = 1; i < m.size(); ++i) {
            const double fi = static_cast<double>(i) * binHz(nfft);
            if (fi < 20) continue;
            all += m[i] * m[i];
            if (fi >= lo && fi < hi) e += m[i] * m[i];
        }
        if (total) *total = all;
        return e;
    };
    double all = 0;
    const double hf = bandEnergy(start, at(0.003), 5000, 22050, &all);
    f.clickHfDb = all > 0 ? 10 * std::log10(hf / all + 1e-300) : kNaN;

    const std::size_t frame = std::max(at(0.002), static_cast<std::size_t>(2 * kSampleRate / rootHz));
    std::vector<double> env;
    for (std::size_t s = start; s + frame <= start + at(0.25); s += at(0.0005))
        env.push_back(bandEnergy(s, frame, 5000, 20000, nullptr));
    const std::size_t top = static_cast<std::size_t>(std::max_element(env.begin(), env.end()) - env.begin());
    for (std::size_t i = top; i < env.size(); ++i)
        if (env[i] <= env[top] * 0.01) {
            // Time to the frame's centre.
            f.hfFallMs = 0.5 * static_cast<double>(i) + 500.0 * static_cast<double>(frame) / kSampleRate;
            break;
        }
    if (std::isnan(f.hfFallMs)) f.hfFallMs = 250;

    const std::size_t window = std::max(at(0.004), frame);
    const double early = bandEnergy(start, window, 8000, 12000, nullptr);
    const double later = bandEnergy(start + at(0.03) - window / 2, window, 8000, 12000, nullptr);
    f.top2to30Db = later > 0 ? 10 * std::log10(early / later) : kNaN;
}

// Octave-band decay: band energy from short-time spectra, Schroeder-integrated.
double octaveT60(const std::vector<double>& x, std::size_t from, double centreHz) {
    const std::size_t frame = 2048, hop = 256;
    const double lo = centreHz / std::sqrt(2.0), hi = centreHz * std::sqrt(2.0);
    std::vector<double> energy;
    for (std::size_t s = from; s + frame <= x.size(); s += hop) {
        const std::vector<double> m = magnitudes(x, s, frame, frame);
        double e = 0;
        for (std::size_t k = 1; k < m.size(); ++k) {
            const double fk = static_cast<double>(k) * binHz(frame);
            if (fk >= lo && fk < hi) e += m[k] * m[k];
        }
        energy.push_back(e);
    }
    return schroederT60(energy, static_cast<double>(hop) / kSampleRate);
}

// The figures that tell a recorded pluck from a clean synthetic one.
void recordedFigures(NoteFigures& f, const std::vector<double>& x, std::size_t t10, double f0) {
    const std::size_t n = x.size();
    const PartialFit pf = fitPartials(x, t10, f0);
    f.inharmonicity = pf.b;
    f.strongPartials = pf.strong;
    const double f1 = std::isnan(pf.f1) ? f0 : pf.f1, b = std::isnan(pf.b) ? 0.0 : std::max(0.0, pf.b);

    // Non-periodic share, 5-50 ms: what lies outside a band of +-0.2 f1
    // around each partial's peak (looked for within 0.1 f1 of where the
    // fitted string puts it) is noise, knock or anything else unpitched.
    f.noiseDb = f.noiseCentroidHz = kNaN;
    if (t10 + at(0.05) <= n) {
        const std::size_t nfft = 8192;
        const std::vector<double> m = magnitudes(x, t10 + at(0.005), at(0.045), nfft);
        std::vector<bool> periodic(m.size(), false);
        for (int k = 1;; ++k) {
            const double expect = inharmonicFrequency(f1, k, b);
            if (expect + 0.3 * f1 >= kSampleRate / 2) break;
            const double fp = peakFrequency(m, nfft, expect - 0.1 * f1, expect + 0.1 * f1);
            const double c = std::isnan(fp) ? expect : fp;
            // A test tone's f1 can put the band's low edge below 0 Hz.
            const double lowBin = std::max(0.0, (c - 0.2 * f1) / binHz(nfft));
            for (std::size_t i = static_cast<std::size_t>(lowBin) + 1;
                 i < m.size() && static_cast<double>(i) * binHz(nfft) <= c + 0.2 * f1; ++i)
                periodic[i] = true;
        }
        double all = 0, off = 0, offMoment = 0;
        for (std::size_t i = 1; i < m.size(); ++i) {
            const double fi = static_cast<double>(i) * binHz(nfft);
            if (fi < 20) continue;
            all += m[i] * m[i];
            if (periodic[i]) continue;
            off += m[i] * m[i];
            offMoment += fi * m[i] * m[i];
        }
        f.noiseDb = all > 0 ? 10 * std::log10(off / all + 1e-300) : kNaN;
        f.noiseCentroidHz = off > 0 ? offMoment / off : kNaN;
    }
    f.topNoisePct = kNaN;
    if (t10 + at(0.045) <= n) {
        const std::size_t nfft = 8192;
        const std::vector<double> m = magnitudes(x, t10 + at(0.005), at(0.04), nfft);
        std::vector<bool> periodic(m.size(), false);
        for (int k = 1;; ++k) {
            const double expect = inharmonicFrequency(f1, k, b);
            if (expect + 0.3 * f1 >= kSampleRate / 2) break;
            const double fp = peakFrequency(m, nfft, expect - 0.1 * f1, expect + 0.1 * f1);
            const double c = std::isnan(fp) ? expect : fp;
            // A test tone's f1 can put the band's low edge below 0 Hz.
            const double lowBin = std::max(0.0, (c - 0.2 * f1) / binHz(nfft));
            for (std::size_t i = static_cast<std::size_t>(lowBin) + 1;
                 i < m.size() && static_cast<double>(i) * binHz(nfft) <= c + 0.2 * f1; ++i)
                periodic[i] = true;
        }
        double all = 0, off = 0;
        for (std::size_t i = 1; i < m.size(); ++i) {
            const double fi = static_cast<double>(i) * binHz(nfft);
            if (fi < 5000 || fi >= 12000) continue;
            all += m[i] * m[i];
            if (!periodic[i]) off += m[i] * m[i];
        }
        f.topNoisePct = all > 0 ? 100 * off / all : kNaN;
    }

    // Knock, first 100 ms, under a Hann window from 5 ms before the onset:
    // its slow rise keeps the onset's own spread of the partials (a fast
    // attack splashes them below f0) from passing for body energy, while a
    // knock ringing for a few tens of ms still counts.
    f.lowDb = kNaN;
    {
        const std::size_t start = t10 > at(0.005) ? t10 - at(0.005) : 0, len = at(0.105), nfft = 16384;
        if (start + len <= n) {
            const std::vector<double> m = magnitudes(x, start, len, nfft);
            double all = 0, low = 0;
            for (std::size_t i = 1; i < m.size(); ++i) {
                const double fi = static_cast<double>(i) * binHz(nfft);
                if (fi < 20) continue;
                all += m[i] * m[i];
                if (fi < 0.7 * f1) low += m[i] * m[i];
            }
            f.lowDb = all > 0 ? 10 * std::log10(low / all + 1e-300) : kNaN;
        }
    }

    // Treble decay over 0.03-0.35 s: a line through the dB energy above 2 kHz.
    f.t60HighEarly = kNaN;
    {
        const std::size_t frame = 1024, hop = 220;
        std::vector<double> t, db;
        for (std::size_t c = t10 + at(0.03); c <= t10 + at(0.35) && c + frame / 2 <= n; c += hop) {
            const std::vector<double> m = magnitudes(x, c - frame / 2, frame, frame);
            double e = 0;
            for (std::size_t i = static_cast<std::size_t>(2000 / binHz(frame)) + 1; i < m.size(); ++i) e += m[i] * m[i];
            t.push_back(static_cast<double>(c - t10) / kSampleRate);
            db.push_back(10 * std::log10(e + 1e-300));
        }
        if (!t.empty() && t.back() > 0.3) {
            const LineFit l = fitLine(t, db);
            f.t60HighEarly = l.slope < 0 ? -60 / l.slope : kNaN;
        }
    }

    // Partials 1-8 followed over 0.05-1.0 s (decay rate and wobble around
    // it), and over the first 0.35 s, where the decays are heard to cross.
    for (int k = 1; k <= 8; ++k) f.partialDecay[k - 1] = f.wobbleDb[k - 1] = f.earlyDecay[k - 1] = kNaN;
    trackPartials(x, t10, f1, b, 1.0, f.partialDecay, f.wobbleDb);
    double unused[8];
    trackPartials(x, t10, f1, b, 0.35, f.earlyDecay, unused);
    f.crossDbS = largestCrossing(f.earlyDecay, 8);

    // Partial levels, 50-150 ms: each one's departure from the line through
    // up to two neighbours on either side, RMS over the partials below
    // 6 kHz. The pluck point's notches and the body's resonances make a
    // real string's levels zigzag; a smooth roll-off reads near zero.
    // Levels are floored 60 dB below the strongest so that one vanished
    // partial does not decide the figure alone.
    f.zigzagDb = kNaN;
    if (t10 + at(0.15) <= n) {
        const std::size_t nfft = 65536;
        const std::vector<double> m = magnitudes(x, t10 + at(0.05), at(0.1), nfft);
        std::vector<double> level;
        for (int k = 1;; ++k) {
            const double expect = inharmonicFrequency(f1, k, b);
            if (expect >= 6000) break;
            double l = 0;
            peakFrequency(m, nfft, expect - 0.1 * f1, expect + 0.1 * f1, &l);
            level.push_back(l);
        }
        const double strongest = level.empty() ? 0.0 : *std::max_element(level.begin(), level.end());
        if (level.size() >= 5 && strongest > 0) {
            for (double& l : level) l = dbOf(std::max(l, strongest * fromDb(-60)));
            double ss = 0;
            const int count = static_cast<int>(level.size());
            for (int k = 0; k < count; ++k) {
                std::vector<double> t, y;
                for (int j = std::max(0, k - 2); j <= std::min(count - 1, k + 2); ++j)
                    if (j != k) {
                        t.push_back(j);
                        y.push_back(level[static_cast<std::size_t>(j)]);
                    }
                const LineFit l = fitLine(t, y, 2);
                const double d = level[static_cast<std::size_t>(k)] - (l.intercept + l.slope * k);
                ss += d * d;
            }
            f.zigzagDb = std::sqrt(ss / count);
        }
    }

    // Pluck-point notches among partials 2-16 at 50-150 ms: the deepest fall
    // below the mean of the two neighbours, in dB.
    f.notchDb = kNaN;
    if (t10 + at(0.15) <= n) {
        const std::size_t nfft = 65536;
        const std::vector<double> m = magnitudes(x, t10 + at(0.05), at(0.1), nfft);
        std::vector<double> level;
        for (int k = 1; k <= 17; ++k) {
            const double expect = inharmonicFrequency(f1, k, b);
            if (expect >= 12000) break;
            double l = 0;
            peakFrequency(m, nfft, expect - 0.1 * f1, expect + 0.1 * f1, &l);
            level.push_back(l);
        }
        const double strongest = level.empty() ? 0.0 : *std::max_element(level.begin(), level.end());
        if (level.size() >= 5 && strongest > 0) {
            for (double& l : level) l = dbOf(std::max(l, strongest * fromDb(-80)));
            double deepest = -HUGE_VAL;
            for (std::size_t k = 1; k + 1 < level.size(); ++k)
                deepest = std::max(deepest, 0.5 * (level[k - 1] + level[k + 1]) - level[k]);
            f.notchDb = deepest;
        }
    }
    lifeFigures(f, x, t10, f1, b);
    for (int i = 0; i < 3; ++i) f.bandT60[i] = octaveT60(x, t10, 500.0 * (1 << i));
}

// Treble figures, read off short windows as an ear hears the taper.
void trebleFigures(NoteFigures& f, const std::vector<double>& x, std::size_t t10) {
    f.treble30Db = bandShareDb(x, t10, 0.03, 5000, 8000);
    f.treble100Db = bandShareDb(x, t10, 0.1, 5000, 8000);
    const double fade = bandShareDb(x, t10, 0.03, 2000, 3000) - bandShareDb(x, t10, 0.3, 2000, 3000);
    f.upperMidFadeDb = fade;
    f.wallDb = kNaN;
    if (t10 + at(0.21) > x.size()) return;
    double worst = -HUGE_VAL;
    for (int ms = 30; ms <= 200; ms += 5)
        for (int k = 1; k < 7; ++k)
            worst = std::max(worst, bandShareDb(x, t10, ms / 1000.0, 1000.0 * k, 1000.0 * (k + 1))
                                        - bandShareDb(x, t10, ms / 1000.0, 1000.0 * (k + 1), 1000.0 * (k + 2)));
    f.wallDb = worst;
}

}  // namespace

double bandShareDb(const std::vector<double>& x, std::size_t onset, double seconds, double loHz, double hiHz) {
    const std::size_t len = at(0.02), centre = onset + at(seconds);
    if (centre < len / 2 || centre + len / 2 > x.size()) return kNaN;
    const std::size_t nfft = 4096;
    const std::vector<double> m = magnitudes(x, centre - len / 2, len, nfft);
    double all = 0, band = 0;
    for (std::size_t i = 1; i < m.size(); ++i) {
        const double fi = static_cast<double>(i) * binHz(nfft);
        if (fi < 20) continue;
        all += m[i] * m[i];
        if (fi >= loHz && fi < hiHz) band += m[i] * m[i];
    }
    return all > 0 ? 10 * std::log10(band / all + 1e-300) : kNaN;
}

double largestCrossing(const double* rates, int count) {
    double most = -HUGE_VAL;
    for (int k = 0; k < count; ++k) {
        if (std::isnan(rates[k])) return kNaN;
        for (int j = 0; j < k; ++j) most = std::max(most, rates[k] - rates[j]);
    }
    return most;
}

bool monotonic(const double* rates, int count) {
    bool up = true, down = true;
    for (int i = 1; i < count; ++i) {
        if (rates[i] < rates[i - 1]) up = false;
        if (rates[i] > rates[i - 1]) down = false;
    }
    return up || down;
}

NoteFigures analyseNote(const std::vector<double>& x, double rootHz) {
    NoteFigures f;
    const std::size_t n = x.size();
    f.durationS = static_cast<double>(n) / kSampleRate;
    if (n == 0) {
        f.peakDbfs = -std::numeric_limits<double>::infinity();
        f.fundamentalHz = f.t60Fund = f.t60High = f.centroidHz = kNaN;
        f.noiseDb = f.lowDb = f.t60HighEarly = f.inharmonicity = kNaN;
        f.treble30Db = f.treble100Db = f.wallDb = f.upperMidFadeDb = kNaN;
        for (int k = 0; k < 8; ++k) f.partialDecay[k] = f.wobbleDb[k] = f.earlyDecay[k] = kNaN;
        f.zigzagDb = f.crossDbS = f.noiseCentroidHz = kNaN;
        f.lifeRmsDb = f.lifeSwingDb = f.clickHfDb = f.hfFallMs = f.top2to30Db = f.topNoisePct = f.notchDb = kNaN;
        for (double& t : f.bandT60) t = kNaN;
        return f;
    }

    double peak = 0, sum = 0;
    for (double v : x) {
        peak = std::max(peak, std::fabs(v));
        sum += v;
        if (v >= 32767.0 / 32768 || v <= -1.0) ++f.clipped;
    }
    f.peakDbfs = dbOf(peak + 1e-12);
    f.dcOffset = sum / static_cast<double>(n);

    const std::size_t period = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kSampleRate / rootHz)));
    const std::vector<double> env = periodEnvelope(x, rootHz);
    const double envMax = *std::max_element(env.begin(), env.end());
    std::size_t t10 = 0, t90 = 0;
    while (t10 < n && env[t10] < 0.1 * envMax) ++t10;
    while (t90 < n && env[t90] < 0.9 * envMax) ++t90;
    f.onsetMs = 1000.0 * static_cast<double>(t10) / kSampleRate;
    f.riseMs = 1000.0 * static_cast<double>(t90 - t10) / kSampleRate;
    double pre = 0;
    // The guard leaves room for a soft finger's gradual start below the 10 % mark.
    const std::size_t guard = std::max(period, at(0.005));
    for (std::size_t i = 0; i + guard < t10; ++i) pre = std::max(pre, std::fabs(x[i]));
    f.preOnsetDb = pre > 0 ? dbOf(pre / peak) : -std::numeric_limits<double>::infinity();

    // Fundamental: frames of 8192 samples (186 ms) padded to 64k, hop 50 ms.
    const std::size_t frame = 8192, nfft = 65536, hop = at(0.05);
    const double lo = rootHz * std::pow(2.0, -1.0 / 12), hi = rootHz * std::pow(2.0, 1.0 / 12);
    std::vector<double> early, all;  // early: 0.3-1.5 s; all: 0.3 s until the partial fades
    double firstLevel = -1;
    for (std::size_t s = t10 + at(0.3); s + frame <= n; s += hop) {
        double level = 0;
        const double fr = peakFrequency(magnitudes(x, s, frame, nfft), nfft, lo, hi, &level);
        if (firstLevel < 0) firstLevel = level;
        if (level < firstLevel * fromDb(-40) || std::isnan(fr)) break;
        all.push_back(fr);
        if (s + frame <= t10 + at(1.5)) early.push_back(fr);
    }
    if (early.empty()) {
        f.fundamentalHz = f.centsOff = f.driftCents = kNaN;
    } else {
        std::vector<double> sorted(early);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t m = sorted.size();
        f.fundamentalHz = m % 2 ? sorted[m / 2] : 0.5 * (sorted[m / 2 - 1] + sorted[m / 2]);
        f.centsOff = centsBetween(f.fundamentalHz, rootHz);
        f.driftCents = 0;
        for (double fr : all) {
            const double c = centsBetween(fr, f.fundamentalHz);
            if (std::fabs(c) > std::fabs(f.driftCents)) f.driftCents = c;
        }
    }

    // Decay of the fundamental band and of everything above 2 kHz.
    const double fc = std::isnan(f.fundamentalHz) ? rootHz : f.fundamentalHz;
    f.t60Fund = schroederT60(blockEnergy(filtered(x, {Biquad::bandPass(fc, 6), Biquad::bandPass(fc, 6)}), t10, 441), 0.01);
    f.t60High = highBandT60(x, t10, 2000);

    f.centroidHz = spectralCentroid(x, t10, at(0.2));

    // High-frequency content against the strongest third-octave band, first second.
    {
        const std::size_t fftLen = 4096;
        const std::vector<double> p = welch(x, t10, at(1.0), fftLen);
        double strongest = 0, above = 0;
        for (int b = -14; b <= 13; ++b) {
            const double centre = 1000 * std::pow(2.0, b / 3.0);
            const double bl = centre * std::pow(2.0, -1.0 / 6), bh = centre * std::pow(2.0, 1.0 / 6);
            double e = 0;
            for (std::size_t k = 1; k < p.size(); ++k) {
                const double fk = static_cast<double>(k) * binHz(fftLen);
                if (fk >= bl && fk < bh) e += p[k];
            }
            strongest = std::max(strongest, e);
        }
        for (std::size_t k = 1; k < p.size(); ++k)
            if (static_cast<double>(k) * binHz(fftLen) >= 5000) above += p[k];
        f.hfDb = strongest > 0 ? 10 * std::log10(above / strongest + 1e-300) : kNaN;
    }

    {
        double tail = 0;
        for (std::size_t i = n > at(0.01) ? n - at(0.01) : 0; i < n; ++i) tail = std::max(tail, std::fabs(x[i]));
        f.tailDb = tail > 0 ? dbOf(tail / peak) : -std::numeric_limits<double>::infinity();
        f.lastSample = std::fabs(x[n - 1]) * 32768.0;
    }

    {
        const std::size_t end = std::min(n, t10 + at(0.5));
        double e = 0;
        for (std::size_t i = t10; i < end; ++i) e += x[i] * x[i];
        f.rms500Db = end > t10 ? 10 * std::log10(e / static_cast<double>(end - t10) + 1e-300) : kNaN;
    }

    recordedFigures(f, x, t10, std::isnan(f.fundamentalHz) ? rootHz : f.fundamentalHz);
    trebleFigures(f, x, t10);
    onsetFigures(f, x, peak, rootHz);
    return f;
}

namespace {
std::size_t onsetOf(const std::vector<double>& x, double rootHz) {
    const std::vector<double> env = periodEnvelope(x, rootHz);
    const double envMax = *std::max_element(env.begin(), env.end());
    std::size_t t10 = 0;
    while (t10 < x.size() && env[t10] < 0.1 * envMax) ++t10;
    return t10;
}
}  // namespace

double earlyCentroid(const std::vector<double>& x, double rootHz) {
    return spectralCentroid(x, onsetOf(x, rootHz), at(0.2));
}

double earlyTreble(const std::vector<double>& x, double rootHz) {
    return bandShareDb(x, onsetOf(x, rootHz), 0.03, 5000, 8000);
}

std::vector<double> transposed(const std::vector<double>& x, double semitones) {
    const double ratio = std::pow(2.0, semitones / 12);
    std::vector<double> y;
    y.reserve(static_cast<std::size_t>(static_cast<double>(x.size()) / ratio) + 1);
    for (double pos = 0; pos + 1 < static_cast<double>(x.size()); pos += ratio) {
        const std::size_t i = static_cast<std::size_t>(pos);
        const double alpha = pos - static_cast<double>(i);
        y.push_back(x[i] * (1 - alpha) + x[i + 1] * alpha);
    }
    return y;
}

KeyFigures keyFigures(const std::vector<std::vector<double>>& channels, double rootHz) {
    KeyFigures k;
    std::vector<double> mid(channels[0].size(), 0.0);
    for (const std::vector<double>& c : channels)
        for (std::size_t i = 0; i < mid.size() && i < c.size(); ++i) mid[i] += c[i] / static_cast<double>(channels.size());
    const std::size_t onset = onsetOf(mid, rootHz);
    k.centroidHz = spectralCentroid(mid, onset, at(0.3));
    k.trebleDb = bandShareDb(mid, onset, 0.03, 5000, 8000);
    double e = 0, peak = 0, count = 0;
    for (const std::vector<double>& c : channels) {
        for (std::size_t i = onset; i < std::min(c.size(), onset + at(0.3)); ++i) e += c[i] * c[i], count += 1;
        for (double v : c) peak = std::max(peak, std::fabs(v));
    }
    k.rmsDb = count > 0 ? 10 * std::log10(e / count + 1e-300) : kNaN;
    k.peakDb = dbOf(peak + 1e-12);
    return k;
}

PairFigures comparePair(const std::vector<double>& soft, const NoteFigures& softF, const std::vector<double>& loud,
                        const NoteFigures& loudF) {
    PairFigures p;
    p.loudMinusSoftDb = loudF.rms500Db - softF.rms500Db;
    p.centroidRatio = loudF.centroidHz / softF.centroidHz;
    p.trebleGapDb = loudF.treble100Db - softF.treble100Db;
    // Residual of soft after removing the best k * loud, over the first
    // 500 ms, with loud slid up to 5 ms either way so that a delayed copy is
    // caught as well as an aligned one. For a given lag the best k leaves
    // 1 - <s,l>^2 / (<s,s><l,l>) of the soft energy.
    const long so = std::lround(softF.onsetMs * kSampleRate / 1000);
    const long lo = std::lround(loudF.onsetMs * kSampleRate / 1000);
    const long maxLag = static_cast<long>(at(0.005));
    const long len = std::min<long>(static_cast<long>(at(0.5)), static_cast<long>(soft.size()) - so);
    double best = 1;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double sl = 0, ll = 0, ss = 0;
        for (long i = 0; i < len; ++i) {
            const long j = lo + lag + i;
            const double l = j >= 0 && j < static_cast<long>(loud.size()) ? loud[static_cast<std::size_t>(j)] : 0.0;
            const double sv = soft[static_cast<std::size_t>(so + i)];
            sl += sv * l;
            ll += l * l;
            ss += sv * sv;
        }
        if (ll > 0 && ss > 0) best = std::min(best, 1 - sl * sl / (ll * ss));
    }
    p.scaledCopyDb = len > 0 ? 10 * std::log10(std::max(best, 1e-30)) : kNaN;
    return p;
}

}  // namespace qm

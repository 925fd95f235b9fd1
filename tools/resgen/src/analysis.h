// Measurements of a single plucked note, and of a soft/loud pair.
#pragma once

#include <string>
#include <vector>

namespace qm {

struct NoteFigures {
    double durationS = 0;
    double peakDbfs = 0;
    int clipped = 0;           // samples at full scale
    double dcOffset = 0;       // mean, full scale = 1
    double onsetMs = 0;        // envelope reaches 10 % of its maximum
    double preOnsetDb = 0;     // loudest sample well before the onset, re peak
    double riseMs = 0;         // 10 % -> 90 % of the envelope maximum
    double fundamentalHz = 0;  // median over 0.3-1.5 s
    double centsOff = 0;       // from the root
    double driftCents = 0;     // largest frame departure from that median after 0.3 s
    double t60Fund = 0;        // Schroeder, -5..-25 dB fit, band around the fundamental
    double t60High = 0;        // same above 2 kHz
    double centroidHz = 0;     // first 200 ms
    double hfDb = 0;           // energy above 5 kHz re the strongest third-octave band
    double tailDb = 0;         // peak of the last 10 ms re the file peak
    double lastSample = 0;     // |last sample| in LSB
    double rms500Db = 0;       // RMS of the first 500 ms after onset, dBFS

    // How recorded it sounds. Each is NaN when the note is too short for it.
    double noiseDb = 0;        // energy away from the partials, 5-50 ms after onset, re all of it
    double lowDb = 0;          // energy below 0.7 x f0 in the first 100 ms, re all of it
    double t60HighEarly = 0;   // above 2 kHz, line fit over 0.03-0.35 s
    int strongPartials = 0;    // partials within 20 dB of the strongest, 0.1-0.6 s
    double partialDecay[8] = {};  // dB/s of partials 1-8, line fit over 0.05-1.0 s
    double wobbleDb[8] = {};      // std of each partial's dB envelope around that line
    double inharmonicity = 0;  // B of f_k = k f0 sqrt(1 + B k^2), fitted over 0.1-0.6 s

    // How plucked it sounds rather than synthesised.
    double zigzagDb = 0;          // RMS departure of partial levels (below 6 kHz, 50-150 ms) from their neighbours' trend
    double earlyDecay[8] = {};    // dB/s of partials 1-8, line fit over 0.05-0.35 s
    double crossDbS = 0;          // most that one of them outlives a lower one over that time, dB/s
    double noiseCentroidHz = 0;   // centre of gravity of the energy away from the partials, 5-50 ms

    // How the treble tapers. Band energies in 20 ms Hann windows centred
    // that long after the onset, in dB re the whole window's energy.
    double treble30Db = 0;     // 5-8 kHz at 30 ms
    double treble100Db = 0;    // 5-8 kHz at 100 ms
    double wallDb = 0;         // largest drop from a 1 kHz band to the next one up (1-8 kHz), windows 30-200 ms
    double upperMidFadeDb = 0; // how far the 2-3 kHz band's share falls from 30 ms to 300 ms

    // How the partials live as they die, 0.05-0.35 s (partials 1-6 around their own lines).
    double lifeRmsDb = 0;      // RMS departure from the lines, over all six
    double lifeSwingDb = 0;    // largest peak-to-peak departure of any one of them
    int lifeDips = 0;          // partials that fall 6 dB or more below their line and come back

    // The pluck itself.
    double clickHfDb = 0;      // share above 5 kHz in the first 3 ms of sound
    double hfFallMs = 0;       // time for the 5-20 kHz envelope to fall 20 dB below its maximum
    double top2to30Db = 0;     // 8-12 kHz level at 2 ms minus at 30 ms
    double topNoisePct = 0;    // share of 5-12 kHz energy between the partials, 5-45 ms, %

    // Octave-band decay (Schroeder, -5..-25 dB) at 500 Hz, 1 kHz and 2 kHz.
    double bandT60[3] = {};

    // Pluck-point notches: the deepest of partials 2-16 below the mean of its neighbours, 50-150 ms.
    double notchDb = 0;
};

// Energy of [loHz, hiHz) in a 20 ms Hann window centred at `seconds`
// after the onset sample, in dB re the window's energy above 20 Hz.
double bandShareDb(const std::vector<double>& x, std::size_t onset, double seconds, double loHz, double hiHz);

// True when the decay rates rise or fall (or stay) with partial number all the way.
bool monotonic(const double* rates, int count);

// Largest rates[k] - rates[j] over j < k: how much more slowly (in dB/s,
// rates being negative slopes) some partial dies than a lower one.
double largestCrossing(const double* rates, int count);

// x: one channel, full scale = 1. rootHz: the note it should sound.
NoteFigures analyseNote(const std::vector<double>& x, double rootHz);

// Spectral centroid of the first 200 ms after the onset, as in NoteFigures.
double earlyCentroid(const std::vector<double>& x, double rootHz);

// The 5-8 kHz share at 30 ms, as in NoteFigures.
double earlyTreble(const std::vector<double>& x, double rootHz);

// A recording played `semitones` away from its root the way a sampler voice
// does it: linear interpolation between neighbouring samples, stepping by the
// pitch ratio from the first sample on.
std::vector<double> transposed(const std::vector<double>& x, double semitones);

// Two neighbouring keys as they sound: brightness, top and level.
struct KeyFigures {
    double centroidHz = 0;  // spectral centroid of the first 300 ms after the onset
    double trebleDb = 0;    // 5-8 kHz share at 30 ms
    double rmsDb = 0;       // RMS over the first 300 ms after the onset, dBFS
    double peakDb = 0;      // largest sample, dBFS
};
KeyFigures keyFigures(const std::vector<std::vector<double>>& channels, double rootHz);

struct PairFigures {
    double loudMinusSoftDb = 0;
    double centroidRatio = 0;
    double scaledCopyDb = 0;  // residual of soft after removing the best-fitting multiple of loud
    double trebleGapDb = 0;   // loud's 5-8 kHz share at 100 ms minus soft's
};

PairFigures comparePair(const std::vector<double>& soft, const NoteFigures& softF, const std::vector<double>& loud,
                        const NoteFigures& loudF);

}  // namespace qm

// Plucked silk-string model: a modal string (two polarisations per partial,
// mild stiffness, individually varied losses), a finger-on-silk excitation
// with a slip-noise burst, a many-mode paulownia body and a faint
// sympathetic ring of the other open strings.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

struct PluckParams {
    double rootNote = 60;          // MIDI note of the first partial
    std::uint64_t seed = 1;        // every random choice of the take
    std::uint64_t stringSeed = 1;  // how this string's partials lose energy, whoever plucks it
    double pluckPos = 0.15;        // fraction of the string length from the bridge
    double notchFill = 1.5e-3;     // what the finger's width leaves of a partial with a node at the pluck point (power)
    double exciteCutoffHz = 2500;  // where the finger's flesh starts to round off the partials
    double exciteSlope = 2.0;      // how steeply it does so above the cutoff (power of f)
    double rolloff = 0.3;          // partial amplitudes fall as k^-rolloff below the cutoff
    double attackMs = 3;           // time for the flesh to leave the string
    double t60Fund = 2.5;          // decay of the first partial, seconds
    double t60High = 0.9;          // of the smooth loss law at 3 kHz
    double midLossPower = 1.5;     // how the losses grow from the first partial up to 3 kHz
    double trebleLoss = 1.0;       // extra loss above 3 kHz, growing as a power of frequency
    double trebleLossPower = 1.5;
    double topHz = 3200;           // where the top's gentle slope begins
    double topOrder = 3;           // and its order
    double decaySpread = 0.45;     // partial-to-partial scatter of the losses (log scale)
    double inharmonicity = 5e-5;   // stiffness B: f_k = k f1 sqrt((1 + B k^2) / (1 + B))
    double polBLevel = 0.5;        // second polarisation, typical level relative to the first
    double polBDecay = 0.8;        // its typical T60 relative to the first
    double detuneHz = 2.0;         // typical offset of the second polarisation at 1 kHz (grows as f^0.7)
    double bodyTrade = 0.9;        // how fully a partial on a body mode trades energy with it
    double settleCents = 0;        // initial sharpness of a hard pluck, relaxing away
    double settleTauS = 0.06;
    double noiseLevel = 0.25;      // silk slip and skin: noise burst re the string's peak
    double noiseMs = 9;            // its decay time constant
    double noiseCutoffHz = 4000;   // its brightness
    double hissMs = 0.35;          // decay of the click as the string leaves the finger
    double clickLevel = 0.12;      // its level re the slip noise's, at a 3 kHz slip cutoff
    double airHz = 15000;          // where the room and microphone soften the very top
    double levelScatterDb = 4;     // partial-to-partial unevenness the bridge and body give the levels (std, dB)
    double sunkHold = 0.5;         // a low partial sunk by x dB rings 10^(sunkHold x / 20) times as long
    double liftDrain = 0.3;        // one lifted by x dB below 3 kHz rings 10^(-liftDrain x / 20) times as long
    double floorDb = -37;          // rustle of silk and body under the partials, RMS re the string's, first 200 ms
    double floorFollow = 3;        // its amplitude goes as the string's envelope to this power
    double knockLevel = 0.3;       // finger force through the body modes
    double bodyLevel = 0.6;        // colouring of the partials by the body modes
    double bodyDrain = 9.0;        // nepers/s a partial loses into a body mode it falls on (per unit mode gain)
    std::uint64_t bodySeed = 0xB0D1;  // the instrument's body: the same for every string of a set
    double sympathetic = 0.012;    // other open strings, re the partial that drives them
};

// Leading silence before the pluck, in samples.
constexpr int kLeadSamples = 88;

// Renders up to maxSeconds of unnormalised sound.
std::vector<double> renderPluck(const PluckParams& p, double maxSeconds);

// Frequency of partial k (1-based) of a string whose first partial is at f1.
double partialFrequency(double f1, int k, double inharmonicity);

}  // namespace qm

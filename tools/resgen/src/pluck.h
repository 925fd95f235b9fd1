// Plucked silk-string model: a commuted waveguide with two polarisations,
// a finger excitation, pluck-position comb and a small body.
#pragma once

#include <cstdint>
#include <vector>

namespace qm {

struct PluckParams {
    double rootNote = 60;        // MIDI note the loop is tuned to
    std::uint64_t seed = 1;      // finger-noise and body-noise seed
    double pluckPos = 0.15;      // fraction of the string length from the bridge
    double pulseMs = 1.5;        // finger contact (raised-cosine) width
    double snapMs = 0.25;        // width of the release snap
    double snapLevel = 0.2;      // share of the excitation in the snap
    double exciteCutoffHz = 4000;  // one-pole darkening of the finger pulse
    double fingerNoise = 0.05;   // flesh/silk friction relative to the pulse
    double attackMs = 5;         // time for the flesh to leave the string
    double t60Fund = 2.5;        // loop decay at the fundamental, seconds
    double t60High = 0.4;        // loop decay at 3 kHz, seconds
    double detuneCents = 1.0;    // second polarisation offset
    double polBLevel = 0.35;
    double polBDecay = 0.8;      // second polarisation T60 factor (bridge coupling loses it faster)
    double settleCents = 0;      // initial sharpness of a hard pluck, relaxing away
    double settleTauS = 0.06;
    double knockLevel = 0.15;    // finger thump through the soundboard
    double bodyLevel = 1.0;      // strength of the body modes on the string sound
};

// Leading silence before the pluck, in samples.
constexpr int kLeadSamples = 88;

// Renders up to maxSeconds of unnormalised sound.
std::vector<double> renderPluck(const PluckParams& p, double maxSeconds);

// Loop delay (samples) that puts the loop's resonance at freqHz, given the
// loop filter pole; exposed so the tuning can be tested on its own.
double tunedLoopDelay(double freqHz, double lpPole);

}  // namespace qm

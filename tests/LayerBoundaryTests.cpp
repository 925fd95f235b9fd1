#include <gtest/gtest.h>
#include "EngineTestHelpers.h"

using namespace enginetest;

namespace
{
    /** RMS level in dB over both channels of the first 500 ms of one note, played
        at the given velocity by a freshly prepared processor. */
    double noteLevelDb (int note, int velocity, double sampleRate)
    {
        constexpr int blockSize = 512;
        NewProjectAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        const auto out = render (processor, (int) (0.5 * sampleRate), blockSize, { { 0, noteOn (note, velocity) } });

        double sum = 0.0;
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                sum += (double) out.getSample (ch, i) * out.getSample (ch, i);

        return 10.0 * std::log10 (sum / (out.getNumChannels() * out.getNumSamples()) + 1.0e-30);
    }
}

// Velocity 102 is the first loud-layer velocity. Crossing into the loud layer
// should give a harder pluck, not a jump in level, and the loud layer must
// still get louder towards 127.
TEST (LayerBoundary, CrossingIntoTheLoudLayerChangesTheToneNotTheLevel)
{
    struct Case { int note; double sampleRate; };
    const Case cases[] = { { 60, 44100.0 }, { 72, 44100.0 }, { 60, 48000.0 }, { 72, 48000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + juce::String (c.note) + " at " + juce::String (c.sampleRate) + " Hz");
        const double soft101 = noteLevelDb (c.note, 101, c.sampleRate);
        const double loud102 = noteLevelDb (c.note, 102, c.sampleRate);
        const double loud127 = noteLevelDb (c.note, 127, c.sampleRate);

        ASSERT_GT (soft101, -60.0) << "velocity 101 is silent";
        EXPECT_LE (loud102 - soft101, 3.0);
        EXPECT_GE (loud127 - soft101, 2.0);
    }
}

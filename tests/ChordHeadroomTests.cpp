#include <gtest/gtest.h>
#include "EngineTestHelpers.h"

using namespace enginetest;

namespace
{
    /** Peak in dBFS over both channels of the first second of a chord, all its
        notes struck at once at full velocity by a freshly prepared processor. */
    double chordPeakDb (const std::vector<int>& notes, double sampleRate)
    {
        constexpr int blockSize = 512;
        NewProjectAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> out (2, (int) sampleRate);
        out.clear();

        for (int start = 0; start < out.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, out.getNumSamples() - start);
            juce::AudioBuffer<float> block (2, n);
            block.clear();
            juce::MidiBuffer midi;

            if (start == 0)
                for (auto note : notes)
                    midi.addEvent (noteOn (note, 127), 0);

            processor.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }

        float peak = 0.0f;
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            peak = juce::jmax (peak, out.getMagnitude (ch, 0, out.getNumSamples()));

        return juce::Decibels::gainToDecibels ((double) peak, -200.0);
    }
}

// A polyphonic instrument leaves room for its chords: eight keys struck as
// hard as possible in one zone must not reach full scale. Clusters next to the
// root play the recording at nearly its own speed, so their onsets line up
// most and add up most.
TEST (ChordHeadroom, EightLoudNotesInOneZoneStayBelowFullScale)
{
    const std::vector<std::vector<int>> chords = {
        { 55, 56, 57, 58, 59, 60, 61, 62 },
        { 57, 58, 59, 60, 61, 62, 63, 64 },
        { 59, 60, 61, 62, 63, 64, 65, 66 },
        { 55, 57, 59, 60, 62, 64, 65, 66 },
        { 67, 68, 69, 70, 71, 72, 73, 74 },
        { 69, 70, 71, 72, 73, 74, 75, 76 },
        { 72, 73, 74, 75, 76, 77, 78, 79 },
        { 67, 69, 71, 72, 74, 76, 77, 79 },
    };

    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        for (const auto& chord : chords)
        {
            SCOPED_TRACE ("notes " + juce::String (chord.front()) + " to " + juce::String (chord.back())
                          + " at " + juce::String (sampleRate) + " Hz");
            const double peak = chordPeakDb (chord, sampleRate);
            EXPECT_GT (peak, -30.0) << "the chord is nearly silent";
            EXPECT_LT (peak, -1.0);
        }
    }
}

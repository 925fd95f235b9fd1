#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "CommandLine.h"
#include "Score.h"

//==============================================================================
/** Plays a score through an instrument faster than real time into a WAV file.
    The file appears under its name only once it is complete.
*/
struct OfflineRenderer
{
    struct Summary
    {
        juce::int64 numSamples = 0;
        double seconds = 0.0;
        float peak = 0.0f;
        bool endedInSilence = false;   // false: the tail limit cut the release short
    };

    static juce::Result render (juce::AudioPluginInstance& instrument, const Score& score,
                                const RenderSettings& settings, std::function<bool()> shouldStop,
                                Summary& summary);

    /** Fails when the longest possible render, tail included, would not fit in the output format. */
    static juce::Result checkFileSize (const Score& score, const RenderSettings& settings);

    static constexpr int numFileChannels = 2;

    /** -90 dBFS held for 100 ms counts as the end of the release tail. */
    static constexpr float silenceThreshold = 3.1622777e-5f;
    static constexpr double silenceSeconds = 0.1;
};

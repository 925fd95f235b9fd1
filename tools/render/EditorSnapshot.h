#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** Opens an instrument's editor in a window of its own, waits until it has
    painted, and saves what the X server shows of it as a PNG file.
*/
struct EditorSnapshot
{
    static juce::Result save (juce::AudioPluginInstance& instrument, const juce::File& target,
                              juce::Rectangle<int>& savedArea);

    /** Painting is done once the picture stops changing and has some detail in it. */
    static constexpr int minDistinctColours = 8;
    static constexpr int timeoutMilliseconds = 15000;
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** Opens the first instrument class of a VST3 or LV2 bundle through JUCE's hosting code. */
struct InstrumentLoader
{
    static juce::Result load (const juce::File& bundle, double sampleRate, int blockSize,
                              std::unique_ptr<juce::AudioPluginInstance>& instrument);

    /** The plug-in URIs that an LV2 bundle's manifest declares. */
    static juce::StringArray findLv2PluginUris (const juce::String& manifest);
};

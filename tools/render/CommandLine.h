#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** What the user asked for on the command line. */
struct RenderSettings
{
    enum class SampleFormat { int16, int24, float32 };

    juce::File pluginBundle;
    juce::File midiFile;                // empty: the built-in demo phrase
    juce::File outputWav;               // empty: no rendering
    juce::File editorScreenshot;        // empty: no screenshot
    juce::File demoMidiOutput;          // empty: the demo phrase is not written out

    int sampleRate = 48000;
    int blockSize = 256;
    SampleFormat sampleFormat = SampleFormat::int24;
    double maxTailSeconds = 30.0;
    double maxLengthSeconds = 3600.0;   // a damaged file's timing must not render for hours
    bool showHelp = false;

    static constexpr int minSampleRate = 8000, maxSampleRate = 384000;
    static constexpr int maxBlockSize = 8192;
    static constexpr double maxTailLimit = 600.0;
    static constexpr double maxLengthLimit = 86400.0;

    int getBitsPerSample() const     { return sampleFormat == SampleFormat::int16 ? 16 : sampleFormat == SampleFormat::int24 ? 24 : 32; }
    juce::String getFormatName() const;
};

/** Reads argv into settings. Fails with a one-line message on the first bad argument. */
juce::Result parseCommandLine (const juce::StringArray& args, RenderSettings& settings);

/** The text printed by --help. */
juce::String getUsageText();

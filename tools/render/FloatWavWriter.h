#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

//==============================================================================
/** Writes 32-bit IEEE float WAV files the way the format defines them: an
    18-byte 'fmt ' chunk (format 3, extension size 0), a 'fact' chunk with the
    frame count, then the interleaved samples. JUCE's own WAV writer gives float
    files a 16-byte 'fmt ' chunk and no 'fact' chunk, which readers warn about.

    The sizes are written again whenever the writer is flushed and when it is
    destroyed. A plain RIFF file holds at most 4 GiB: a write that would go past
    that fails rather than wrap the sizes.
*/
class FloatWavWriter : public juce::AudioFormatWriter
{
public:
    /** Takes ownership of the stream, which must be able to seek back. */
    FloatWavWriter (juce::OutputStream* destination, double sampleRate, unsigned int numChannels);
    ~FloatWavWriter() override;

    bool write (const int** samplesToWrite, int numSamples) override;
    bool flush() override;

    /** The most frames a file of this many channels can hold. */
    static juce::int64 getMaxFrames (int numChannels);

    static constexpr int headerSize = 12 + (8 + 18) + (8 + 4) + 8;

private:
    bool writeHeader();

    const juce::int64 headerPosition;
    juce::int64 framesWritten = 0;
    std::vector<float> interleaved;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FloatWavWriter)
};

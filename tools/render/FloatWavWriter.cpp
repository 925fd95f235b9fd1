/*
 * Writes a float WAV header at the stream's starting position with zero sizes, then appends
 * interleaved samples on each write and seeks back on every flush to rewrite the header with the
 * real sizes. The destructor flushes once more. After any failed step `failed` stays set, and
 * every later write and flush returns false.
 */
#include "FloatWavWriter.h"

namespace
{
    // The largest size a 32-bit RIFF size field can hold.
    constexpr juce::uint32 maxRiffBytes = 0xffffffffu;
}

FloatWavWriter::FloatWavWriter (juce::OutputStream* destination, double rate, unsigned int channels)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, 32),
      headerPosition (destination->getPosition())
{
    usesFloatingPointData = true;
    failed = ! writeHeader();
}

FloatWavWriter::~FloatWavWriter()
{
    flush();
}

juce::int64 FloatWavWriter::getMaxFrames (int channels)
{
    // With headerSize = 58 and two channels: (4294967295 - 58) / 8 = 536870904 frames. jmax keeps
    // a zero channel count from dividing by zero.
    return (juce::int64) (maxRiffBytes - (juce::uint32) headerSize) / (4 * juce::jmax (1, channels));
}

bool FloatWavWriter::write (const int** samplesToWrite, int numSamples)
{
    // The frame check keeps framesWritten within getMaxFrames, so the 32-bit sizes computed in
    // writeHeader cannot wrap.
    if (failed || numSamples < 0 || framesWritten + numSamples > getMaxFrames ((int) numChannels))
        return false;

    // With floating-point data the writer is handed float channels behind int pointers.
    const auto channels = reinterpret_cast<const float**> (samplesToWrite);
    const auto stride = (size_t) numChannels;
    interleaved.resize ((size_t) numSamples * stride);

    bool ended = false;

    for (size_t channel = 0; channel < stride; ++channel)
    {
        // Once a null channel pointer is found, it and every channel after it are written as
        // silence.
        ended = ended || channels[channel] == nullptr;   // the list may end early: silence after it

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) i * stride + channel] = ended ? 0.0f : channels[channel][i];
    }

    // WAV samples are little-endian, so big-endian hosts swap each float before writing.
    if constexpr (juce::ByteOrder::isBigEndian())
        for (auto& sample : interleaved)
            sample = juce::ByteOrder::swap (sample);

    if (! output->write (interleaved.data(), interleaved.size() * sizeof (float)))
    {
        failed = true;
        return false;
    }

    framesWritten += numSamples;
    return true;
}

bool FloatWavWriter::flush()
{
    if (failed)
        return false;

    // Remembered so that the stream can return to the end after the header is rewritten, and later
    // samples are appended there.
    const auto end = output->getPosition();

    if (! output->setPosition (headerPosition) || ! writeHeader() || ! output->setPosition (end))
    {
        failed = true;
        return false;
    }

    output->flush();
    return true;
}

bool FloatWavWriter::writeHeader()
{
    const auto bytesPerFrame = (juce::uint32) numChannels * 4;
    const auto dataBytes = (juce::uint32) framesWritten * bytesPerFrame;
    const auto chunk = [this] (const char* name, juce::uint32 size)
    {
        return output->write (name, 4) && output->writeInt ((int) size);
    };

    // The RIFF size counts everything after its own 8 bytes. For stereo at 48000 Hz, a frame is 8
    // bytes and the byte rate is 384000.
    return chunk ("RIFF", (juce::uint32) headerSize - 8 + dataBytes)
        && output->write ("WAVE", 4)
        && chunk ("fmt ", 18)
        && output->writeShort (3)                                              // IEEE float
        && output->writeShort ((short) numChannels)
        && output->writeInt ((int) sampleRate)
        && output->writeInt ((int) (bytesPerFrame * (juce::uint32) sampleRate))  // bytes per second
        && output->writeShort ((short) bytesPerFrame)                          // block align
        && output->writeShort (32)
        && output->writeShort (0)                                              // no extension
        && chunk ("fact", 4)
        && output->writeInt ((int) framesWritten)                              // frames per channel
        && chunk ("data", dataBytes);
}

#pragma once

// Readers and writers for the files the render tool takes and makes, written
// independently of JUCE so the tests do not check JUCE's output with JUCE.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

//==============================================================================
struct WavFile
{
    int formatTag = 0;            // 1 integer PCM, 3 IEEE float (extensible files report their sub-format)
    int numChannels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::vector<std::vector<float>> channels;

    size_t numFrames() const      { return channels.empty() ? 0 : channels.front().size(); }
    double seconds() const        { return sampleRate > 0 ? (double) numFrames() / sampleRate : 0.0; }
    float peak() const;
    float peakBetween (double startSeconds, double endSeconds) const;

    /** Reads a RIFF/WAVE file; returns an empty message on success. */
    static std::string read (const std::filesystem::path& file, WavFile& result);
};

//==============================================================================
/** A Standard MIDI File built from (tick, bytes) events, one list per track. */
struct SmfWriter
{
    struct Event
    {
        std::uint32_t tick;
        std::vector<std::uint8_t> bytes;
    };

    int ticksPerQuarterNote = 480;
    std::vector<std::vector<Event>> tracks;

    static Event noteOn (std::uint32_t tick, int note, int velocity)    { return { tick, { 0x90, (std::uint8_t) note, (std::uint8_t) velocity } }; }
    static Event noteOff (std::uint32_t tick, int note)                 { return { tick, { 0x80, (std::uint8_t) note, 0 } }; }
    static Event tempo (std::uint32_t tick, double beatsPerMinute);

    std::vector<std::uint8_t> toBytes() const;
    void write (const std::filesystem::path& file) const;
};

//==============================================================================
struct PngPicture
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;   // 0xAARRGGBB

    int countDistinctColours() const;

    /** Returns an empty message on success. */
    static std::string read (const std::filesystem::path& file, PngPicture& result);
};

//==============================================================================
/** The strongest partial within a search range, refined to about a hundredth of a hertz. */
double findPartialFrequency (const std::vector<float>& signal, int sampleRate, size_t start, size_t length,
                             double lowestHz, double highestHz);

std::vector<std::uint8_t> readBytes (const std::filesystem::path& file);
void writeText (const std::filesystem::path& file, const std::string& text);

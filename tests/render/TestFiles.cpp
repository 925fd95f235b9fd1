/*
 * Reads WAV files into per-channel float samples, writes Standard MIDI Files from tick-stamped
 * events, decodes PNGs into packed 32-bit pixels, and estimates the frequency of the strongest
 * partial in a span of signal. WAV parsing goes through the little-endian reader, and MIDI output
 * through the big-endian and variable-length writers. Each reader fills a caller-supplied result
 * and returns an empty string on success, or an error message.
 */
#include "TestFiles.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace
{
    std::uint32_t littleEndian (const std::uint8_t* p, int numBytes)
    {
        std::uint32_t value = 0;

        // Walks from the highest byte down so the last byte read is the lowest; bytes 0x34 0x12
        // give 0x1234. numBytes must be at most 4.
        for (int i = numBytes; --i >= 0;)
            value = (value << 8) | p[i];

        return value;
    }

    void appendBigEndian (std::vector<std::uint8_t>& out, std::uint32_t value, int numBytes)
    {
        for (int i = numBytes; --i >= 0;)
            out.push_back ((std::uint8_t) (value >> (8 * i)));
    }

    void appendVariableLength (std::vector<std::uint8_t>& out, std::uint32_t value)
    {
        std::uint8_t groups[5];
        int count = 0;

        // Collects 7-bit groups least significant first; five groups cover all 32 bits.
        do
        {
            groups[count++] = (std::uint8_t) (value & 0x7f);
            value >>= 7;
        } while (value != 0);

        // Emits the most significant group first and sets the continuation bit on all but the
        // last; 200 gives groups 0x48, 0x01 and bytes 0x81 0x48.
        while (--count > 0)
            out.push_back ((std::uint8_t) (groups[count] | 0x80));

        out.push_back (groups[0]);
    }
}

//==============================================================================
std::vector<std::uint8_t> readBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeText (const std::filesystem::path& file, const std::string& text)
{
    std::ofstream (file, std::ios::binary) << text;
}

//==============================================================================
float WavFile::peak() const
{
    return peakBetween (0.0, seconds());
}

float WavFile::peakBetween (double startSeconds, double endSeconds) const
{
    // Times become frame indices clamped to [0, numFrames); at 48000 Hz, 0.5 to 1.0 s scans frames
    // 24000 to 47999. If first is not below last, the result is 0.
    const auto first = (size_t) std::max (0.0, startSeconds * sampleRate);
    const auto last = std::min (numFrames(), (size_t) std::max (0.0, endSeconds * sampleRate));
    float result = 0.0f;

    for (const auto& channel : channels)
        for (auto i = first; i < last; ++i)
            result = std::max (result, std::abs (channel[i]));

    return result;
}

std::string WavFile::read (const std::filesystem::path& file, WavFile& result)
{
    const auto bytes = readBytes (file);

    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return "not a RIFF/WAVE file";

    // The RIFF size counts every byte after the 8-byte "RIFF"+size header.
    if (littleEndian (bytes.data() + 4, 4) != bytes.size() - 8)
        return "the RIFF size does not match the file size";

    const std::uint8_t* data = nullptr;
    size_t dataSize = 0;
    bool hasFormat = false;

    // Each chunk is a 4-byte id, a 4-byte little-endian size and its body. The walk stops once
    // fewer than 8 bytes remain for another header.
    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const auto* chunk = bytes.data() + pos;
        const auto size = (size_t) littleEndian (chunk + 4, 4);

        if (pos + 8 + size > bytes.size())
            return "a chunk runs past the end of the file";

        if (std::memcmp (chunk, "fmt ", 4) == 0 && size >= 16)
        {
            hasFormat = true;
            result.formatTag = (int) littleEndian (chunk + 8, 2);
            result.numChannels = (int) littleEndian (chunk + 10, 2);
            result.sampleRate = (int) littleEndian (chunk + 12, 4);
            result.bitsPerSample = (int) littleEndian (chunk + 22, 2);

            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts 24 bytes into the fmt body, and
            // its first two bytes hold the real format tag.
            if (result.formatTag == 0xfffe && size >= 40)
                result.formatTag = (int) littleEndian (chunk + 32, 2);
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            // A later data chunk replaces an earlier one.
            data = chunk + 8;
            dataSize = size;
        }

        // Odd-sized chunks are followed by one pad byte.
        pos += 8 + size + (size & 1);
    }

    if (! hasFormat || data == nullptr)
        return "no fmt or data chunk";

    const int bytesPerSample = result.bitsPerSample / 8;
    const bool isFloat = result.formatTag == 3 && result.bitsPerSample == 32;
    const bool isInt = result.formatTag == 1 && (result.bitsPerSample == 16 || result.bitsPerSample == 24 || result.bitsPerSample == 32);

    if (! (isFloat || isInt) || result.numChannels < 1)
        return "unsupported sample format";

    // One frame holds a sample for every channel; two channels of 24-bit audio make 6 bytes.
    const auto frameSize = (size_t) (bytesPerSample * result.numChannels);

    if (dataSize % frameSize != 0)
        return "the data chunk holds a partial frame";

    const auto numFrames = dataSize / frameSize;
    result.channels.assign ((size_t) result.numChannels, std::vector<float> (numFrames));

    for (size_t frame = 0; frame < numFrames; ++frame)
    {
        for (int channel = 0; channel < result.numChannels; ++channel)
        {
            const auto* p = data + frame * frameSize + (size_t) (channel * bytesPerSample);
            const auto raw = littleEndian (p, bytesPerSample);
            float value;

            if (isFloat)
            {
                // The assembled 32 bits are the IEEE float's bit pattern.
                std::memcpy (&value, &raw, sizeof (value));
            }
            else
            {
                const int shift = 32 - result.bitsPerSample;
                // Shifting left, then arithmetic-shifting right, sign-extends; 24-bit 0xFFFFFF
                // becomes -1, and 0x800000 becomes -8388608.
                const auto extended = (std::int32_t) (raw << shift) >> shift;
                // Divides by 2^(bits-1), so the most negative integer maps to exactly -1.0.
                value = (float) ((double) extended / (double) (1u << (result.bitsPerSample - 1)));
            }

            result.channels[(size_t) channel][frame] = value;
        }
    }

    return {};
}

//==============================================================================
SmfWriter::Event SmfWriter::tempo (std::uint32_t tick, double beatsPerMinute)
{
    // The tempo meta event FF 51 03 carries microseconds per quarter note in three big-endian
    // bytes; 120 bpm gives 500000.
    const auto microseconds = (std::uint32_t) std::lround (60.0e6 / beatsPerMinute);
    return { tick, { 0xff, 0x51, 0x03, (std::uint8_t) (microseconds >> 16), (std::uint8_t) (microseconds >> 8), (std::uint8_t) microseconds } };
}

std::vector<std::uint8_t> SmfWriter::toBytes() const
{
    // MThd with a header length of 6, then format 1 if there is more than one track, otherwise 0.
    std::vector<std::uint8_t> out { 'M', 'T', 'h', 'd', 0, 0, 0, 6 };
    appendBigEndian (out, tracks.size() > 1 ? 1 : 0, 2);
    appendBigEndian (out, (std::uint32_t) tracks.size(), 2);
    appendBigEndian (out, (std::uint32_t) ticksPerQuarterNote, 2);

    // Each track is copied, so sorting leaves the stored events untouched. The stable sort keeps
    // same-tick events in the order they were added.
    for (auto events : tracks)
    {
        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });

        std::vector<std::uint8_t> body;
        std::uint32_t previous = 0;

        for (const auto& event : events)
        {
            // Times are written as deltas from the previous event.
            appendVariableLength (body, event.tick - previous);
            body.insert (body.end(), event.bytes.begin(), event.bytes.end());
            previous = event.tick;
        }

        // Each track ends with a zero-delta end-of-track meta event.
        body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });

        out.insert (out.end(), { 'M', 'T', 'r', 'k' });
        appendBigEndian (out, (std::uint32_t) body.size(), 4);
        out.insert (out.end(), body.begin(), body.end());
    }

    return out;
}

void SmfWriter::write (const std::filesystem::path& file) const
{
    const auto bytes = toBytes();
    std::ofstream (file, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

//==============================================================================
int PngPicture::countDistinctColours() const
{
    // Counts distinct whole 0xAARRGGBB words, so pixels that differ only in alpha count
    // separately.
    return (int) std::set<std::uint32_t> (pixels.begin(), pixels.end()).size();
}

std::string PngPicture::read (const std::filesystem::path& file, PngPicture& result)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;

    if (! png_image_begin_read_from_file (&image, file.c_str()))
        return std::string ("cannot read the PNG file: ") + image.message;

    // The format is set between begin and finish, so libpng converts to BGRA while decoding.
    image.format = PNG_FORMAT_BGRA;   // little-endian 0xAARRGGBB words
    result.width = (int) image.width;
    result.height = (int) image.height;
    result.pixels.resize ((size_t) image.width * image.height);

    // A row stride of 0 means packed rows of width pixels, matching the width*height buffer.
    if (! png_image_finish_read (&image, nullptr, result.pixels.data(), 0, nullptr))
        return std::string ("cannot decode the PNG file: ") + image.message;

    return {};
}

//==============================================================================
double findPartialFrequency (const std::vector<float>& signal, int sampleRate, size_t start, size_t length,
                             double lowestHz, double highestHz)
{
    constexpr double twoPi = 6.283185307179586;
    // A Hann window reduces leakage from neighbouring partials. length must be above 1, and signal
    // must hold start+length samples.
    std::vector<double> windowed (length);

    for (size_t i = 0; i < length; ++i)
        windowed[i] = signal[start + i] * (0.5 - 0.5 * std::cos (twoPi * (double) i / (double) (length - 1)));

    // Goertzel's recurrence gives the spectrum's magnitude at any frequency, not only at FFT bins.
    const auto power = [&] (double hz)
    {
        const double coefficient = 2.0 * std::cos (twoPi * hz / sampleRate);
        double s1 = 0.0, s2 = 0.0;

        for (auto x : windowed)
        {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        // Squared magnitude of the Goertzel output at hz, which grows with that frequency's energy
        // in the window.
        return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    };

    double best = lowestHz;

    // The first pass scans the whole range at 0.5 Hz. Each later pass scans ten of its own steps
    // either side of the current best, clamped to the range. A coarse best of 440.5 Hz is refined
    // over 440.0 to 441.0 Hz, then within ±0.05 Hz of the new best.
    for (double step : { 0.5, 0.05, 0.005 })
    {
        const double from = std::max (lowestHz, best - 10.0 * step);
        const double to = std::min (highestHz, best + 10.0 * step);
        // Power is never negative, so the first frequency tried always replaces this.
        double bestPower = -1.0;

        for (double hz = step == 0.5 ? lowestHz : from; hz <= (step == 0.5 ? highestHz : to); hz += step)
        {
            if (const auto p = power (hz); p > bestPower)
            {
                bestPower = p;
                best = hz;
            }
        }
    }

    return best;
}

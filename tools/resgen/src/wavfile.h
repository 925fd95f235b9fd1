// RIFF/WAVE reading and writing, done byte by byte so the layout on disk is
// exactly what we choose (canonical 44-byte head, then optional chunks).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm {

using Bytes = std::vector<std::uint8_t>;

// One-line, user-facing failure (bad file, bad argument).
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Renames a finished temporary file over its target; on failure removes it and throws.
void moveIntoPlace(const std::string& tmp, const std::string& path);

struct RiffChunk {
    std::string id;        // four characters
    Bytes payload;         // without the pad byte
    std::size_t offset = 0;  // of the chunk header within the file (reader only)
};

struct Wav {
    int channels = 1;
    int sampleRate = 44100;
    int bitsPerSample = 16;
    std::vector<std::int16_t> samples;  // interleaved
    std::vector<RiffChunk> chunks;      // every chunk in file order (reader), or extras after data (writer)

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    // Channel c as floats in [-1, 1).
    std::vector<double> channel(int c) const;
    // Average of all channels.
    std::vector<double> mid() const;
};

// Serialises a 16-bit PCM file: RIFF, fmt, data, then wav.chunks in order.
Bytes encodeWav(const Wav& wav);

// Parses and validates; throws Failure naming the first problem found.
Wav decodeWav(const Bytes& bytes);

Bytes readFile(const std::string& path);
// Writes to "path.tmp" and renames over path, so readers never see a partial file.
void writeFileAtomic(const std::string& path, const Bytes& bytes);

// Little helpers for building chunk payloads.
void putU16(Bytes& b, std::uint16_t v);
void putU32(Bytes& b, std::uint32_t v);
void putU32BE(Bytes& b, std::uint32_t v);
void putText(Bytes& b, const std::string& s);
std::uint32_t getU32(const Bytes& b, std::size_t at);
std::uint16_t getU16(const Bytes& b, std::size_t at);
std::uint32_t getU32BE(const Bytes& b, std::size_t at);

}  // namespace qm

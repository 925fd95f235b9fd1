/*
 * Converts between 16-bit PCM WAV files and an in-memory Wav that holds interleaved samples,
 * format fields and the file's RIFF chunks, and moves whole files to and from disk. encodeWav and
 * decodeWav are built on little-endian put/get helpers. decodeWav checks the header, then walks
 * the chunks in order and requires fmt to come before data. writeFileAtomic writes a sibling
 * ".tmp" file first and only then hands it to moveIntoPlace to rename it over the target.
 */
#include "wavfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qm {

// Appends the low byte first, so 0x1234 becomes 0x34 0x12, which is the RIFF byte order.
void putU16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

// Big-endian counterpart that pushes the most significant byte first.
void putU32BE(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Reads b[at] and b[at+1], low byte first; the caller must keep both indexes inside b.
std::uint16_t getU16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t getU32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint32_t getU32BE(const Bytes& b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}

// Pulls channel c out of the interleaved samples, where frame i, channel c sits at i*channels+c.
// It scales by 1/32768, so -32768 maps to -1.0 and 32767 to just under 1.0.
std::vector<double> Wav::channel(int c) const {
    std::vector<double> out(frames());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i * channels + c] / 32768.0;
    return out;
}

// Averages all channels of each frame. A stereo frame of 16384 and -16384 gives 0.0, and a mono
// file gives the same values as channel(0).
std::vector<double> Wav::mid() const {
    std::vector<double> out(frames(), 0.0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (int c = 0; c < channels; ++c) out[i] += samples[i * channels + c] / 32768.0;
        out[i] /= channels;
    }
    return out;
}

// Every sample takes two bytes, so a 44100 Hz stereo file gets blockAlign 4 and a byte rate of
// 176400.
Bytes encodeWav(const Wav& wav) {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(wav.channels * 2);
    const std::uint32_t dataSize = static_cast<std::uint32_t>(wav.samples.size() * 2);
    Bytes b;
    putText(b, "RIFF");
    putU32(b, 0);  // patched once the whole file is known
    putText(b, "WAVE");
    putText(b, "fmt ");
    // The fmt payload is 16 bytes: format tag 1 (PCM), channels, sample rate, byte rate, block
    // align and bits per sample.
    putU32(b, 16);
    putU16(b, 1);
    putU16(b, static_cast<std::uint16_t>(wav.channels));
    putU32(b, static_cast<std::uint32_t>(wav.sampleRate));
    putU32(b, static_cast<std::uint32_t>(wav.sampleRate) * blockAlign);
    putU16(b, static_cast<std::uint16_t>(blockAlign));
    putU16(b, 16);
    putText(b, "data");
    putU32(b, dataSize);
    for (std::int16_t s : wav.samples) putU16(b, static_cast<std::uint16_t>(s));
    // Extra chunks go after the data. The size field holds the unpadded length, and an odd payload
    // gets one zero pad byte so the next chunk starts on an even offset.
    for (const RiffChunk& c : wav.chunks) {
        putText(b, c.id);
        putU32(b, static_cast<std::uint32_t>(c.payload.size()));
        b.insert(b.end(), c.payload.begin(), c.payload.end());
        if (c.payload.size() % 2) b.push_back(0);
    }
    // The RIFF size counts every byte after the first eight, which hold "RIFF" and this size field
    // itself.
    const std::uint32_t riffSize = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>((riffSize >> (8 * i)) & 0xff);
    return b;
}

Wav decodeWav(const Bytes& b) {
    if (b.size() < 12) throw Failure("too short for a RIFF/WAVE header (" + std::to_string(b.size()) + " bytes)");
    if (std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        throw Failure("not a RIFF/WAVE file");
    const std::uint32_t riffSize = getU32(b, 4);
    // The sizes must match exactly, so both trailing bytes and a cut-off file are rejected here
    // instead of being parsed.
    if (riffSize != b.size() - 8)
        throw Failure("RIFF size " + std::to_string(riffSize) + " does not match file size " +
                      std::to_string(b.size()) + " - 8 (truncated or padded file)");

    Wav wav;
    bool haveFmt = false, haveData = false;
    std::size_t at = 12;
    // Every chunk, fmt and data included, is kept in wav.chunks with its start offset. A repeated
    // fmt or data chunk overwrites the values taken from the earlier one.
    while (at < b.size()) {
        if (b.size() - at < 8) throw Failure("truncated chunk header at byte " + std::to_string(at));
        RiffChunk c;
        c.id.assign(reinterpret_cast<const char*>(&b[at]), 4);
        c.offset = at;
        const std::uint32_t size = getU32(b, at + 4);
        // Chunks take an even number of bytes, so a size of 5 occupies 6. The pad byte is skipped
        // and not copied into the payload.
        const std::size_t padded = size + (size & 1u);
        if (padded > b.size() - at - 8)
            throw Failure("chunk '" + c.id + "' at byte " + std::to_string(at) + " claims " + std::to_string(size) +
                          " bytes but the file ends first");
        c.payload.assign(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(at + 8 + size));
        at += 8 + padded;

        if (c.id == "fmt ") {
            if (size < 16) throw Failure("fmt chunk too short");
            const int tag = getU16(c.payload, 0);
            wav.channels = getU16(c.payload, 2);
            wav.sampleRate = static_cast<int>(getU32(c.payload, 4));
            const std::uint32_t byteRate = getU32(c.payload, 8);
            const int align = getU16(c.payload, 12);
            wav.bitsPerSample = getU16(c.payload, 14);
            if (tag != 1) throw Failure("format tag " + std::to_string(tag) + " is not PCM (1)");
            if (wav.bitsPerSample != 16) throw Failure(std::to_string(wav.bitsPerSample) + "-bit samples, expected 16");
            if (wav.channels < 1 || wav.channels > 2) throw Failure(std::to_string(wav.channels) + " channels, expected 1 or 2");
            // Align must be 2 per channel and byteRate must equal rate*align. For example, mono at
            // 8000 Hz needs align 2 and byteRate 16000.
            if (align != wav.channels * 2 || byteRate != static_cast<std::uint32_t>(wav.sampleRate) * align)
                throw Failure("inconsistent block align / byte rate in fmt chunk");
            haveFmt = true;
        } else if (c.id == "data") {
            if (!haveFmt) throw Failure("data chunk before fmt chunk");
            // A stereo frame is 4 bytes, so a data size of 10 is rejected, while 12 gives six
            // samples, or three frames.
            if (size % (wav.channels * 2)) throw Failure("data size " + std::to_string(size) + " is not a whole number of frames");
            wav.samples.resize(size / 2);
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<std::int16_t>(getU16(c.payload, 2 * i));
            haveData = true;
        }
        wav.chunks.push_back(std::move(c));
    }
    if (!haveFmt) throw Failure("no fmt chunk");
    if (!haveData) throw Failure("no data chunk");
    return wav;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    // Copies the whole stream as raw bytes in one pass.
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure("cannot read " + path);
    return b;
}

void writeFileAtomic(const std::string& path, const Bytes& bytes) {
    const std::string tmp = path + ".tmp";
    {
        // The inner scope ends the stream before the rename. close() flushes, and the stream is
        // tested after it so that a failed flush is also reported and the partial temp file
        // removed.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure("cannot create " + tmp + ": " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            throw Failure("cannot write " + tmp);
        }
    }
    // The target is only touched once the temp file is fully written, so a failed write leaves any
    // existing file at path as it was.
    moveIntoPlace(tmp, path);
}

void moveIntoPlace(const std::string& tmp, const std::string& path)
{
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // errno is copied before remove() because that call may overwrite it.
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        throw Failure("cannot rename " + tmp + " to " + path + ": " + why);
    }
}

}  // namespace qm

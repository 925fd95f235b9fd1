/*
 * Checks generated WAV and PNG files byte by byte and returns one message per problem, so a single
 * run can report several faults. checkWavLayout checks the fixed 44-byte head, then walks the
 * chunks after the sample data; for tagged files it passes the LIST and id3 payloads to checkInfo
 * and checkId3. checkPngLayout walks the PNG chunks, checking CRCs, the fixed IHDR and pHYs
 * values, chunk order and IDAT sizes. Only when all of that passes and stats is non-null does it
 * decode the image with libpng and measure transparency and title-band contrast.
 */
#include "formatcheck.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm {
namespace {

std::string fourcc(const Bytes& b, std::size_t at) {
    return at + 4 <= b.size() ? std::string(reinterpret_cast<const char*>(&b[at]), 4) : std::string("????");
}

// Values are widened to long long, which holds any 32-bit unsigned field exactly.
void expectEq(std::vector<std::string>& out, const std::string& what, long long got, long long want) {
    if (got != want) out.push_back(what + " is " + std::to_string(got) + ", expected " + std::to_string(want));
}

// LIST/INFO payload: "INFO" then ICRD and ISFT text sub-chunks, each NUL
// terminated and padded to even length.
void checkInfo(std::vector<std::string>& out, const Bytes& p) {
    if (fourcc(p, 0) != "INFO") {
        out.push_back("LIST chunk is not of type INFO");
        return;
    }
    std::vector<std::string> ids;
    std::size_t at = 4;
    while (at < p.size()) {
        // This length test comes before the overrun test so that p.size() - at - 8 cannot wrap
        // around.
        if (p.size() - at < 8) {
            out.push_back("INFO sub-chunk header cut short");
            return;
        }
        const std::string id = fourcc(p, at);
        const std::uint32_t size = getU32(p, at + 4);
        // An odd size gains one pad byte. For example, size 5 gives padded 6, and the next
        // sub-chunk starts 14 bytes later.
        const std::size_t padded = size + (size & 1u);
        if (padded > p.size() - at - 8) {
            out.push_back("INFO sub-chunk " + id + " overruns the LIST chunk");
            return;
        }
        // size is tested for zero first, so the index of the last text byte never falls before the
        // text.
        if (size == 0 || p[at + 8 + size - 1] != 0) out.push_back("INFO " + id + " text is not NUL-terminated");
        ids.push_back(id);
        at += 8 + padded;
    }
    // The whole vector is compared, so a missing, repeated or reordered id is reported.
    if (ids != std::vector<std::string>{"ICRD", "ISFT"}) {
        std::string got;
        for (const auto& i : ids) got += (got.empty() ? "" : ",") + i;
        out.push_back("INFO holds [" + got + "], expected [ICRD,ISFT]");
    }
}

// ID3v2.3: 10-byte header with a sync-safe size, then exactly three text frames.
void checkId3(std::vector<std::string>& out, const Bytes& p) {
    if (p.size() < 10 || std::memcmp(p.data(), "ID3", 3) != 0) {
        out.push_back("id3 chunk does not start with an ID3 header");
        return;
    }
    if (p[3] != 3 || p[4] != 0) out.push_back("ID3 version is 2." + std::to_string(p[3]) + "." + std::to_string(p[4]) + ", expected 2.3.0");
    if (p[5] != 0) out.push_back("ID3 header flags set");
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        // Each size byte must keep its top bit clear. The size is built seven bits at a time:
        // bytes 00 00 02 01 give 2*128+1 = 257.
        if (p[6 + i] & 0x80) out.push_back("ID3 size is not sync-safe");
        size = (size << 7) | (p[6 + i] & 0x7f);
    }
    // The tag size excludes the 10-byte header, so it must equal the rest of the payload.
    expectEq(out, "ID3 tag size", size, static_cast<long long>(p.size()) - 10);
    int frames = 0;
    std::size_t at = 10;
    // A zero byte where a frame id would start is taken as padding and ends the walk. The walk
    // also ends when fewer than 10 bytes remain.
    while (at + 10 <= p.size() && p[at] != 0) {
        const std::string id = fourcc(p, at);
        const std::uint32_t fsize = getU32BE(p, at + 4);
        if (id[0] != 'T') out.push_back("ID3 frame " + id + " is not a text frame");
        // A frame needs at least the encoding byte plus one more, and it must fit after its own
        // 10-byte header.
        if (fsize < 2 || fsize > p.size() - at - 10) {
            out.push_back("ID3 frame " + id + " has a bad size");
            return;
        }
        if (p[at + 10] > 3) out.push_back("ID3 frame " + id + " has an unknown text encoding");
        ++frames;
        at += 10 + fsize;
    }
    expectEq(out, "number of ID3 frames", frames, 3);
    // Padding or any other bytes left after the frames are reported here.
    if (at != p.size()) out.push_back("ID3 tag has " + std::to_string(p.size() - at) + " bytes after its frames");
}

}  // namespace

std::vector<std::string> checkWavLayout(const Bytes& b, const WavExpect& expect) {
    std::vector<std::string> out;
    if (b.size() < 44) {
        out.push_back("shorter than a 44-byte WAV head");
        return out;
    }
    // The canonical head, field by field.
    if (fourcc(b, 0) != "RIFF" || fourcc(b, 8) != "WAVE") out.push_back("not RIFF/WAVE");
    // The RIFF size counts everything after the first eight bytes.
    expectEq(out, "RIFF size", getU32(b, 4), static_cast<long long>(b.size()) - 8);
    if (fourcc(b, 12) != "fmt ") out.push_back("byte 12 is '" + fourcc(b, 12) + "', expected 'fmt '");
    expectEq(out, "fmt size", getU32(b, 16), 16);
    expectEq(out, "format tag", getU16(b, 20), 1);
    expectEq(out, "channels", getU16(b, 22), expect.channels);
    expectEq(out, "sample rate", getU32(b, 24), 44100);
    // Stereo, for example, must give 44100*2*2 = 176400 bytes per second and a block align of 4.
    expectEq(out, "byte rate", getU32(b, 28), 44100LL * 2 * expect.channels);
    expectEq(out, "block align", getU16(b, 32), 2 * expect.channels);
    expectEq(out, "bits per sample", getU16(b, 34), 16);
    if (fourcc(b, 36) != "data") out.push_back("byte 36 is '" + fourcc(b, 36) + "', expected 'data'");
    const std::uint32_t dataSize = getU32(b, 40);
    // The file is at least 44 bytes long, so this subtraction is safe. The function stops here
    // because the chunk walk would begin past the end.
    if (dataSize > b.size() - 44) {
        out.push_back("data size " + std::to_string(dataSize) + " runs past the end of the file");
        return out;
    }
    if (dataSize % (2 * expect.channels)) out.push_back("data size is not a whole number of frames");

    // Whatever follows the samples.
    std::vector<RiffChunk> extra;
    // An odd data size is followed by one pad byte before the next chunk.
    std::size_t at = 44 + dataSize + (dataSize & 1u);
    while (at < b.size()) {
        if (b.size() - at < 8) {
            out.push_back("stray " + std::to_string(b.size() - at) + " bytes after the last chunk");
            break;
        }
        RiffChunk c;
        c.id = fourcc(b, at);
        const std::uint32_t size = getU32(b, at + 4);
        const std::size_t padded = size + (size & 1u);
        if (padded > b.size() - at - 8) {
            out.push_back("chunk '" + c.id + "' (" + std::to_string(size) + " bytes, padded) runs past the end of the file");
            break;
        }
        // The stored payload leaves out the pad byte, which is checked separately below.
        c.payload.assign(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(at + 8 + size));
        if ((size & 1u) && b[at + 8 + size] != 0) out.push_back("pad byte after '" + c.id + "' is not zero");
        extra.push_back(std::move(c));
        at += 8 + padded;
    }
    std::string ids;
    for (const auto& c : extra) ids += (ids.empty() ? "" : ",") + c.id;
    // Tagged files need exactly two chunks, LIST then "id3 " with its trailing space, in that
    // order.
    if (!expect.tagged) {
        if (!extra.empty()) out.push_back("unexpected chunks after data: [" + ids + "]");
    } else if (extra.size() != 2 || extra[0].id != "LIST" || extra[1].id != "id3 ") {
        out.push_back("chunks after data are [" + ids + "], expected [LIST,id3 ]");
    } else {
        checkInfo(out, extra[0].payload);
        checkId3(out, extra[1].payload);
    }
    return out;
}

std::vector<std::string> checkPngLayout(const Bytes& b, PngStats* stats) {
    std::vector<std::string> out;
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (b.size() < 8 || std::memcmp(b.data(), sig, 8) != 0) {
        out.push_back("missing PNG signature");
        return out;
    }
    std::vector<std::string> types;
    std::vector<std::uint32_t> idat;
    std::size_t at = 8;
    while (at < b.size()) {
        // Every chunk needs at least 12 bytes: a length, a type and a CRC.
        if (b.size() - at < 12) {
            out.push_back("truncated chunk at byte " + std::to_string(at));
            return out;
        }
        const std::uint32_t len = getU32BE(b, at);
        const std::string type = fourcc(b, at + 4);
        if (len > b.size() - at - 12) {
            out.push_back("chunk " + type + " runs past the end of the file");
            return out;
        }
        // The CRC covers the type and the data, but not the length field.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &b[at + 4], len + 4));
        if (crc != getU32BE(b, at + 8 + len)) out.push_back("bad CRC on " + type);
        const std::uint8_t* d = &b[at + 8];
        if (type == "IHDR") {
            Bytes h(d, d + len);
            if (len != 13) {
                out.push_back("IHDR length " + std::to_string(len));
            } else {
                // The image must be 600x600, 8-bit, colour type 6 (RGBA), and not interlaced.
                expectEq(out, "width", getU32BE(h, 0), 600);
                expectEq(out, "height", getU32BE(h, 4), 600);
                expectEq(out, "bit depth", h[8], 8);
                expectEq(out, "colour type", h[9], 6);
                expectEq(out, "compression", h[10], 0);
                expectEq(out, "filter method", h[11], 0);
                expectEq(out, "interlace", h[12], 0);
            }
        } else if (type == "pHYs") {
            Bytes h(d, d + len);
            if (len != 9) {
                out.push_back("pHYs length " + std::to_string(len));
            } else {
                // Unit 1 means the pixel counts are per metre.
                expectEq(out, "pHYs x", getU32BE(h, 0), 2834);
                expectEq(out, "pHYs y", getU32BE(h, 4), 2834);
                expectEq(out, "pHYs unit", h[8], 1);
            }
        } else if (type == "IDAT") {
            idat.push_back(len);
        }
        // A run of consecutive IDATs is stored once, so the order check accepts any number of
        // them. Other repeated types are kept, so a second pHYs fails.
        if (types.empty() || types.back() != type || type != "IDAT") types.push_back(type);
        at += 12 + len;
    }
    const std::vector<std::string> want = {"IHDR", "pHYs", "IDAT", "IEND"};
    if (types != want) {
        std::string got;
        for (const auto& t : types) got += (got.empty() ? "" : ",") + t;
        out.push_back("chunks are [" + got + "], expected [IHDR,pHYs,IDAT...,IEND]");
    }
    // For example, 20000 bytes of compressed data must be split as 8192, 8192, 3616; an empty last
    // IDAT is rejected.
    for (std::size_t i = 0; i < idat.size(); ++i) {
        const bool last = i + 1 == idat.size();
        if ((!last && idat[i] != 8192) || (last && (idat[i] == 0 || idat[i] > 8192)))
            out.push_back("IDAT #" + std::to_string(i + 1) + " holds " + std::to_string(idat[i]) +
                          " bytes; all but the last must hold 8192");
    }
    // Decoding happens only if the layout passed and the caller asked for stats.
    if (!out.empty() || !stats) return out;

    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) {
        out.push_back(std::string("libpng cannot read it: ") + img.message);
        return out;
    }
    // Asking for PNG_FORMAT_RGBA makes libpng deliver 8-bit RGBA pixels, so the alpha byte is
    // always at offset 3.
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
    // A stride of 0 lets libpng compute the row size. Null is passed for the background and the
    // colormap.
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        out.push_back(std::string("libpng cannot decode it: ") + img.message);
        return out;
    }
    const std::size_t w = img.width, h = img.height;
    std::size_t see = 0;
    for (std::size_t i = 0; i < w * h; ++i) see += px[i * 4 + 3] < 255;
    stats->transparentShare = static_cast<double>(see) / static_cast<double>(w * h);

    // Title band: the top 110 of the window's 300 rows, over its dark grey.
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double grey = 0x30 / 255.0;
    double lum = 0;
    // The band covers 110 of every 300 rows; for a 600-pixel image that is rows 0 to 219.
    const std::size_t rows = h * 110 / 300;
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &px[(y * w + x) * 4];
            const double a = p[3] / 255.0;
            double rgb[3];
            // Each straight-alpha channel is blended over the grey in sRGB, and only then
            // converted to linear light.
            for (int c = 0; c < 3; ++c) rgb[c] = linear(p[c] / 255.0 * a + grey * (1 - a));
            // Linear channels are weighted by the Rec. 709 coefficients to give relative
            // luminance.
            lum += 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
        }
    }
    lum /= static_cast<double>(rows * w);
    // White text has luminance 1, so the WCAG ratio is (1 + 0.05) / (lum + 0.05). A black band
    // gives 21, and lum 0.2 gives 4.2.
    stats->topContrast = 1.05 / (lum + 0.05);
    return out;
}

}  // namespace qm

// Byte-level checks of the delivered files, independent of how they sound.
#pragma once

#include <string>
#include <vector>

#include "wavfile.h"

namespace qm {

struct WavExpect {
    int channels = 1;
    bool tagged = false;  // LIST/INFO (ICRD, ISFT) then an ID3v2.3 chunk after the data
};

// Returns one message per problem; empty when the file is as expected.
std::vector<std::string> checkWavLayout(const Bytes& file, const WavExpect& expect);

struct PngStats {
    double transparentShare = 0;  // pixels with alpha below 255
    double topContrast = 0;       // white text against the top band, as shown over the window grey (WCAG ratio)
};

// Chunk order IHDR, pHYs, IDAT..., IEND; 600x600 RGBA8; 2834 px/m; 8 KiB IDATs.
std::vector<std::string> checkPngLayout(const Bytes& file, PngStats* stats);

}  // namespace qm

// Procedural background picture: a gayageum seen from above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct Rgb {
    double r, g, b;
};

struct ArtPalette {
    Rgb backdropTop, backdropLow;  // dark band the title text sits on
    double backdropAlpha;          // opacity of that band at the very top
    Rgb woodLight, woodDark, headWood;
    double woodDim;                // overall brightness of the wood
    double scrim;                  // extra shade right behind the status text
    Rgb string, bridge, bridgeEdge, cord;
    std::uint64_t seed;
};

constexpr int kArtSize = 600;

// Straight (not premultiplied) 8-bit RGBA, row-major, kArtSize x kArtSize.
std::vector<std::uint8_t> drawGayageum(const ArtPalette& pal);

// Encodes with libpng: IHDR, pHYs (2834 px/m), IDAT..., IEND and nothing else.
void writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace qm

#include "artwork.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp.h"
#include "wavfile.h"

namespace qm {
namespace {

// The plug-in window is 400x300 and stretches the picture to fit, so the
// scene is laid out in window units: u across (0..400), v down (0..300).
constexpr double kWinW = 400, kWinH = 300;

// The window paints white status text over its top left (u 0..240, v 0..78)
// and covers v 110..250 with the keyboard and the program box, so the
// instrument lies in the free band under the program box and the title band
// stays a plain dark ground.
constexpr double kBodyCx = 208, kBodyCy = 276, kBodyHw = 182, kBodyHh = 23, kBodyRound = 9;
constexpr int kStrings = 12;
constexpr double kStringTop = kBodyCy - 17, kStringBottom = kBodyCy + 17;
constexpr double kTailBridgeU = 60, kHeadBridgeU = 354;
constexpr double kTailEnd = kBodyCx - kBodyHw;
// Cords and string shadows shrink with the tighter string spacing; the
// bridges less, so they still read as inverted Vs at window size.
constexpr double kDetail = 0.65;
constexpr double kBridgeSize = 0.85;

double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
double smooth(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(const Rgb& a, double k) { return {a.r * k, a.g * k, a.b * k}; }

struct Pixel {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied
    void over(const Rgb& c, double alpha) {
        if (alpha <= 0) return;
        r = c.r * alpha + r * (1 - alpha);
        g = c.g * alpha + g * (1 - alpha);
        b = c.b * alpha + b * (1 - alpha);
        a = alpha + a * (1 - alpha);
    }
};

// Value noise on an integer lattice, hashed with the same mixer as the audio RNG.
double lattice(long x, long y, std::uint64_t seed) {
    Rng h(seed ^ (static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^
          (static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full));
    return h.uniform();
}
double noise(double x, double y, std::uint64_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const long ix = static_cast<long>(fx), iy = static_cast<long>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}
double fbm(double x, double y, std::uint64_t seed) {
    double sum = 0, amp = 0.5;
    for (int o = 0; o < 4; ++o) {
        sum += amp * noise(x, y, seed + o);
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum;
}

// Signed distance to a rounded rectangle centred at (cx, cy).
double roundedRect(double u, double v, double cx, double cy, double hw, double hh, double r) {
    const double qx = std::fabs(u - cx) - hw + r, qy = std::fabs(v - cy) - hh + r;
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}
double bodyDistance(double u, double v) { return roundedRect(u, v, kBodyCx, kBodyCy, kBodyHw, kBodyHh, kBodyRound); }

double stringV(int k) { return kStringTop + (kStringBottom - kStringTop) * k / (kStrings - 1); }
// Movable bridges stand in a diagonal: low strings (top, far from the
// player) have theirs nearer the tail.
double bridgeU(int k) { return 150 + 10.5 * k; }

bool inBridge(double u, double v, double cu, double cv) {
    // Inverted V: an outer triangle minus the gap between its legs.
    const double top = cv - 1.6 * kBridgeSize, foot = cv + 4.2 * kBridgeSize, half = 3.8 * kBridgeSize;
    if (v < top || v > foot) return false;
    const double t = (v - top) / (foot - top);
    if (std::fabs(u - cu) > half * t) return false;
    const double gapTop = cv + 1.2 * kBridgeSize;
    if (v > gapTop) {
        const double gt = (v - gapTop) / (foot - gapTop);
        if (std::fabs(u - cu) < 2.1 * kBridgeSize * gt) return false;
    }
    return true;
}

Pixel shade(const ArtPalette& pal, double u, double v) {
    Pixel px;

    // Backdrop: a dark band behind the title that fades out above the keyboard,
    // and a floor under the instrument; the rest stays transparent.
    {
        const double fade = 1 - smooth(84, 112, v);
        const double a = pal.backdropAlpha * fade;
        // Faint long grain keeps the band from looking flat without
        // competing with the text.
        const double grain = fbm(u * 0.006, v * 0.05, pal.seed + 29) - 0.5;
        const double lift = clamp01(0.7 * smooth(0, 100, v) + 0.5 * smooth(200, 420, u));
        px.over(scale(mix(pal.backdropTop, pal.backdropLow, lift), 1 + 0.4 * grain), a);
        // Deeper shade behind the status lines, falling off towards the right.
        const double reach = std::sqrt((u / 250) * (u / 250) + (v / 90) * (v / 90));
        px.over(pal.backdropTop, pal.scrim * (1 - smooth(0.7, 1.5, reach)) * fade);
        px.over(pal.backdropTop, 0.6 * smooth(250, 268, v));
    }

    // Soft drop shadow of the body.
    const double dShadow = roundedRect(u, v, kBodyCx + 2, kBodyCy + 2.5, kBodyHw, kBodyHh, kBodyRound);
    px.over({0, 0, 0}, 0.6 * (1 - smooth(-2, 4, dShadow)));

    const double d = bodyDistance(u, v);
    if (d < 0) {
        const double bu = u - kBodyCx, bv = v - kBodyCy;
        // Long straight grain with slow wander, as on quarter-sawn paulownia.
        const double t = bv * 2.4 + 6 * fbm(bu * 0.011, bv * 0.09, pal.seed) + 1.2 * fbm(bu * 0.05, bv * 0.35, pal.seed + 7);
        double g = 0.5 + 0.5 * std::sin(2 * kPi * t / 3.1);
        g = std::pow(g, 5);
        const double pores = noise(u * 0.9, v * 7, pal.seed + 13) - 0.5;
        Rgb wood = mix(pal.woodLight, pal.woodDark, clamp01(0.3 * g + 0.4 * fbm(bu * 0.02, bv * 0.14, pal.seed + 3) + 0.12 * pores));

        // Darker end pieces beyond the fixed bridges.
        if (u < kTailBridgeU - 2 || u > kHeadBridgeU + 3) wood = mix(wood, pal.headWood, 0.75);

        // Slightly arched top: lighter along the middle, rim catches light on
        // the upper edge and falls into shade on the lower one.
        const double across = bv / kBodyHh;
        double k = 0.82 + 0.18 * std::cos(across * kPi / 2);
        const double rim = smooth(2.5, 0, -d);
        if (rim > 0) {
            // Edge normal from the distance field; light falls from the upper left.
            const double e = 0.05;
            const double nu = bodyDistance(u + e, v) - d;
            const double nv = bodyDistance(u, v + e) - d;
            const double len = std::sqrt(nu * nu + nv * nv) + 1e-12;
            const double facing = -(nu * 0.35 + nv * 0.94) / len;
            k *= 1 + rim * 0.4 * facing;
        }
        px.over(scale(wood, k * pal.woodDim), 1);
    }
    if (d < 0) {
        // Fixed bridges at both ends.
        for (double bu : {kTailBridgeU, kHeadBridgeU}) {
            if (std::fabs(u - bu) < 1.8 && v > kStringTop - 3.5 && v < kStringBottom + 3.5) {
                const double side = (u - bu) / 1.8;
                px.over(scale(pal.bridgeEdge, 0.9 + 0.3 * (side < 0 ? 1 : 0)), 1);
            }
        }
    }

    // Twisted silk cords: from the tail bridge over the tail end, where their
    // loose ends hang out and sag towards the player, each by its own amount.
    for (int s = 0; s < kStrings; ++s) {
        const double sv = stringV(s);
        Rng r(pal.seed * 131 + static_cast<std::uint64_t>(s));
        const double reach = 8 + 6 * r.uniform(), sag = 1.5 + 3.5 * r.uniform();
        if (u > kTailBridgeU || u < kTailEnd - reach - 1) continue;
        const double x = clamp01((kTailEnd - u) / reach);
        const double cv = sv + sag * x * x;
        const double w = 1.15 * kDetail * (1 - 0.25 * x);
        const double dist = std::fabs(v - cv);
        const double tip = 1 - smooth(reach - 1.2, reach, kTailEnd - u);
        if (u < kTailEnd && std::fabs(v - cv - 1.2 * kDetail) < w) px.over({0, 0, 0}, 0.3 * tip);
        if (dist < w) {
            // Slanted highlights read as a twist.
            const double twist = std::sin((u - kTailEnd) * 3.2 - (v - cv) * 4.5 + s);
            px.over(scale(pal.cord, 0.8 + 0.2 * twist), (1 - smooth(w - 0.3, w, dist)) * tip);
        }
    }

    // Strings with their shadows, then the movable bridges.
    for (int s = 0; s < kStrings; ++s) {
        const double sv = stringV(s);
        const double bu = bridgeU(s);
        if (u < kTailBridgeU - 1 || u > kHeadBridgeU + 6) continue;
        // Shadow on the wood, offset more where the string is raised by its bridge.
        const double lift = u < bu ? (u - kTailBridgeU) / (bu - kTailBridgeU) : (kHeadBridgeU - u) / (kHeadBridgeU - bu);
        const double off = (0.6 + 1.6 * clamp01(lift)) * kDetail;
        if (std::fabs(v - (sv + off)) < 0.35) px.over({0, 0, 0}, 0.35);
        if (std::fabs(v - sv) < 0.34) px.over(pal.string, 1);
    }
    for (int s = 0; s < kStrings; ++s) {
        const double sv = stringV(s), bu = bridgeU(s);
        if (inBridge(u - 1.2 * kBridgeSize, v - 1.6 * kBridgeSize, bu, sv)) px.over({0, 0, 0}, 0.45);
        if (inBridge(u, v, bu, sv)) {
            const double lit = clamp01((sv + 4.2 * kBridgeSize - v) / (5.8 * kBridgeSize));
            px.over(mix(pal.bridgeEdge, pal.bridge, 0.35 + 0.65 * lit), 1);
            if (std::fabs(v - sv) < 0.34) px.over(pal.string, 1);  // string resting on the crest
        }
    }
    return px;
}

}  // namespace

std::vector<std::uint8_t> drawGayageum(const ArtPalette& pal) {
    constexpr int kSub = 4;  // 4x4 supersampling
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kArtSize) * kArtSize * 4);
    for (int y = 0; y < kArtSize; ++y) {
        for (int x = 0; x < kArtSize; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const double u = (x + (sx + 0.5) / kSub) * kWinW / kArtSize;
                    const double v = (y + (sy + 0.5) / kSub) * kWinH / kArtSize;
                    const Pixel p = shade(pal, u, v);
                    r += p.r;
                    g += p.g;
                    b += p.b;
                    a += p.a;
                }
            }
            const double n = kSub * kSub;
            r /= n;
            g /= n;
            b /= n;
            a /= n;
            auto q = [](double c) { return static_cast<std::uint8_t>(std::floor(clamp01(c) * 255 + 0.5)); };
            std::uint8_t* o = &out[(static_cast<std::size_t>(y) * kArtSize + x) * 4];
            o[3] = q(a);
            if (o[3] == 0) {
                o[0] = o[1] = o[2] = 0;
            } else {
                o[0] = q(r / a);
                o[1] = q(g / a);
                o[2] = q(b / a);
            }
        }
    }
    return out;
}

void writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) throw Failure("cannot create " + tmp + ": " + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        std::remove(tmp.c_str());
        throw Failure("libpng could not start");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::remove(tmp.c_str());
        throw Failure("libpng failed while writing " + tmp);
    }
    png_init_io(png, f);
    // Pinned so the IDAT split (one chunk per 8 KiB zlib buffer) and the bytes
    // do not depend on library defaults.
    png_set_compression_buffer_size(png, 8192);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 2834, 2834, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const bool ok = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        throw Failure("cannot write " + tmp);
    }
    moveIntoPlace(tmp, path);
}

}  // namespace qm

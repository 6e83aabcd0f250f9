/*
 * Draws the icon by supersampling. DrawAppIcon maps the sample points of each pixel into a
 * 128-unit drawing, Sample gives the colour there or says it is clear, and the sums become colour
 * and alpha. The shapes are tested as plain geometry, later ones painting over earlier ones, so
 * the output size changes only the scale.
 */
#include "platform/common/app_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace movra::platform {
namespace {

struct Colour {
    double r, g, b;
};

Colour Hex(uint32_t rgb) {
    return {((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0};
}

constexpr uint32_t kBackground = 0x1d2b53;
constexpr uint32_t kMark = 0xfff1e8;
constexpr std::array<uint32_t, 16> kBlocks = {0xff004d, 0xffa300, 0xffec27, 0x00e436, 0xab5236, 0x29adff,
                                              0x83769c, 0xff77a8, 0x008751, 0xffccaa, 0x7e2553, 0xc2c3c7,
                                              0x5f574f, 0x00e4c4, 0xff6c24, 0xa8e72e};

bool InRoundedRect(double x, double y, double left, double top, double size, double radius) {
    if (x < left || y < top || x >= left + size || y >= top + size) return false;
    // The nearest point of the rectangle inset by radius, so only the corners are cut. For
    // Sample's outline, (9, 9) clamps to (28, 28), and 19 * 19 * 2 = 722 exceeds 400: clear.
    const double cx = std::clamp(x, left + radius, left + size - radius);
    const double cy = std::clamp(y, top + radius, top + size - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// A triangle pointing right: the vertical edge at left from top to bottom,
// the tip at (tip, (top + bottom) / 2).
bool InPlayMark(double x, double y, double left, double top, double bottom, double tip) {
    if (x < left || x > tip) return false;
    // Shrinks linearly from the full half height at left to 0 at the tip: with 44, 30, 98, 102 it
    // is 34 at x = 44 and 17 at x = 73. The tip must differ from left.
    const double half = (bottom - top) / 2 * (tip - x) / (tip - left);
    const double middle = (top + bottom) / 2;
    return y >= middle - half && y <= middle + half;
}

// The colour at one point of the 128-unit drawing; false where it is clear.
bool Sample(double x, double y, Colour& colour) {
    if (!InRoundedRect(x, y, 8, 8, 112, 20)) return false;
    colour = Hex(kBackground);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            // Blocks of 17 units on a pitch of 21 leave gaps of 4 and span 24 to 104.
            const double left = 24 + 21 * column, top = 24 + 21 * row;
            if (x >= left && x < left + 17 && y >= top && y < top + 17) colour = Hex(kBlocks[4 * row + column]);
        }
    // The larger triangle clears a border out of the blocks, so it has to come before the mark.
    if (InPlayMark(x, y, 44, 30, 98, 102)) colour = Hex(kBackground);
    if (InPlayMark(x, y, 51, 43, 85, 87)) colour = Hex(kMark);
    return true;
}

}  // namespace

std::vector<uint8_t> DrawAppIcon(int size) {
    if (size < 16 || size > 1024) return {};
    // Eight by eight samples per pixel smooth the edges.
    constexpr int kSamples = 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    const double scale = 128.0 / size;
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    Colour c{};
                    if (Sample((px + (sx + 0.5) / kSamples) * scale, (py + (sy + 0.5) / kSamples) * scale, c)) {
                        r += c.r;
                        g += c.g;
                        b += c.b;
                        a += 1;
                    }
                }
            uint8_t* p = &pixels[(static_cast<size_t>(py) * static_cast<size_t>(size) + static_cast<size_t>(px)) * 4];
            const double n = kSamples * kSamples;
            // Colours are kept unpremultiplied: divide by the covered samples.
            p[0] = static_cast<uint8_t>(a > 0 ? std::lround(255 * r / a) : 0);
            p[1] = static_cast<uint8_t>(a > 0 ? std::lround(255 * g / a) : 0);
            p[2] = static_cast<uint8_t>(a > 0 ? std::lround(255 * b / a) : 0);
            // Alpha divides by all 64 samples, covered or not: 32 covered give 128.
            p[3] = static_cast<uint8_t>(std::lround(255 * a / n));
        }

    return pixels;
}

}  // namespace movra::platform

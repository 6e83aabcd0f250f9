// The writer's exact output for fixed inputs: speed work on the writer must
// leave every byte as it was. When the coder's choices change on purpose,
// check the new files with the other tests and take the digests printed by
// the failing cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "writer/movra_encode.h"
#include "test_util.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::encode::TrackFormat;

enum class Content { kCartoon, kScroll, kNoise, kDither };

// 96 x 64 pictures, each kind leaning on other block types: flat shapes
// (skip, solid, two-colour), a scrolling texture (full blocks, slots),
// noise (thousands of pixel pairs) and an ordered dither over a gradient
// (mostly full blocks of few colours, close colours for lossy choices).
std::vector<uint8_t> Picture(Content kind, int f) {
    constexpr uint32_t W = 96, H = 64;
    std::vector<uint8_t> p(size_t{W} * H);
    std::mt19937 rng(static_cast<uint32_t>(f) + 11);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t& px = p[size_t{y} * W + x];
            switch (kind) {
                case Content::kCartoon: {
                    px = static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 3 : 9);
                    const int dx = static_cast<int>(x) - (10 + 5 * f), dy = static_cast<int>(y) - (20 + 2 * f);
                    if (dx * dx + dy * dy < 100) px = static_cast<uint8_t>(dx * dx + dy * dy > 60 ? 1 : 40 + (x + y) / 4);
                    break;
                }
                case Content::kScroll: {
                    const double v = std::sin((x + 3.0 * f) / 5.0) * std::cos(y / 7.0) + std::sin((x + y + 3.0 * f) / 11.0);
                    px = static_cast<uint8_t>(64 + static_cast<int>((v + 2) * 20));
                    break;
                }
                case Content::kNoise:
                    px = static_cast<uint8_t>(rng());
                    break;
                case Content::kDither: {
                    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
                    const int level = static_cast<int>(x + 2 * y) + 4 * f;
                    px = static_cast<uint8_t>(level / 16 + ((level % 16) > kBayer[y & 3][x & 3] ? 1 : 0));
                    break;
                }
            }
        }
    return p;
}

// A grey ramp: neighbouring indices are close colours.
std::vector<uint8_t> RampPalette() {
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) pal[3 * i + k] = static_cast<uint8_t>(((i / 4) << 2) | ((i / 4) >> 4));
    return pal;
}

std::vector<uint8_t> Tone(const TrackFormat& f, size_t frames) {
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < (f.stereo ? 2 : 1); ++ch) {
            const double s = std::sin(static_cast<double>(i) * (ch ? 0.031 : 0.05));
            if (f.sixteenBit) {
                const auto v = static_cast<int16_t>(8000 * s + static_cast<double>((i * 7919) % 601) - 300);
                pcm.push_back(static_cast<uint8_t>(v & 0xFF));
                pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            } else {
                pcm.push_back(static_cast<uint8_t>(128 + static_cast<int>(100 * s)));
            }
        }
    return pcm;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

struct GoldenCase {
    const char* name;
    Content content;
    int frames;
    int quality;
    bool ring;
    int32_t period;
    int tracks;  // 0: none, 1: 16-bit stereo compressed, 2: that and 8-bit mono raw
    size_t bytes;
    uint64_t digest;
};

class GoldenOutput : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutput, FileBytesStayTheSame) {
    const GoldenCase& gc = GetParam();
    MovieSettings s;
    s.width = 96;
    s.height = 64;
    s.quality = gc.quality;
    s.ringFrame = gc.ring;
    s.periodField = gc.period;
    MovieEncoder enc(s);
    if (gc.tracks >= 1) {
        TrackFormat t;
        t.stereo = true;
        enc.AddTrack(t, Tone(t, 22050));
    }
    if (gc.tracks >= 2) {
        TrackFormat t;
        t.compressed = false;
        t.sixteenBit = false;
        t.sampleRate = 11025;
        enc.AddTrack(t, Tone(t, 5000));
    }
    const std::vector<uint8_t> ramp = RampPalette();
    for (int f = 0; f < gc.frames; ++f) {
        // The palette changes half way through, so palette chunks are coded too.
        const std::vector<uint8_t> pal = f < gc.frames / 2 ? ramp : enctest::RepresentablePalette(3);
        enc.AddFrame(Picture(gc.content, f).data(), pal.data());
    }
    const std::vector<uint8_t> file = enc.Finish();
    char digest[32];
    std::snprintf(digest, sizeof digest, "0x%016llx", static_cast<unsigned long long>(Fnv1a(file)));
    EXPECT_EQ(file.size(), gc.bytes) << "digest " << digest;
    EXPECT_EQ(Fnv1a(file), gc.digest) << "size " << file.size() << ", digest " << digest;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, GoldenOutput,
    ::testing::Values(GoldenCase{"cartoon", Content::kCartoon, 8, 100, false, -6666, 0, 2736, 0x8b11ddae29beedd8ull},
                      GoldenCase{"cartoon_lossy_ring", Content::kCartoon, 8, 60, true, 80, 0, 3325, 0x4f9e632fc85fc1a7ull},
                      GoldenCase{"scroll", Content::kScroll, 8, 100, false, -6666, 1, 87068, 0x293ff00dc875a728ull},
                      GoldenCase{"scroll_lossy", Content::kScroll, 8, 70, false, -6666, 0, 17836, 0xc1ecfcf76370c0baull},
                      GoldenCase{"noise", Content::kNoise, 4, 100, true, 100, 2, 110457, 0x859b69922fa78a40ull},
                      GoldenCase{"noise_lossy", Content::kNoise, 4, 30, false, 0, 0, 32124, 0x1dd99b77c8507189ull},
                      GoldenCase{"dither", Content::kDither, 8, 100, false, -6666, 0, 3892, 0x555bb70ac8835decull},
                      GoldenCase{"dither_lossy", Content::kDither, 8, 85, false, 0, 2, 70756, 0xf51a80bbe68de801ull}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

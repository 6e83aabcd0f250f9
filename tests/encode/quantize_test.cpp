// The true-colour path: scene palettes and remapping.
#ifdef MOVRA_HAVE_QUANTIZE
#include <gtest/gtest.h>

#include <algorithm>

#include "writer/palette_coder.h"
#include "quantize.h"

namespace {

using movra::quantize::Remapper;
using movra::quantize::SceneQuantizer;

TEST(Quantize, FewShowableColoursComeBackExactly) {
    // 64 colours in 6-bit steps: the palette can hold every one.
    const uint32_t w = 64;
    std::vector<uint8_t> one(4 * w);
    for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &one[4 * x];
        p[0] = movra::encode::ExpandComponent(static_cast<uint8_t>(x));
        p[1] = movra::encode::ExpandComponent(static_cast<uint8_t>((x * 5) & 63));
        p[2] = movra::encode::ExpandComponent(static_cast<uint8_t>(63 - x / 2));
        p[3] = 255;
    }
    SceneQuantizer q(w, 1);
    std::string error;
    ASSERT_TRUE(q.Add(one.data(), error)) << error;
    std::array<uint8_t, 768> pal;
    ASSERT_TRUE(q.Finish(pal, error)) << error;
    movra::encode::RoundPalette(pal.data());
    Remapper r(pal, false);
    std::vector<uint8_t> idx(w);
    r.Remap(one.data(), w, 1, idx.data());
    for (uint32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(pal[3 * idx[x] + k], one[4 * x + k]) << "pixel " << x;
}

TEST(Quantize, DitheringKeepsTheAverageColour) {
    // A flat colour between two palette entries: nearest-colour mapping
    // gives one entry everywhere, dithering mixes both.
    std::array<uint8_t, 768> pal{};
    pal[3] = pal[4] = pal[5] = 255;  // entry 1 white, entry 0 black
    const uint32_t w = 32, h = 32;
    std::vector<uint8_t> rgba(4 * w * h, 128);
    std::vector<uint8_t> plain(w * h), dithered(w * h);
    Remapper(pal, false).Remap(rgba.data(), w, h, plain.data());
    Remapper(pal, true).Remap(rgba.data(), w, h, dithered.data());
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [&](uint8_t v) { return v == plain[0]; }));
    double ones = 0;
    for (uint8_t v : dithered) ones += v;
    EXPECT_NEAR(ones / (w * h), 0.5, 0.05);
}

TEST(Quantize, SceneCutsNeedABigChange) {
    const uint32_t w = 32, h = 32;
    std::vector<uint8_t> a(4 * w * h, 40), b = a, c(4 * w * h, 220);
    b[0] = 255;  // one pixel: same scene
    EXPECT_FALSE(movra::quantize::IsSceneCut(a.data(), b.data(), w, h));
    EXPECT_TRUE(movra::quantize::IsSceneCut(a.data(), c.data(), w, h));
}

}  // namespace
#endif

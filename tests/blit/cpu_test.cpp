// Processor features and the 16-bit colour tables.
#include <gtest/gtest.h>

#include <array>

#include "blit/cpu.h"
#include "movra/movra.h"
#include "movra/movraplw.h"

namespace {

// Checks the palette conversion against known 5-5-5 and 5-6-5 values, then the SIMD switch, whose
// setting is shared state that SimdLevel reads back without a handle.
TEST(ColourTables, ComponentsKeepTheirTopBits) {
    const struct {
        uint8_t r, g, b;
        uint16_t c555, c565;
    } cases[] = {
        {255, 255, 255, 0x7FFF, 0xFFFF},
        {255, 0, 0, 0x7C00, 0xF800},
        {0, 255, 0, 0x03E0, 0x07E0},
        {0, 0, 255, 0x001F, 0x001F},
        {7, 7, 7, 0x0000, 0x0020},  // green keeps one more bit in 5-6-5
        {8, 4, 8, 0x0401, 0x0821},
    };
    std::array<uint8_t, 768> pal{};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Cases start at palette entry 1, leaving entry 0 black. The last one, (8, 4, 8), gives 1,
        // 0, 1 in 5-5-5, or 0x0401, and 1, 1, 1 in 5-6-5, or 0x0821.
        pal[3 * (i + 1)] = cases[i].r;
        pal[3 * (i + 1) + 1] = cases[i].g;
        pal[3 * (i + 1) + 2] = cases[i].b;
    }
    std::array<uint16_t, 256> t555, t565;
    BuildColorTable555(t555.data(), pal.data());
    BuildColorTable565(t565.data(), pal.data());
    EXPECT_EQ(t555[0], 0);
    EXPECT_EQ(t565[0], 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(t555[i + 1], cases[i].c555) << i;
        EXPECT_EQ(t565[i + 1], cases[i].c565) << i;
    }
}

TEST(SimdLevel, UseMMXSwitchesAndAsks) {
    using namespace movra::blit;
    const uint32_t on = MovraUseMMX(1);
    EXPECT_EQ(SimdLevel(), on == 1 ? kLevelSimd : kLevelPlain);
#if defined(__x86_64__)
    EXPECT_EQ(on, 1u) << "SSE2 is part of x86-64";
#endif
    EXPECT_EQ(MovraUseMMX(0), 0u);
    EXPECT_EQ(SimdLevel(), kLevelPlain);
    EXPECT_EQ(MovraUseMMX(2), 0u);  // only asks
    EXPECT_EQ(MovraUseMMX(7), 0u);  // any other value only asks too
    EXPECT_EQ(SimdLevel(), kLevelPlain);
    // Switching on again must restore the first answer, and it leaves the detected level active
    // for whatever runs next in this process.
    EXPECT_EQ(MovraUseMMX(1), on);
    EXPECT_EQ(MovraUseMMX(2), on);
    EXPECT_EQ(DetectSimd(), SimdLevel());
}

}  // namespace

// The blitter handle: modes, flags, palette input, table rebuilding and the
// blend tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "blit/blend.h"
#include "movra/movra.h"
#include "movra/movraplw.h"
#include "sound/driver_table.h"

namespace {

// Owns a handle for one test, so that its tables are released even after a failed ASSERT.
struct BlitterDeleter {
    void operator()(MovraBlitter* b) const { MovraBlitClose(b); }
};
using Blitter = std::unique_ptr<MovraBlitter, BlitterDeleter>;

Blitter Open(uint32_t flags) { return Blitter(MovraBlitOpen(flags)); }

std::array<uint8_t, 768> RandomPalette(uint32_t seed) {
    // The sequence of mt19937 for a given seed is fixed by the C++ standard, so a failure can be
    // repeated on any machine.
    std::mt19937 rng(seed);
    std::array<uint8_t, 768> p;
    for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
    return p;
}

// The 16-bit modes lie 6 above their 8-bit counterparts: plain 0 and 6, doubled 1 and 7,
// interlaced 2 and 8, smoothed 3 and 9.
TEST(BlitterOpen, ModeIndexFollowsTheFlags) {
    const struct {
        uint32_t flags;
        uint32_t mode;
    } cases[] = {
        {0, 0},
        {MOVRA_BLIT_2X, 1},
        {MOVRA_BLIT_INTERLACE, 2},
        {MOVRA_BLIT_2X | MOVRA_BLIT_INTERLACE, 2},                       // interlacing wins over 2x
        {MOVRA_BLIT_2X | MOVRA_BLIT_INTERLACE | MOVRA_BLIT_SMOOTH, 3},   // smoothing wins over both
        {MOVRA_BLIT_555, 6},
        {MOVRA_BLIT_565 | MOVRA_BLIT_2X, 7},
        {MOVRA_BLIT_555 | MOVRA_BLIT_INTERLACE, 8},
        {MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH | MOVRA_BLIT_2X, 9},
        {0x3FFFFFF1u & ~(MOVRA_BLIT_2X | MOVRA_BLIT_SMOOTH | MOVRA_BLIT_INTERLACE), 0},  // other bits ignored
    };
    for (const auto& c : cases) {
        Blitter b = Open(c.flags);
        ASSERT_NE(b, nullptr) << std::hex << c.flags;
        EXPECT_EQ(b->mode, c.mode) << std::hex << c.flags;
        // The flags are kept exactly as given, including bits that have no effect on the mode.
        EXPECT_EQ(b->flags, c.flags);
        // A new handle has had no palette and built no blend table; the later tests count from
        // these starting values.
        EXPECT_EQ(b->firstPalette, 1u);
        EXPECT_EQ(b->paletteSerial, 0u);
        EXPECT_EQ(b->blendTableKind, 0u);
    }
}

// Smoothing needs a blend table and 16-bit output needs a colour table. Both are worked out from
// the palette, so palette storage exists as soon as one of them does.
TEST(BlitterOpen, TablesExistAsTheFlagsNeedThem) {
    const struct {
        uint32_t flags;
        bool palette, blend, colour;
    } cases[] = {
        {0, false, false, false},
        {MOVRA_BLIT_2X, false, false, false},
        {MOVRA_BLIT_SMOOTH, true, true, false},
        {MOVRA_BLIT_555, true, false, true},
        {MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH, true, true, true},
    };
    for (const auto& c : cases) {
        Blitter b = Open(c.flags);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->palette != nullptr, c.palette) << std::hex << c.flags;
        EXPECT_EQ(b->blendTable != nullptr, c.blend) << std::hex << c.flags;
        EXPECT_EQ(b->colorTable != nullptr, c.colour) << std::hex << c.flags;
    }
}

TEST(BlitterOpen, RejectsTheFormatWithoutPixels) {
    // Bits 30-31 = 01 name no pixel layout.
    EXPECT_EQ(MovraBlitOpen(0x40000000u), nullptr);
    Blitter b = Open(MOVRA_BLIT_565);
    EXPECT_EQ(MovraBlitSetFlags(b.get(), 0x40000000u), 0u);
    // A refused change must leave the handle as it was, still able to draw in its old mode.
    EXPECT_EQ(b->flags, MOVRA_BLIT_565);
}

// Tables are allocated on opening, so the flags given then set the limit for later changes. A
// handle opened with both tables can move to simpler modes, while one opened for plain doubling
// can go to interlacing but not to smoothing or 16 bits.
TEST(BlitterSetFlags, ChangesModeOnlyWithinTheOpenedTables) {
    Blitter all = Open(MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH);
    EXPECT_EQ(all->mode, 9u);
    EXPECT_EQ(MovraBlitSetFlags(all.get(), 0), 1u);
    EXPECT_EQ(all->mode, 0u);
    EXPECT_EQ(MovraBlitSetFlags(all.get(), MOVRA_BLIT_SMOOTH), 1u);
    EXPECT_EQ(all->mode, 3u);

    Blitter plain = Open(MOVRA_BLIT_2X);
    EXPECT_EQ(MovraBlitSetFlags(plain.get(), MOVRA_BLIT_SMOOTH), 0u);
    EXPECT_EQ(MovraBlitSetFlags(plain.get(), MOVRA_BLIT_555), 0u);
    EXPECT_EQ(plain->flags, MOVRA_BLIT_2X);
    EXPECT_EQ(plain->mode, 1u);
    EXPECT_EQ(MovraBlitSetFlags(plain.get(), MOVRA_BLIT_INTERLACE), 1u);
    EXPECT_EQ(plain->mode, 2u);

    // Having a colour table is not enough for smoothing: the blend table is missing here, so the
    // request is refused and mode 6 stays.
    Blitter sixteen = Open(MOVRA_BLIT_555);
    EXPECT_EQ(MovraBlitSetFlags(sixteen.get(), MOVRA_BLIT_555 | MOVRA_BLIT_SMOOTH), 0u);
    EXPECT_EQ(sixteen->mode, 6u);
}

TEST(BlitterSetPalette, ConvertsEveryInputLayout) {
    // Where red, green and blue sit in one entry of each layout.
    const struct {
        uint32_t flags;
        unsigned length, r, g, b;
    } cases[] = {
        {0, 3, 0, 1, 2},
        {MOVRA_PAL_BGR, 3, 2, 1, 0},
        {MOVRA_PAL_PAD_FIRST, 3, 0, 1, 2},  // without MOVRA_PAL_FOUR: no effect
        {MOVRA_PAL_FOUR, 4, 0, 1, 2},
        {MOVRA_PAL_FOUR | MOVRA_PAL_PAD_FIRST, 4, 1, 2, 3},
        {MOVRA_PAL_FOUR | MOVRA_PAL_BGR, 4, 2, 1, 0},  // the display layer's own colour table
        {MOVRA_PAL_FOUR | MOVRA_PAL_PAD_FIRST | MOVRA_PAL_BGR, 4, 3, 2, 1},
        {MOVRA_PAL_WORDS, 6, 0, 2, 4},
        {MOVRA_PAL_WORDS | MOVRA_PAL_FOUR | MOVRA_PAL_PAD_FIRST | MOVRA_PAL_BGR, 8, 6, 4, 2},
    };
    for (const auto& c : cases) {
        // The filler also lies in the padding entries and in the high bytes of the word layouts,
        // so a conversion that takes the wrong byte gives 0xEE.
        std::vector<uint8_t> input(256 * c.length, 0xEE);  // filler never read
        for (unsigned i = 0; i < 256; ++i) {
            // The three components differ in every entry, so swapped channels cannot go unnoticed:
            // entry 0 holds 0, 0x55 and 255. In the word layouts the value goes into the low byte
            // of each 16-bit component.
            input[i * c.length + c.r] = static_cast<uint8_t>(i);
            input[i * c.length + c.g] = static_cast<uint8_t>(i ^ 0x55);
            input[i * c.length + c.b] = static_cast<uint8_t>(255 - i);
        }
        // A 16-bit mode is used because the handle must have palette storage for the result to be
        // looked at.
        Blitter b = Open(MOVRA_BLIT_555);
        MovraBlitSetPalette(b.get(), input.data(), c.flags);
        for (unsigned i = 0; i < 256; ++i) {
            ASSERT_EQ(b->palette[3 * i], i) << "flags " << c.flags << " entry " << i;
            ASSERT_EQ(b->palette[3 * i + 1], i ^ 0x55) << "flags " << c.flags << " entry " << i;
            ASSERT_EQ(b->palette[3 * i + 2], 255 - i) << "flags " << c.flags << " entry " << i;
        }
    }
}

// A plain 8-bit mode only copies indices, so the palette is ignored and even the mark for the
// first palette stays set.
TEST(BlitterSetPalette, DoesNothingWithoutPaletteStorage) {
    Blitter b = Open(MOVRA_BLIT_2X);
    const auto pal = RandomPalette(1);
    MovraBlitSetPalette(b.get(), pal.data(), 0);
    EXPECT_EQ(b->paletteSerial, 0u);
    EXPECT_EQ(b->firstPalette, 1u);
}

// Counts SoundPoll calls through an installed driver with one open track.
int g_serviceCalls = 0;
void CountService() { ++g_serviceCalls; }
// These stand in for the rest of the driver. They answer 0 and do nothing, so CountService alone
// leaves a trace.
uint32_t OpenNothing(MovraTrack*, uint32_t) { return 0; }
void TrackNothing(MovraTrack*) {}
uint32_t CountNothing(MovraTrack*) { return 0; }
uint32_t VolumeNothing(MovraTrack*, uint32_t, uint32_t) { return 0; }

// Makes the library's sound polls visible as a count. The driver is installed and the track opened
// once for the whole suite, and the counter is cleared before each test.
class SoundPollCount : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SoundDriver driver{};
        driver.SoundService = CountService;
        driver.SoundOpenTrack = OpenNothing;
        driver.SoundCloseTrack = TrackNothing;
        driver.SoundPlayedBytes = CountNothing;
        driver.SoundResetTrack = TrackNothing;
        driver.SoundSuspendTrack = TrackNothing;
        driver.SoundResumeTrack = CountNothing;
        driver.SoundSetVolumePan = VolumeNothing;
        MovraInstallSoundDriver(&driver);
        movra::sound::AddOpenTrack();
    }
    // Takes back the track added in SetUpTestSuite, so that the shared count of open tracks is
    // right again for other suites.
    static void TearDownTestSuite() { movra::sound::RemoveOpenTrack(); }
    void SetUp() override {
        // The driver table belongs to the whole process. If it holds another service function the
        // counter would never move, so the test is skipped instead of failing.
        if (MovraSoundDriverTable()->SoundService != CountService) GTEST_SKIP() << "another driver is installed";
        g_serviceCalls = 0;
    }
};

TEST_F(SoundPollCount, TablesAreBuiltOncePerRealPaletteChange) {
    Blitter b = Open(MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH);
    // The first palette is taken even though it equals the cleared storage.
    const std::array<uint8_t, 768> black{};
    MovraBlitSetPalette(b.get(), black.data(), 0);
    // Each accepted palette raises paletteSerial, and a table records the serial it was built
    // from. Equal serials mean that the table is up to date.
    EXPECT_EQ(b->paletteSerial, 1u);
    EXPECT_EQ(b->firstPalette, 0u);
    EXPECT_EQ(b->blendTableSerial, 1u);
    EXPECT_EQ(b->blendTableKind, 16u);
    EXPECT_EQ(g_serviceCalls, 2) << "one poll before and one after the build";

    // The same colours again: the serial stays at 1, nothing is rebuilt and no further poll
    // happens.
    MovraBlitSetPalette(b.get(), black.data(), 0);
    EXPECT_EQ(b->paletteSerial, 1u);
    EXPECT_EQ(g_serviceCalls, 2);

    // The same colours in another layout are the same palette.
    std::array<uint8_t, 1024> blackFour{};
    // Compared after conversion, so neither the four-byte entries nor the swapped order makes it a
    // new palette.
    MovraBlitSetPalette(b.get(), blackFour.data(), MOVRA_PAL_FOUR | MOVRA_PAL_BGR);
    EXPECT_EQ(b->paletteSerial, 1u);

    const auto pal = RandomPalette(2);
    MovraBlitSetPalette(b.get(), pal.data(), 0);
    EXPECT_EQ(b->paletteSerial, 2u);
    EXPECT_EQ(b->blendTableSerial, 2u);
    // One rebuild for the new palette adds two polls to the earlier two.
    EXPECT_EQ(g_serviceCalls, 4);

    // Switching between 16-bit and 8-bit smoothing rebuilds; plain modes do not.
    EXPECT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_SMOOTH), 1u);
    EXPECT_EQ(b->blendTableKind, 8u);
    EXPECT_EQ(g_serviceCalls, 6);
    // Doubling does not use the blend table and leaves it alone. On returning to smoothing, kind 8
    // and serial 2 still match, so the count stays at 6.
    EXPECT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_2X), 1u);
    EXPECT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_SMOOTH), 1u);
    EXPECT_EQ(g_serviceCalls, 6);
    EXPECT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH), 1u);
    EXPECT_EQ(b->blendTableKind, 16u);
    EXPECT_EQ(g_serviceCalls, 8);
}

// Doubling in 16 bits needs only the colour table of 256 entries. The counter must stay at 0
// although a table was really built, which the serial shows.
TEST_F(SoundPollCount, ColourTableBuildsDoNotPoll) {
    Blitter b = Open(MOVRA_BLIT_555 | MOVRA_BLIT_2X);
    const auto pal = RandomPalette(3);
    MovraBlitSetPalette(b.get(), pal.data(), 0);
    EXPECT_EQ(b->colorTableSerial, 1u);
    EXPECT_EQ(g_serviceCalls, 0);
}

TEST(BlitterTables, ColourTableFollowsThePaletteAndTheLayout) {
    const auto pal = RandomPalette(4);
    std::array<uint16_t, 256> t555, t565;
    // The expected tables come from the public builders, so the test is about when the handle
    // builds its table and for which layout, not about the colour arithmetic.
    BuildColorTable555(t555.data(), pal.data());
    BuildColorTable565(t565.data(), pal.data());

    Blitter b = Open(MOVRA_BLIT_565 | MOVRA_BLIT_2X);
    // Palettes accepted in an 8-bit mode reach the colour table on the way back.
    ASSERT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_2X), 1u);
    MovraBlitSetPalette(b.get(), pal.data(), 0);
    // The palette has been stored, but the colour table is not built while an 8-bit mode is
    // active.
    EXPECT_EQ(b->colorTableSerial, 0u);
    ASSERT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_565), 1u);
    EXPECT_EQ(b->colorTableSerial, 1u);
    EXPECT_EQ(std::memcmp(b->colorTable, t565.data(), 512), 0);
    // A change of layout alone rebuilds at once, without a new palette.
    ASSERT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_555 | MOVRA_BLIT_INTERLACE), 1u);
    EXPECT_EQ(std::memcmp(b->colorTable, t555.data(), 512), 0);
    // Only the layout changed, so the palette serial must not have moved.
    EXPECT_EQ(b->paletteSerial, 1u);
}

TEST(BlitterTables, LayoutChangeRebuildsTheSixteenBitBlendTable) {
    const auto pal = RandomPalette(5);
    std::vector<uint16_t> expect(65536);
    // 65536 entries, one for each ordered pair of palette indices; at 2 bytes each they make the
    // 131072 bytes compared below.
    movra::blit::BuildBlendTable555(expect.data(), pal.data());
    Blitter b = Open(MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH);
    MovraBlitSetPalette(b.get(), pal.data(), 0);
    // Neither the palette serial nor the 16-bit kind changes here, so the layout has to be noticed
    // on its own account.
    ASSERT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_555 | MOVRA_BLIT_SMOOTH), 1u);
    EXPECT_EQ(std::memcmp(b->blendTable, expect.data(), 131072), 0);
}

TEST(BlendTables, SixteenBitTablesHalveEachComponentFirst) {
    std::array<uint8_t, 768> pal{};
    auto set = [&](unsigned i, uint8_t r, uint8_t g, uint8_t b) {
        pal[3 * i] = r, pal[3 * i + 1] = g, pal[3 * i + 2] = b;
    };
    set(1, 9, 9, 9);  // (9 >> 1) + (7 >> 1) = 7: below one 5-bit step; (9 + 7) / 2 would be 8
    set(2, 7, 7, 7);
    set(3, 255, 0, 0);
    set(4, 0, 255, 0);
    std::vector<uint16_t> t555(65536), t565(65536);
    movra::blit::BuildBlendTable555(t555.data(), pal.data());
    movra::blit::BuildBlendTable565(t565.data(), pal.data());
    // The mixture 7 is lost in 5 bits because 7 >> 3 is 0. Had the sum been halved instead, the 8
    // would have given 1 in each component.
    EXPECT_EQ(t555[1 * 256 + 2], 0x0000);
    EXPECT_EQ(t565[1 * 256 + 2], (1 << 5));  // green keeps a sixth bit: 7 >> 2 = 1
    EXPECT_EQ(t555[3 * 256 + 4], (15 << 10) | (15 << 5));  // 127 >> 3 = 15 in both
    // Red and green are both 127 in the mixture, and green keeps 6 bits: 127 >> 2 = 31. Blue is 0
    // in both entries and adds nothing.
    EXPECT_EQ(t565[3 * 256 + 4], (15 << 11) | (31 << 5));

    const auto random = RandomPalette(6);
    std::array<uint16_t, 256> c555, c565;
    BuildColorTable555(c555.data(), random.data());
    BuildColorTable565(c565.data(), random.data());
    movra::blit::BuildBlendTable555(t555.data(), random.data());
    movra::blit::BuildBlendTable565(t565.data(), random.data());
    // Halving first drops the lowest bit, so 255 with itself gives 127 + 127 = 254. That bit lies
    // below the 5-bit and 6-bit steps, which is why the diagonal still equals the plain colour
    // table.
    for (unsigned a = 0; a < 256; ++a) {
        EXPECT_EQ(t555[a * 257], c555[a]) << a;  // the diagonal is the entry's own colour
        EXPECT_EQ(t565[a * 257], c565[a]) << a;
        for (unsigned b = 0; b < a; ++b) {
            // Mixing does not depend on the order of the pair, so it is enough to compare the part
            // below the diagonal with the part above.
            ASSERT_EQ(t555[a * 256 + b], t555[b * 256 + a]);
            ASSERT_EQ(t565[a * 256 + b], t565[b * 256 + a]);
        }
    }
}

// A palette where every entry not named is far white.
std::array<uint8_t, 768> WhitePalette() {
    std::array<uint8_t, 768> p;
    p.fill(255);
    return p;
}
void Set(std::array<uint8_t, 768>& p, unsigned i, uint8_t r, uint8_t g, uint8_t b) {
    p[3 * i] = r, p[3 * i + 1] = g, p[3 * i + 2] = b;
}

// Each block sets up a small palette in which one rule decides the answer: first the rounding of
// the mixture, then the order among equally near entries, and last a palette in which all entries
// tie.
TEST(BlendTables, EightBitTableHalvesTheSumAndBreaksTiesByRedThenIndex) {
    std::vector<uint8_t> t(65536);
    {
        auto p = WhitePalette();
        Set(p, 10, 3, 3, 3);
        Set(p, 11, 5, 5, 5);
        Set(p, 12, 4, 4, 4);  // floor((3 + 5) / 2) = 4; halving first would give 1 + 2 = 3, entry 10
        movra::blit::BuildBlendTable8(t.data(), p.data());
        EXPECT_EQ(t[10 * 256 + 11], 12);
        EXPECT_EQ(t[11 * 256 + 10], 12);
        // An index mixed with itself gives itself.
        EXPECT_EQ(t[10 * 256 + 10], 10);
    }
    {
        // Mixture of 20 and 21 is (10, 10, 10); four candidates one step away.
        auto p = WhitePalette();
        Set(p, 20, 4, 4, 4);
        Set(p, 21, 16, 16, 16);
        // Entries 5 and 3 are both at squared distance 1 from the mixture. Red 9 comes before red
        // 11, so 5 wins although its index is higher.
        Set(p, 5, 9, 10, 10);   // lower red: comes first in the walk
        Set(p, 3, 11, 10, 10);  // lower index, higher red: loses
        movra::blit::BuildBlendTable8(t.data(), p.data());
        EXPECT_EQ(t[20 * 256 + 21], 5);
        Set(p, 5, 10, 9, 10);  // now 5 and 7 share red 10: the lower index wins
        Set(p, 7, 10, 11, 10);
        // Entry 3 moves to red 10 as well and is still one step away, so three entries now tie in
        // distance and red, and the lowest index, 3, is expected.
        Set(p, 3, 10, 10, 11);
        movra::blit::BuildBlendTable8(t.data(), p.data());
        EXPECT_EQ(t[20 * 256 + 21], 3);
    }
    {
        // Every entry the same colour: the first in the walk, index 0, wins.
        std::array<uint8_t, 768> p{};
        movra::blit::BuildBlendTable8(t.data(), p.data());
        EXPECT_EQ(t[1 * 256 + 2], 0);
        EXPECT_EQ(t[200 * 256 + 100], 0);
        // The diagonal is not searched: although index 0 has the same colour and would win a
        // search, 200 stays 200.
        EXPECT_EQ(t[200 * 256 + 200], 200);
    }
}

// The walk's early stop must never change the answer of a full search.
TEST(BlendTables, EightBitTableMatchesAFullSearch) {
    for (uint32_t seed : {7u, 8u}) {
        auto p = RandomPalette(seed);
        // Only the reds 0, 60, 120 and 180 remain, so about a quarter of the entries share each
        // value.
        if (seed == 8)  // few distinct reds: many ties, long walks
            for (unsigned i = 0; i < 256; ++i) p[3 * i] = static_cast<uint8_t>((p[3 * i] & 3) * 60);
        std::vector<uint8_t> t(65536);
        movra::blit::BuildBlendTable8(t.data(), p.data());
        for (unsigned a = 0; a < 256; ++a) {
            ASSERT_EQ(t[a * 257], a);
            for (unsigned b = a + 1; b < 256; ++b) {
                // The components are never negative, so integer division rounds the halved sum
                // down, as the table does.
                const int tr = (p[3 * a] + p[3 * b]) / 2, tg = (p[3 * a + 1] + p[3 * b + 1]) / 2,
                          tb = (p[3 * a + 2] + p[3 * b + 2]) / 2;
                // Tuples compare from left to right, which gives the table's own order: nearest
                // first, then lower red, then lower index. The start value exceeds the largest
                // possible squared distance, 3 * 255 * 255 = 195075, so the first entry replaces
                // it.
                std::tuple<int, int, unsigned> best{1 << 30, 0, 0};  // distance, red, index
                for (unsigned c = 0; c < 256; ++c) {
                    const int dr = tr - p[3 * c], dg = tg - p[3 * c + 1], db = tb - p[3 * c + 2];
                    best = std::min(best, std::tuple<int, int, unsigned>{dr * dr + dg * dg + db * db, p[3 * c], c});
                }
                ASSERT_EQ(t[a * 256 + b], std::get<2>(best)) << "seed " << seed << " pair " << a << "," << b;
                // Only pairs with b above a are searched; the mirrored entry is checked here
                // against the same result.
                ASSERT_EQ(t[b * 256 + a], t[a * 256 + b]);
            }
        }
    }
}

// The simd column marks the modes whose text names SIMD when it is on: doubling and interlacing,
// in 8 and 16 bits. Plain copying and smoothing keep the same text either way.
TEST(BlitterString, NamesTheModeAndTheSimdUse) {
    const struct {
        uint32_t flags;
        const char* name;
        bool simd;
    } cases[] = {
        {0, "8-bit 1x", false},
        {MOVRA_BLIT_2X, "8-bit 2x", true},
        {MOVRA_BLIT_INTERLACE, "8-bit 2x Interlaced", true},
        {MOVRA_BLIT_SMOOTH, "8-bit 2x Smoothing", false},
        {MOVRA_BLIT_555, "16-bit 1x", false},
        {MOVRA_BLIT_565 | MOVRA_BLIT_2X, "16-bit 2x", true},
        {MOVRA_BLIT_555 | MOVRA_BLIT_INTERLACE, "16-bit 2x Interlaced", true},
        {MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH, "16-bit 2x Smoothing", false},
    };
    // Remembers whether this processor can use SIMD at all, since the suffix is expected only
    // then.
    const bool simdHost = MovraUseMMX(1) == 1;
    for (const auto& c : cases) {
        Blitter b = Open(c.flags);
        char text[MOVRA_BLIT_STRING_SIZE];
        // The function returns the buffer it was given, so a call can be used directly as a
        // string, as in the check with SIMD off.
        EXPECT_EQ(MovraBlitString(b.get(), text), text);
        EXPECT_STREQ(text, (std::string(c.name) + (c.simd && simdHost ? " using MMX" : "")).c_str());
        // The text follows the switch at the time of the call: the same open handle loses the
        // suffix as soon as SIMD is off.
        MovraUseMMX(0);
        EXPECT_STREQ(MovraBlitString(b.get(), text), c.name);
        MovraUseMMX(1);
    }
    // The longest text has 30 characters, so with the terminating zero the buffer needs exactly
    // 31. A longer mode name would have to raise the constant too.
    EXPECT_EQ(std::strlen("16-bit 2x Interlaced using MMX") + 1, MOVRA_BLIT_STRING_SIZE);
}

}  // namespace

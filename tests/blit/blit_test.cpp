// MovraBlit: addressing of both pictures, the kernel per mode and the
// choice between the plain and the SIMD forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "blit/cpu.h"
#include "blit/kernels.h"
#include "movra/movraplw.h"

namespace {

// Lets unique_ptr close the handle at the end of the scope, also when a failed ASSERT leaves the
// test early.
struct BlitterDeleter {
    void operator()(MovraBlitter* b) const { MovraBlitClose(b); }
};
using Blitter = std::unique_ptr<MovraBlitter, BlitterDeleter>;

// Fills destinations before a blit, so a byte that still has this value afterwards was not
// written. The fixed pictures in these tests avoid it as a pixel value.
constexpr uint8_t kUntouched = 0xCD;

// A grey ramp: entry i is (i, i, i), so 16-bit colours are easy to name.
std::array<uint8_t, 768> Ramp() {
    // Dividing the byte index by 3 gives the three components of an entry the same value: bytes
    // 27, 28 and 29 are all 9.
    std::array<uint8_t, 768> p;
    for (unsigned i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i / 3);
    return p;
}

// Puts the low byte first, the order in which 16-bit pixels lie in memory on the platform.
uint16_t Get16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }

const uint32_t kAllModes[] = {0,
                              MOVRA_BLIT_2X,
                              MOVRA_BLIT_INTERLACE,
                              MOVRA_BLIT_SMOOTH,
                              MOVRA_BLIT_565,
                              MOVRA_BLIT_565 | MOVRA_BLIT_2X,
                              MOVRA_BLIT_565 | MOVRA_BLIT_INTERLACE,
                              MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH};

TEST(MovraBlit, EmptyRectanglesWriteNothing) {
    const std::vector<uint8_t> src(64, 9);
    for (uint32_t flags : kAllModes) {
        Blitter b(MovraBlitOpen(flags));
        const auto ramp = Ramp();
        MovraBlitSetPalette(b.get(), ramp.data(), 0);
        std::vector<uint8_t> dst(256, kUntouched);
        // One call has width 0 and the other height 0, since a kernel that guards only one of its
        // loops could still write for the other.
        MovraBlit(b.get(), dst.data(), 16, 0, 0, src.data(), 8, 0, 0, 0, 4);
        MovraBlit(b.get(), dst.data(), 16, 0, 0, src.data(), 8, 0, 0, 4, 0);
        EXPECT_EQ(dst, std::vector<uint8_t>(256, kUntouched)) << "flags " << std::hex << flags;
    }
}

// The smallest picture shows the whole block that one source pixel covers. The two bytes to the
// right in each row must stay untouched, which catches a kernel that writes too wide.
TEST(MovraBlit, OnePixelDoubledAndInterlaced) {
    const uint8_t seven = 7;
    Blitter b(MovraBlitOpen(MOVRA_BLIT_2X));
    std::vector<uint8_t> dst(8, kUntouched);  // two rows of 4 bytes
    MovraBlit(b.get(), dst.data(), 4, 0, 0, &seven, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{7, 7, kUntouched, kUntouched, 7, 7, kUntouched, kUntouched}));

    // The same handle changes mode here. Interlacing doubles the pixel across but leaves the
    // second row alone, so only two of the eight bytes may change.
    ASSERT_EQ(MovraBlitSetFlags(b.get(), MOVRA_BLIT_INTERLACE), 1u);
    dst.assign(8, kUntouched);
    MovraBlit(b.get(), dst.data(), 4, 0, 0, &seven, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{7, 7, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
                                         kUntouched}));
}

TEST(MovraBlit, SmoothedTwoByTwo) {
    // Source rows (a, b) and (c, d); m(s, t) is the blend table entry.
    const uint8_t a = 10, b = 20, c = 30, d = 40;
    const uint8_t src[4] = {a, b, c, d};
    Blitter h(MovraBlitOpen(MOVRA_BLIT_SMOOTH));
    std::array<uint8_t, 768> pal{};
    std::mt19937 rng(9);
    // Random colours make the blend table irregular, so reading a wrong pair is likely to give a
    // different index. A smooth ramp could hide such a mistake.
    for (uint8_t& x : pal) x = static_cast<uint8_t>(rng());
    MovraBlitSetPalette(h.get(), pal.data(), 0);
    const auto* t = static_cast<const uint8_t*>(h->blendTable);
    // The table holds one row of 256 results for each first index, so the pair (10, 20) is found
    // at 10 * 256 + 20 = 2580.
    auto m = [&](uint8_t s, uint8_t u) { return t[s * 256 + u]; };
    std::vector<uint8_t> dst(16, kUntouched);
    MovraBlit(h.get(), dst.data(), 4, 0, 0, src, 2, 0, 0, 2, 2);
    // The first source row has nothing above it, so its two output rows are equal. The second
    // row's upper line mixes with the row above: a with c on the left, b with d at the right end,
    // and the diagonal pair b and c between them. Its lower line mixes only sideways, like the
    // first row.
    EXPECT_EQ(dst, (std::vector<uint8_t>{a, a, m(a, b), b,              //
                                         a, a, m(a, b), b,              //
                                         m(a, c), m(a, c), m(b, c), m(b, d),  //
                                         c, c, m(c, d), d}));
}

TEST(MovraBlit, SixteenBitSmoothingEndsEachBlockWithTheOwnColour) {
    const uint8_t src[2] = {200, 100};
    Blitter h(MovraBlitOpen(MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH));
    const auto ramp = Ramp();
    MovraBlitSetPalette(h.get(), ramp.data(), 0);
    std::vector<uint8_t> dst(16, kUntouched);  // 2 rows x 4 pixels x 2 bytes
    MovraBlit(h.get(), dst.data(), 8, 0, 0, src, 2, 0, 0, 2, 1);
    // Packs one grey value as 5, 6 and 5 bits. For 150 that is 18, 37 and 18; green keeps one bit
    // more, so it is shifted by 2 and not by 3.
    auto grey = [](unsigned v) { return static_cast<uint16_t>(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3)); };
    // Pixel 100 next to 200: mixtures of halves, 100 + 50 = 150.
    const uint16_t expect[8] = {grey(200), grey(200), grey(150), grey(100),
                                grey(200), grey(200), grey(150), grey(100)};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(Get16(dst, 2 * i), expect[i]) << i;
}

// Where the first pixel lands for destination (10, 5): doubling modes
// scale the coordinates, 16-bit modes the bytes.
TEST(MovraBlit, DestinationStartPerMode) {
    // Offsets are in bytes. For (10, 5) the plain 8-bit mode gives 5 * 200 + 10 = 1010. Doubling
    // gives 2020, which is row 10, byte 20, and doubled 16-bit pixels give 2040, which is row 10,
    // byte 40.
    constexpr int32_t kPitch = 200;
    const struct {
        uint32_t flags;
        size_t offset;
        unsigned bytes;
    } cases[] = {
        {0, 5 * kPitch + 10, 1},
        {MOVRA_BLIT_2X, 2 * (5 * kPitch + 10), 1},
        {MOVRA_BLIT_INTERLACE, 2 * (5 * kPitch + 10), 1},
        {MOVRA_BLIT_SMOOTH, 2 * (5 * kPitch + 10), 1},
        {MOVRA_BLIT_565, 5 * kPitch + 20, 2},
        {MOVRA_BLIT_565 | MOVRA_BLIT_2X, 2 * (5 * kPitch + 20), 2},
        {MOVRA_BLIT_565 | MOVRA_BLIT_INTERLACE, 2 * (5 * kPitch + 20), 2},
        {MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH, 2 * (5 * kPitch + 20), 2},
    };
    // One source pixel at (3, 2) of a picture of pitch 7.
    std::vector<uint8_t> src(7 * 4, 0);
    // The only nonzero byte of the source, at index 17. A wrong source address would pick up 0 and
    // leave the destination black.
    src[2 * 7 + 3] = 255;
    const auto ramp = Ramp();
    for (const auto& c : cases) {
        Blitter b(MovraBlitOpen(c.flags));
        MovraBlitSetPalette(b.get(), ramp.data(), 0);
        // Cleared to 0 instead of kUntouched, so that the first nonzero byte marks the start of
        // the drawn pixel. Fourteen rows leave room for the doubled rows 10 and 11.
        std::vector<uint8_t> dst(kPitch * 14, 0);
        MovraBlit(b.get(), dst.data(), kPitch, 10, 5, src.data(), 7, 3, 2, 1, 1);
        size_t first = 0;
        while (first < dst.size() && dst[first] == 0) ++first;
        EXPECT_EQ(first, c.offset) << "flags " << std::hex << c.flags;
        // Checks the last byte of the pixel. White is 0xFFFF in 16 bits, so this shows that both
        // of its bytes arrived.
        EXPECT_EQ(dst[c.offset + c.bytes - 1], 0xFF) << "flags " << std::hex << c.flags;
    }
}

TEST(MovraBlit, NegativePitchDrawsUprightOnABottomUpSurface) {
    // A 3 x 2 picture with rows (1 2 3) and (4 5 6) onto a bottom-up surface
    // whose memory row 0 is the picture's last row.
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    Blitter b(MovraBlitOpen(MOVRA_BLIT_2X));
    std::vector<uint8_t> surface(4 * 6, kUntouched);  // 4 rows of 6 bytes
    // The start pointer addresses the last row in memory, and the negative pitch steps towards
    // lower addresses. Source row (1 2 3) therefore fills memory rows 3 and 2, and (4 5 6) fills
    // rows 1 and 0.
    MovraBlit(b.get(), surface.data() + 3 * 6, -6, 0, 0, src, 3, 0, 0, 3, 2);
    EXPECT_EQ(surface, (std::vector<uint8_t>{4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6,  //
                                             1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3}));
}

TEST(MovraBlit, SwitchingSimdOffSelectsThePlainForms) {
    using namespace movra::blit;
    MovraUseMMX(0);
    EXPECT_EQ(SimdLevel(), kLevelPlain);
    EXPECT_EQ(&ActiveKernels(), &PlainKernels());
    // The return value says whether SIMD is really in use, so the test also holds on a processor
    // without it; the comparisons below then run the plain form twice.
    const bool simd = MovraUseMMX(1) == 1;
    EXPECT_EQ(&ActiveKernels(), simd ? &SimdKernels() : &PlainKernels());

    // Both forms through the entry point, on a picture wider than a vector.
    std::vector<uint8_t> src(37 * 5);
    std::mt19937 rng(10);
    for (uint8_t& x : src) x = static_cast<uint8_t>(rng());
    const auto ramp = Ramp();
    for (uint32_t flags : kAllModes) {
        Blitter b(MovraBlitOpen(flags));
        MovraBlitSetPalette(b.get(), ramp.data(), 0);
        // Large enough for the widest case: 37 pixels doubled at 2 bytes each make 148 bytes a
        // row, and 5 rows doubled make 10. Both buffers start with the same filler, so a stray
        // write by one form shows up as well.
        std::vector<uint8_t> withSimd(4 * 37 * 10, kUntouched), without = withSimd;
        MovraBlit(b.get(), withSimd.data(), 4 * 37, 0, 0, src.data(), 37, 0, 0, 37, 5);
        MovraUseMMX(0);
        MovraBlit(b.get(), without.data(), 4 * 37, 0, 0, src.data(), 37, 0, 0, 37, 5);
        // The switch is shared by the whole process, so it is turned on again for the next mode
        // and for later tests.
        MovraUseMMX(1);
        EXPECT_EQ(withSimd, without) << "flags " << std::hex << flags;
    }
}

// A null handle must be accepted by the entry point without touching the destination, although the
// other arguments are valid.
TEST(MovraBlit, NullHandleDoesNothing) {
    uint8_t dst[4] = {1, 2, 3, 4};
    const uint8_t src[4] = {9, 9, 9, 9};
    MovraBlit(nullptr, dst, 4, 0, 0, src, 4, 0, 0, 4, 1);
    EXPECT_EQ(dst[0], 1);
}

}  // namespace

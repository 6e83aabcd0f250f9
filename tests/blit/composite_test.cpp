// Transparent, masked and merged copies, the fill, and the copies between
// graphics buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "movra/movraplw.h"

namespace {

// Checks byte-wise copies, key compositing and fills by running a library call and comparing the
// destination bytes with fixed values or a per-pixel loop. The raw-picture and fill tests need an
// open handle, which Blitter owns and closes at scope end. The buffer tests need no handle: Buffer
// pairs a descriptor with its bytes, and RunOp picks the call. Random supplies repeatable
// pictures, with extra key pixels where both sides of a rule should be hit.
struct BlitterDeleter {
    void operator()(MovraBlitter* b) const { MovraBlitClose(b); }
};
using Blitter = std::unique_ptr<MovraBlitter, BlitterDeleter>;

constexpr uint8_t kKey = 3;

// The same seed gives the same bytes in every run. With keyed set, about a third of the bytes
// become kKey; without it kKey can still turn up by chance, so a test that needs a key-free
// picture has to remove it.
std::vector<uint8_t> Random(size_t n, uint32_t seed, bool keyed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = keyed && rng() % 3 == 0 ? kKey : static_cast<uint8_t>(rng());
    return v;
}

// 8 x 4 pictures of pitch 8 (raw-picture functions).
constexpr uint32_t kW = 8, kH = 4;

TEST(RawComposite, TransparentSourceLeavesTheDestination) {
    Blitter b(MovraBlitOpen(0));
    const std::vector<uint8_t> src(kW * kH, kKey);
    std::vector<uint8_t> dst = Random(kW * kH, 1, false);
    const auto before = dst;
    MovraBlitTrans(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, kH, kKey);
    EXPECT_EQ(dst, before);
    // Only the low 8 bits name the index.
    MovraBlitTrans(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, kH, 0x100 | kKey);
    EXPECT_EQ(dst, before);
}

TEST(RawComposite, MergeCopiesOrTakesTheSecondPicture) {
    Blitter b(MovraBlitOpen(0));
    const auto second = Random(kW * kH, 2, false);
    auto src = Random(kW * kH, 3, false);
    // Turns each 3 into 4, so no source pixel is the key and the merge has to reproduce src
    // exactly.
    for (uint8_t& v : src)
        if (v == kKey) v = kKey + 1;
    std::vector<uint8_t> dst(kW * kH, 0);
    MovraBlitMerge(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, kH, kKey, second.data());
    EXPECT_EQ(dst, src);
    const std::vector<uint8_t> allKey(kW * kH, kKey);
    // dst still holds src from the first merge, so a pixel the call skipped would show up as a
    // difference from second.
    MovraBlitMerge(b.get(), dst.data(), kW, 0, 0, allKey.data(), kW, 0, 0, kW, kH, kKey, second.data());
    EXPECT_EQ(dst, second);
}

// Each rule on a sub-rectangle at offsets, against the per-pixel rule.
TEST(RawComposite, RulesAndAddressing) {
    // The two pitches differ from each other and from the width, so mixing them up moves pixels.
    // Reads cover columns 2 to 18 of rows 1 to 3, writes columns 3 to 19 of rows 2 to 4, all
    // inside the 5 and 6 rows allocated.
    constexpr int32_t kSrcPitch = 21, kDstPitch = 23;
    constexpr uint32_t sx = 2, sy = 1, dx = 3, dy = 2, w = 17, h = 3;
    const auto src = Random(kSrcPitch * 5, 4, true);
    const auto other = Random(kSrcPitch * 5, 5, true);
    const auto dst0 = Random(kDstPitch * 6, 6, false);
    Blitter b(MovraBlitOpen(0));
    for (int op = 0; op < 3; ++op) {
        auto dst = dst0;
        auto expect = dst0;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // The second picture shares the source's pitch and offsets. For x = y = 0 both are
                // read at 1 * 21 + 2 = 23, while the destination pixel is at 2 * 23 + 3 = 49.
                const uint8_t s = src[(sy + y) * kSrcPitch + sx + x], m = other[(sy + y) * kSrcPitch + sx + x];
                uint8_t& d = expect[(dy + y) * kDstPitch + dx + x];
                if (op == 0 && s != kKey) d = s;
                // The mask rule tests the second picture but writes the source pixel, so a source
                // pixel equal to the key is still copied.
                if (op == 1 && m != kKey) d = s;
                if (op == 2) d = s != kKey ? s : m;
            }
        }
        if (op == 0) MovraBlitTrans(b.get(), dst.data(), kDstPitch, dx, dy, src.data(), kSrcPitch, sx, sy, w, h, kKey);
        if (op == 1)
            MovraBlitMask(b.get(), dst.data(), kDstPitch, dx, dy, src.data(), kSrcPitch, sx, sy, w, h, kKey,
                          other.data());
        if (op == 2)
            MovraBlitMerge(b.get(), dst.data(), kDstPitch, dx, dy, src.data(), kSrcPitch, sx, sy, w, h, kKey,
                           other.data());
        EXPECT_EQ(dst, expect) << "operation " << op;
    }
}

TEST(RawComposite, OnlyEightBitOneToOneHandlesWrite) {
    const auto src = Random(kW * kH, 7, false);
    for (uint32_t flags : {MOVRA_BLIT_2X, MOVRA_BLIT_SMOOTH, MOVRA_BLIT_555}) {
        Blitter b(MovraBlitOpen(flags));
        // Four times the picture size leaves room for doubled output, so an unwanted write would
        // land in the vector and fail the comparison.
        std::vector<uint8_t> dst(4 * kW * kH, 0);
        MovraBlitTrans(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, kH, kKey);
        MovraBlitMask(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, kH, kKey, src.data());
        MovraBlitMerge(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, kH, kKey, src.data());
        EXPECT_EQ(dst, std::vector<uint8_t>(4 * kW * kH, 0)) << std::hex << flags;
    }
    Blitter b(MovraBlitOpen(0));
    std::vector<uint8_t> dst(kW * kH, 0);
    // Zero width here and zero height in the next call, on a handle that does composite, must also
    // write nothing.
    MovraBlitTrans(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, 0, kH, kKey);
    MovraBlitMerge(b.get(), dst.data(), kW, 0, 0, src.data(), kW, 0, 0, kW, 0, kKey, src.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(kW * kH, 0));
}

TEST(BlitClear, FillsWithIndexOrPixelValue) {
    std::array<uint8_t, 768> pal;
    // The product wraps at 256. Entry 5 gets bytes 105, 112 and 119, which keep their top five
    // bits as 13, 14 and 14, so colours[5] is 0x35CE, well apart from colours[0], which is 0x0001.
    for (unsigned i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>(i * 7);
    std::array<uint16_t, 256> colours;
    BuildColorTable555(colours.data(), pal.data());

    Blitter sixteen(MovraBlitOpen(MOVRA_BLIT_555 | MOVRA_BLIT_2X));
    MovraBlitSetPalette(sixteen.get(), pal.data(), 0);
    const struct {
        int32_t colour;
        uint16_t pixel;
    } cases[] = {
        {-0x1F, 0x001F},                  // the negated value is the pixel itself
        {5, colours[5]},                  // an index goes through the colour table
        {0, colours[0]},
        {261, colours[5]},                // indexes wrap at the table's 256 entries
        {INT_MIN, 0x0000},                // -(-2^31) is 2^31: low 16 bits 0
        {-0x12345, 0x2345},
    };
    for (const auto& c : cases) {
        // Rows of 6 pixels, pitch 14 bytes; fill 2 x 2 at (1, 1): no doubling of coordinates.
        std::vector<uint8_t> dst(14 * 3, 0xEE);
        // The pitch counts bytes but x and width count pixels: the first pixel filled starts at
        // byte 14 + 2 * 1 = 16. The last two bytes of each row are padding and must keep 0xEE.
        MovraBlitClear(sixteen.get(), dst.data(), 14, 1, 1, 2, 2, c.colour);
        std::vector<uint8_t> expect(14 * 3, 0xEE);
        for (size_t row : {1, 2})
            for (size_t x : {1, 2}) {
                // Pixels are stored low byte first, so 0x001F becomes 1F 00.
                expect[row * 14 + 2 * x] = static_cast<uint8_t>(c.pixel);
                expect[row * 14 + 2 * x + 1] = static_cast<uint8_t>(c.pixel >> 8);
            }
        EXPECT_EQ(dst, expect) << "colour " << c.colour;
    }

    // 8-bit: the index, or the negated value's low byte; rows walk upward.
    Blitter eight(MovraBlitOpen(MOVRA_BLIT_SMOOTH));
    // All three colours must store 5: the index itself, the negation of -5, and the low byte of
    // 0x105.
    for (const int32_t colour : {5, -5, -0x105}) {
        std::vector<uint8_t> dst(5 * 3, 0xEE);
        // Row 0 starts at byte 10 and the negative pitch puts row 1 at byte 5. With x = 1 and
        // width 3 that fills bytes 11 to 13 and 6 to 8; bytes 0 to 4 stay untouched.
        MovraBlitClear(eight.get(), dst.data() + 10, -5, 1, 0, 3, 2, colour);
        std::vector<uint8_t> expect(5 * 3, 0xEE);
        for (size_t i : {6, 7, 8, 11, 12, 13}) expect[i] = 5;
        EXPECT_EQ(dst, expect) << "colour " << colour;
    }
}

// --- Graphics buffers -------------------------------------------------------

// A buffer holding a picture; pixel (x, y) of the picture sits in memory row
// y, or height - 1 - y when the buffer is bottom-up.
struct Buffer {
    // gb.pixels points into memory, so hand a Buffer around by reference or pointer: a copy's gb
    // would still point at the original's bytes.
    GraphicsBuffer gb{};
    std::vector<uint8_t> memory;
    Buffer(uint32_t width, uint32_t height, uint32_t pitch, bool bottomUp) : memory(size_t{pitch} * height, 0) {
        gb.bottomUp = bottomUp ? 1 : 0;
        gb.width = width;
        gb.height = height;
        gb.pitch = pitch;
        gb.pixels = memory.data();
    }
    // y must be below the height, or the unsigned subtraction wraps. In a bottom-up buffer 9 rows
    // high, y = 2 is memory row 6.
    uint8_t& At(uint32_t x, uint32_t y) {
        const uint32_t row = gb.bottomUp ? gb.height - 1 - y : y;
        return memory[size_t{row} * gb.pitch + x];
    }
    // Fills the padding beyond the width too, so a write that runs past a row's end shows up when
    // whole memories are compared.
    void Fill(uint32_t seed, bool keyed) {
        const auto v = Random(memory.size(), seed, keyed);
        memory = v;
        // Assigning to the vector may replace its storage, so the descriptor's pointer is taken
        // again.
        gb.pixels = memory.data();
    }
};

// The row-order test counts from kCopy to kMerge and casts back, so the values must stay
// consecutive with these two at the ends.
enum Op { kCopy, kTrans, kMask, kMerge };

// other is used by the mask and merge calls only; callers may pass it for the other operations as
// well.
void RunOp(Op op, Buffer& d, uint32_t dx, uint32_t dy, const Buffer& s, uint32_t sx, uint32_t sy, uint32_t w,
         uint32_t h, const GraphicsBuffer* other) {
    switch (op) {
        case kCopy: MovraBufferToBuffer(&d.gb, dx, dy, &s.gb, sx, sy, w, h); break;
        case kTrans: MovraBufferToBufferTrans(&d.gb, dx, dy, &s.gb, sx, sy, w, h, kKey); break;
        case kMask: MovraBufferToBufferMask(&d.gb, dx, dy, &s.gb, sx, sy, w, h, kKey, other); break;
        case kMerge: MovraBufferToBufferMerge(&d.gb, dx, dy, &s.gb, sx, sy, w, h, kKey, other); break;
    }
}

// Every operation between every pair of row orders lands upright.
TEST(BufferToBuffer, UprightForEveryRowOrder) {
    constexpr uint32_t sx = 3, sy = 2, dx = 1, dy = 4, w = 19, h = 5;
    for (int op = kCopy; op <= kMerge; ++op) {
        for (int orders = 0; orders < 4; ++orders) {
            // Bit 0 of orders flips the destination and bit 1 the source. The second buffer
            // follows the source's order, since mask and merge need both laid out alike.
            const bool dstUp = orders & 1, srcUp = orders & 2;
            Buffer s(24, 9, 24, srcUp), m(24, 9, 24, srcUp), d(22, 11, 32, dstUp);
            s.Fill(11, true);
            m.Fill(12, true);
            d.Fill(13, false);
            Buffer expect(22, 11, 32, dstUp);
            // Copying the bytes is enough, because At goes through memory and never through
            // gb.pixels.
            expect.memory = d.memory;
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t sv = s.At(sx + x, sy + y), mv = m.At(sx + x, sy + y);
                    uint8_t& dv = expect.At(dx + x, dy + y);
                    if (op == kCopy || (op == kTrans && sv != kKey) || (op == kMask && mv != kKey)) dv = sv;
                    if (op == kMerge) dv = sv != kKey ? sv : mv;
                }
            }
            RunOp(static_cast<Op>(op), d, dx, dy, s, sx, sy, w, h, &m.gb);
            EXPECT_EQ(d.memory, expect.memory) << "operation " << op << " dst bottom-up " << dstUp
                                               << " src bottom-up " << srcUp;
        }
    }
}

TEST(BufferToBuffer, FullTopDownPictureIntoBottomUpBufferReversesTheRows) {
    Buffer s(8, 3, 8, false), d(8, 3, 8, true);
    s.Fill(14, false);
    MovraBufferToBuffer(&d.gb, 0, 0, &s.gb, 0, 0, 8, 3);
    // Picture row 0 sits in memory row 2 of the bottom-up buffer, so memory row 0 must equal
    // source row 2.
    for (uint32_t row = 0; row < 3; ++row)
        EXPECT_EQ(0, std::memcmp(&d.memory[row * 8], &s.memory[(2 - row) * 8], 8)) << row;
}

TEST(BufferToBuffer, SecondBufferMustBeLaidOutLikeTheSource) {
    Buffer s(16, 4, 16, false), d(16, 4, 16, false);
    s.Fill(15, false);
    const auto before = d.memory;
    // Each buffer departs from the source in one respect: pitch, row order or height.
    Buffer otherPitch(16, 4, 24, false), otherOrder(16, 4, 16, true), shorter(16, 2, 16, false);
    for (const Buffer* m : {&otherPitch, &otherOrder, &shorter}) {
        MovraBufferToBufferMask(&d.gb, 0, 0, &s.gb, 0, 0, 16, 4, kKey, &m->gb);
        MovraBufferToBufferMerge(&d.gb, 0, 0, &s.gb, 0, 0, 16, 4, kKey, &m->gb);
        EXPECT_EQ(d.memory, before);
    }
    // A shorter second buffer is fine while the rows read lie inside it.
    MovraBufferToBufferMerge(&d.gb, 0, 0, &s.gb, 0, 0, 16, 2, kKey, &shorter.gb);
    // The shorter buffer is all zeros and a key pixel would be taken from it, so this equality
    // needs the first 32 source bytes to be free of kKey. Keep that in mind when changing the
    // seed.
    EXPECT_EQ(0, std::memcmp(d.memory.data(), s.memory.data(), 32));
}

TEST(BufferToBuffer, NullBuffersAndEmptyRectanglesDoNothing) {
    Buffer s(8, 2, 8, false), d(8, 2, 8, false);
    // Nonzero source bytes make an unwanted copy visible against the zeroed destination.
    s.Fill(16, false);
    MovraBufferToBuffer(nullptr, 0, 0, &s.gb, 0, 0, 8, 2);
    MovraBufferToBuffer(&d.gb, 0, 0, nullptr, 0, 0, 8, 2);
    MovraBufferToBufferMask(&d.gb, 0, 0, &s.gb, 0, 0, 8, 2, kKey, nullptr);
    MovraBufferToBufferMerge(&d.gb, 0, 0, &s.gb, 0, 0, 8, 2, kKey, nullptr);
    MovraBufferToBuffer(&d.gb, 0, 0, &s.gb, 0, 0, 0, 2);
    MovraBufferToBufferTrans(&d.gb, 0, 0, &s.gb, 0, 0, 8, 0, kKey);
    EXPECT_EQ(d.memory, std::vector<uint8_t>(16, 0));
}

// Row numbers are not cut to 16 bits: a buffer of more than 65536 rows
// is addressed at its real rows.
TEST(BufferToBuffer, TallBottomUpBuffers) {
    constexpr uint32_t kRows = 65536 + 40;
    Buffer s(1, kRows, 8, true), d(1, kRows, 8, true);
    // Picture row 10 is memory row 65576 - 1 - 10 = 65565; cut to 16 bits it would be row 29.
    s.At(0, 10) = 77;
    MovraBufferToBuffer(&d.gb, 0, 10, &s.gb, 0, 10, 1, 1);
    EXPECT_EQ(d.At(0, 10), 77);
    // A single 77 in the whole memory shows that no other row was written as well.
    EXPECT_EQ(std::count(d.memory.begin(), d.memory.end(), 77), 1);
}

}  // namespace

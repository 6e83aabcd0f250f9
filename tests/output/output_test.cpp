// The output descriptor built by MovraSetOutputBuffer and the changed
// rectangles walked out of its change map, on hand-built Movra structures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "decode/output.h"
#include "platform/clock.h"

namespace {

using movra::decode::MergeRects;
using movra::decode::NextChangedRun;

constexpr uint32_t kBaseMemory = 1000;  // what the structure itself counted

struct Rect {
    uint32_t left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.left << ", " << r.top << ") - (" << r.right << ", " << r.bottom << ")";
}

struct ChangeRun {
    uint32_t x, y, width, height;
    bool operator==(const ChangeRun&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ChangeRun& r) {
    return out << "x " << r.x << " y " << r.y << " w " << r.width << " h " << r.height;
}

class OutputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&movra, 0, sizeof movra);
        movra.memInUse = kBaseMemory;
        movra.memPeak = kBaseMemory;
    }
    void TearDown() override {
        MovraSetOutputBuffer(&movra, 0, 0, 0, 0, nullptr, 0);
        EXPECT_EQ(nullptr, movra.output);
        EXPECT_EQ(nullptr, movra.colorTable);
        EXPECT_EQ(kBaseMemory, movra.memInUse);
    }

    // A file of width x storedHeight shown with heightOption (0,
    // MOVRA_OPT_INTERLACE or MOVRA_OPT_DOUBLE) into a top-down 8-bit
    // buffer of exactly the picture's size.
    void Open(uint32_t width, uint32_t storedHeight, uint32_t heightOption = 0) {
        movra.header.width = width;
        movra.header.height = heightOption != 0 ? 2 * storedHeight : storedHeight;
        movra.options = heightOption;
        pixels.assign(size_t{width} * movra.header.height, 0);
        MovraSetOutputBuffer(&movra, 0, 0, width, movra.header.height, pixels.data(), 0);
        ASSERT_NE(nullptr, movra.output);
    }

    // What the frame decoder leaves after a frame: these map bytes set,
    // the walk reset, a new picture for the walk.
    void Frame(std::initializer_list<int> changed) {
        MovraOutput* output = movra.output;
        for (int k : changed) output->changeMap[k] = 1;
        std::memset(output->walkFlags, 0, sizeof output->walkFlags);
        output->walkX = 0;
        output->walkY = 0;
        movra.rectState = 1;
    }

    std::vector<ChangeRun> Runs() {
        std::vector<ChangeRun> runs;
        uint32_t run[4];
        while (NextChangedRun(movra.output, run)) {
            runs.push_back({run[0], run[1], run[2], run[3]});
            if (runs.size() > 1000) break;
        }
        return runs;
    }

    std::vector<Rect> Rects(uint32_t mode) {
        std::vector<Rect> rects;
        while (MovraNextChangedRect(&movra, mode)) {
            rects.push_back({movra.rectX, movra.rectY, movra.rectX + movra.rectWidth, movra.rectY + movra.rectHeight});
            if (rects.size() > 1000) break;
        }
        return rects;
    }

    uint32_t MapRoom() const { return movra.outputSize - uint32_t{sizeof(MovraOutput)}; }

    Movra movra;
    std::vector<uint8_t> pixels;
};

// ---- Geometry ------------------------------------------------------------

struct GeometryCase {
    const char* name;
    uint32_t options;  // height mode
    uint32_t format;
    uint32_t width, storedHeight;
    uint32_t pitch, destHeight, x, y;
    // Expected fields.
    int32_t rowStep, blockBack, blockSpan, rowAdvance;
    uint32_t destinationOffset;
    uint8_t doubled, formatByte;
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class OutputGeometry : public OutputFixture, public ::testing::WithParamInterface<GeometryCase> {};

// Steps through the grid exactly as the frame decoder does (down the rows
// of a block, back by blockBack, on by rowAdvance at the end of a block
// row) and checks that every block starts where its first decoded row lies
// and that nothing falls outside the buffer or onto leftover pixels.
TEST_P(OutputGeometry, DecoderStepsLandOnTheGrid) {
    const GeometryCase& c = GetParam();
    movra.header.width = c.width;
    movra.header.height = c.options != 0 ? 2 * c.storedHeight : c.storedHeight;
    movra.options = c.options;
    std::vector<uint8_t> buffer(size_t{c.pitch} * c.destHeight, 0);
    MovraSetOutputBuffer(&movra, c.x, c.y, c.pitch, c.destHeight, buffer.data(), c.format);
    const MovraOutput* out = movra.output;
    ASSERT_NE(nullptr, out);

    EXPECT_EQ(1, out->kind);
    EXPECT_EQ(c.doubled, out->doubled);
    EXPECT_EQ(c.formatByte, out->format);
    EXPECT_EQ(c.rowStep, out->rowStep);
    EXPECT_EQ(c.blockBack, out->blockBack);
    EXPECT_EQ(c.blockSpan, out->blockSpan);
    EXPECT_EQ(c.rowAdvance, out->rowAdvance);
    EXPECT_EQ(buffer.data() + c.destinationOffset, out->destination);
    EXPECT_EQ(c.width / 4, out->blocksPerRow);
    EXPECT_EQ(c.storedHeight / 4, out->blockRows);
    EXPECT_EQ(c.width, out->width);
    EXPECT_EQ(c.storedHeight, out->rows);
    EXPECT_EQ(c.x, movra.outputX);
    EXPECT_EQ(c.y, movra.outputY);

    const int64_t bytesPerPixel = (c.format & 0xC0000000u) ? 2 : 1;
    const int64_t lines = out->doubled ? 8 : 4;
    const int64_t step = out->rowStep;
    const uint8_t* begin = buffer.data();
    const uint8_t* end = buffer.data() + buffer.size();
    const uint8_t* position = out->destination;
    std::vector<uint8_t> touched(buffer.size(), 0);
    for (uint32_t by = 0; by < out->blockRows; ++by) {
        for (uint32_t bx = 0; bx < out->blocksPerRow; ++bx) {
            const uint8_t* expected = out->destination + by * lines * step + bx * 4 * bytesPerPixel;
            ASSERT_EQ(expected, position) << "block " << bx << ", " << by;
            for (int64_t line = 0; line < lines; ++line) {
                const uint8_t* row = position + line * step;
                ASSERT_TRUE(row >= begin && row + 4 * bytesPerPixel <= end) << "block " << bx << ", " << by;
                for (int64_t b = 0; b < 4 * bytesPerPixel; ++b) touched[row - begin + b] = 1;
            }
            position += (lines - 1) * step;
            position -= out->blockBack;
        }
        position += out->rowAdvance;
    }
    // Only the grid's part of the picture is touched.
    const uint32_t gridBytes = (c.width / 4) * 4 * uint32_t(bytesPerPixel);
    size_t expectedTouched = 0;
    for (size_t i = 0; i < touched.size(); ++i) {
        expectedTouched += touched[i];
        if (touched[i]) {
            const size_t column = i % c.pitch;
            EXPECT_GE(column, c.x * bytesPerPixel);
            EXPECT_LT(column, c.x * bytesPerPixel + gridBytes);
        }
    }
    EXPECT_EQ(size_t{gridBytes} * (c.storedHeight / 4) * uint32_t(lines), expectedTouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputGeometry,
    ::testing::Values(
        //           name  options  format  w  h  pitch destH x y  rowStep back span advance offset dbl fmt
        GeometryCase{"Plain8", 0, 0, 64, 32, 80, 40, 8, 4, 80, 236, 240, 256, 4 * 80 + 8, 0, 0},
        GeometryCase{"Interlace8", MOVRA_OPT_INTERLACE, 0, 64, 32, 80, 72, 8, 4, 160, 476, 480, 576, 4 * 80 + 8, 0,
                     0},
        GeometryCase{"Double8", MOVRA_OPT_DOUBLE, 0, 64, 32, 80, 72, 8, 4, 80, 556, 560, 576, 4 * 80 + 8, 1, 0},
        GeometryCase{"BottomUp8", 0, MOVRA_OUT_BOTTOM_UP, 64, 32, 80, 40, 8, 4, -80, -244, -240, -384, 35 * 80 + 8, 0,
                     0},
        GeometryCase{"BottomUpDouble555", MOVRA_OPT_DOUBLE, MOVRA_OUT_RGB555 | MOVRA_OUT_BOTTOM_UP, 64, 32, 160, 72, 8,
                     4, -160, -1128, -1120, -1408, 67 * 160 + 16, 1, 0x80},
        GeometryCase{"Plain565", 0, MOVRA_OUT_RGB565, 64, 32, 160, 40, 8, 4, 160, 472, 480, 512, 4 * 160 + 16, 0, 0xC0},
        // Width and height not multiples of 4: the leftover column and rows
        // are never stepped onto, and a row of blocks ends where the next
        // one starts.
        GeometryCase{"Width10", 0, 0, 10, 10, 16, 12, 2, 1, 16, 44, 48, 56, 16 + 2, 0, 0},
        GeometryCase{"Width10Interlace565", MOVRA_OPT_INTERLACE, MOVRA_OUT_RGB565, 10, 10, 32, 24, 1, 2, 64, 184, 192,
                     240, 2 * 32 + 2, 0, 0xC0},
        GeometryCase{"Width13BottomUp", 0, MOVRA_OUT_BOTTOM_UP, 13, 7, 13, 7, 0, 0, -13, -43, -39, -64, 6 * 13, 0, 0}),
    [](const ::testing::TestParamInfo<GeometryCase>& param) { return param.param.name; });

// ---- Size, reuse, reallocation -------------------------------------------

TEST_F(OutputFixture, DescriptorSizeAndAccounting) {
    struct Case {
        uint32_t width, height, format;
        uint32_t mapRoom;  // width * height / 256 + 8, the size rounded up to 4
    };
    const Case cases[] = {
        {640, 480, 0, 1208}, {640, 480, MOVRA_OUT_RGB565, 1208}, {100, 12, 0, 12}, {10, 10, MOVRA_OUT_RGB555, 8},
        {96, 64, 0, 32},  // 24 + 8
        {20, 20, 0, 9},   // 1 + 8, padded to 12 in all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " format " << c.format);
        movra.header.width = c.width;
        movra.header.height = c.height;
        pixels.assign(size_t{c.width} * c.height * 2, 0);
        MovraSetOutputBuffer(&movra, 0, 0, c.width * 2, c.height, pixels.data(), c.format);
        ASSERT_NE(nullptr, movra.output);
        const bool wide = c.format != 0;
        const uint32_t expected = (uint32_t(sizeof(MovraOutput)) + c.mapRoom + (wide ? 512 : 0) + 3) & ~3u;
        EXPECT_EQ(expected, movra.outputSize);
        EXPECT_EQ(0u, movra.outputSize % 4);
        EXPECT_EQ(kBaseMemory + movra.outputSize, movra.memInUse);
        EXPECT_GE(movra.memPeak, movra.memInUse);
        if (wide) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(movra.output) + movra.outputSize - 512,
                      reinterpret_cast<uint8_t*>(movra.colorTable));
        } else {
            EXPECT_EQ(nullptr, movra.colorTable);
        }
        // The map has room for every group of 16 blocks and the byte after.
        const uint32_t blocks = (c.width / 4) * (c.height / 4);
        EXPECT_GE(uint32_t(sizeof(MovraOutput)) + c.mapRoom, uint32_t(sizeof(MovraOutput)) + (blocks + 15) / 16 + 1);
        MovraSetOutputBuffer(&movra, 0, 0, 0, 0, nullptr, 0);
        EXPECT_EQ(kBaseMemory, movra.memInUse);
    }
}

TEST_F(OutputFixture, SameFormatReusesTheDescriptorUncleared) {
    Open(64, 64);
    MovraOutput* first = movra.output;
    const uint32_t size = movra.outputSize;
    first->changeMap[3] = 7;
    first->walkFlags[0] = 1;

    std::vector<uint8_t> other(64 * 80, 0);
    MovraSetOutputBuffer(&movra, 0, 16, 64, 80, other.data(), 0);
    EXPECT_EQ(first, movra.output);
    EXPECT_EQ(size, movra.outputSize);
    EXPECT_EQ(kBaseMemory + size, movra.memInUse);
    EXPECT_EQ(7, movra.output->changeMap[3]);
    EXPECT_EQ(1, movra.output->walkFlags[0]);
    EXPECT_EQ(other.data() + 16 * 64, movra.output->destination);
}

TEST_F(OutputFixture, SixteenBitNeedsANewDescriptorAndKeepsTheColourTable) {
    Open(64, 64);
    const uint32_t size8 = movra.outputSize;
    std::vector<uint8_t> wide(64 * 64 * 2, 0);

    // 8 to 16 bits: 512 more bytes, a fresh descriptor, the old one freed.
    MovraSetOutputBuffer(&movra, 0, 0, 128, 64, wide.data(), MOVRA_OUT_RGB565);
    ASSERT_NE(nullptr, movra.colorTable);
    EXPECT_EQ(size8 + 512, movra.outputSize);
    EXPECT_EQ(kBaseMemory + size8 + 512, movra.memInUse);
    EXPECT_EQ(kBaseMemory + 2 * size8 + 512, movra.memPeak);  // both were held for a moment
    for (int i = 0; i < 256; ++i) movra.colorTable[i] = static_cast<uint16_t>(0x1234 + i);

    // A larger picture (another descriptor) carries the colour table over.
    MovraOutput* before = movra.output;
    movra.header.height = 256;
    std::vector<uint8_t> taller(64 * 256 * 2, 0);
    MovraSetOutputBuffer(&movra, 0, 0, 128, 256, taller.data(), MOVRA_OUT_RGB555);
    EXPECT_NE(before, movra.output);
    EXPECT_EQ(0x80, movra.output->format);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(movra.output) + movra.outputSize - 512,
              reinterpret_cast<uint8_t*>(movra.colorTable));
    EXPECT_EQ(kBaseMemory + movra.outputSize, movra.memInUse);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0x1234 + i, movra.colorTable[i]) << i;

    // Back to 8 bits: the descriptor is kept, there is no table; 16 bits
    // again finds it where it was.
    MovraOutput* kept = movra.output;
    MovraSetOutputBuffer(&movra, 0, 0, 64, 256, taller.data(), 0);
    EXPECT_EQ(kept, movra.output);
    EXPECT_EQ(nullptr, movra.colorTable);
    MovraSetOutputBuffer(&movra, 0, 0, 128, 256, taller.data(), MOVRA_OUT_RGB565);
    EXPECT_EQ(kept, movra.output);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0x1234 + i, movra.colorTable[i]) << i;
}

TEST_F(OutputFixture, NullBufferOrNullMovraDropsOrDoesNothing) {
    MovraSetOutputBuffer(nullptr, 0, 0, 64, 64, pixels.data(), 0);
    EXPECT_EQ(0u, MovraNextChangedRect(nullptr, 0));
    Open(64, 64);
    MovraSetOutputBuffer(&movra, 0, 0, 64, 64, nullptr, MOVRA_OUT_RGB565);
    EXPECT_EQ(nullptr, movra.output);
    EXPECT_EQ(kBaseMemory, movra.memInUse);
}

// Geometry whose sizes or steps do not fit the descriptor's 32-bit fields
// gets no descriptor (an existing one is dropped), so nothing is decoded.
TEST_F(OutputFixture, UnrepresentableGeometryGivesNoDescriptor) {
    struct Case {
        const char* name;
        uint32_t width, height, options, pitch, destHeight, y, format;
    };
    const Case cases[] = {
        {"MapSizeOverflows", 0x10000000u, 0x10000u, 0, 0x10000000u, 0x10000u, 0, 0},
        {"InterlacedStepOverflows", 64, 64, MOVRA_OPT_INTERLACE, 0x40000000u, 128, 0, 0},
        {"BlockSpanOverflows", 64, 64, 0, 0x7FFFFFFFu, 64, 0, 0},
        // 7 x pitch still fits, 8 x pitch - 64 does not.
        {"DoubledAdvanceOverflows", 64, 64, MOVRA_OPT_DOUBLE, 0x11000000u, 128, 0, 0},
        {"WidthBeyond31Bits", 0x80000000u, 4, 0, 0x80000000u, 4, 0, 0},
        {"BottomUpStartsBelowTheBuffer", 64, 64, 0, 64, 64, 64, MOVRA_OUT_BOTTOM_UP},
    };
    uint8_t byte = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(64, 64);
        movra.header.width = c.width;
        movra.header.height = c.options ? 2 * c.height : c.height;
        movra.options = c.options;
        MovraSetOutputBuffer(&movra, 0, c.y, c.pitch, c.destHeight, &byte, c.format);
        EXPECT_EQ(nullptr, movra.output);
        EXPECT_EQ(nullptr, movra.colorTable);
        EXPECT_EQ(kBaseMemory, movra.memInUse);
        movra.rectState = 1;
        EXPECT_EQ(0u, MovraNextChangedRect(&movra, 0));
    }
}

// The map's size is worked out in 64 bits: 65536 x 65536 does not wrap.
TEST_F(OutputFixture, LargePictureMapSizeDoesNotWrap) {
    movra.header.width = 0x10000;
    movra.header.height = 0x10000;
    uint8_t byte = 0;
    MovraSetOutputBuffer(&movra, 0, 0, 0x10000, 0x10000, &byte, 0);
    ASSERT_NE(nullptr, movra.output);
    EXPECT_EQ(uint32_t(sizeof(MovraOutput)) + 0x1000000u + 8, movra.outputSize);
}

// ---- The change-map walk ---------------------------------------------------

TEST_F(OutputFixture, TwoRunsOf640WidePictureByMode) {
    Open(640, 8);
    Frame({0, 3});  // blocks 0-15 and 48-63 of the first strip
    EXPECT_EQ((std::vector<ChangeRun>{{0, 0, 64, 4}, {192, 0, 64, 4}}), Runs());

    // Mode 0: the union (256 x 4 = 1024) is beyond the budget of 640.
    Frame({});
    EXPECT_EQ((std::vector<Rect>{{0, 0, 64, 4}, {192, 0, 256, 4}}), Rects(0));
    // Mode 1: one rectangle around both.
    Frame({});
    EXPECT_EQ((std::vector<Rect>{{0, 0, 256, 4}}), Rects(1));
}

TEST_F(OutputFixture, MapByteSpanningTwoStrips) {
    Open(100, 12);  // 25 blocks a strip
    Frame({1});     // x 64-99 of strip 0 and x 0-27 of strip 1
    EXPECT_EQ((std::vector<ChangeRun>{{64, 0, 36, 4}, {0, 4, 28, 4}}), Runs());
    // As rectangles: too far apart to join; the second is widened to 32,
    // the first cannot be (the picture ends at 100).
    Frame({});
    EXPECT_EQ((std::vector<Rect>{{64, 0, 100, 4}, {0, 4, 32, 8}}), Rects(0));
}

TEST_F(OutputFixture, WalkAcrossStripsAndZeroBytes) {
    Open(100, 12);
    // Byte 1 ends strip 0 and starts strip 1, byte 3 is set after a gap:
    // the piece in strip 1 grows on across the zero byte 2 only because
    // byte 3 is set.
    Frame({1, 3});
    EXPECT_EQ((std::vector<ChangeRun>{{64, 0, 36, 4}, {0, 4, 100, 4}, {0, 8, 56, 4}}), Runs());
}

TEST_F(OutputFixture, NarrowPictureHandsOutOneStripAtATime) {
    Open(8, 40);   // 2 blocks a strip: byte 0 covers strips 0-7
    Frame({0});
    std::vector<ChangeRun> expected;
    for (uint32_t y = 0; y < 32; y += 4) expected.push_back({0, y, 8, 4});
    EXPECT_EQ(expected, Runs());
}

TEST_F(OutputFixture, NarrowPictureWithPartialBytes) {
    Open(24, 16);  // 6 blocks a strip: byte 0 covers strips 0, 1 and 4 blocks of 2
    Frame({0});
    EXPECT_EQ((std::vector<ChangeRun>{{0, 0, 24, 4}, {0, 4, 24, 4}, {0, 8, 16, 4}}), Runs());
}

// Pictures whose size is not a multiple of 4 have map bytes for the block
// grid only; the walk follows the grid and never leaves the map's room.
TEST_F(OutputFixture, WalkStaysOnTheGridAndInsideTheMap) {
    struct Case {
        uint32_t width, height;
        std::vector<ChangeRun> runs;
    };
    const Case cases[] = {
        {1000, 6, {{0, 0, 1000, 4}}},
        {10, 10, {{0, 0, 8, 4}, {0, 4, 8, 4}}},
        {3, 30, {}},
        {70, 3, {}},
        {66, 9, {{0, 0, 64, 4}, {0, 4, 64, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        Open(c.width, c.height);
        std::memset(movra.output->changeMap, 1, MapRoom());
        Frame({});
        EXPECT_EQ(c.runs, Runs());
        EXPECT_LE(movra.output->walkPosition, movra.output->changeMap + MapRoom());
        MovraSetOutputBuffer(&movra, 0, 0, 0, 0, nullptr, 0);
    }
}

TEST_F(OutputFixture, AllChangedFrameGivesOneRectangle) {
    Open(96, 64, MOVRA_OPT_DOUBLE);
    std::memset(movra.output->changeMap, 1, (24 * 16) / 16);
    Frame({});
    EXPECT_EQ((std::vector<Rect>{{0, 0, 96, 128}}), Rects(0));
}

// ---- Rectangles ------------------------------------------------------------

TEST_F(OutputFixture, AlignmentToEightPixelColumns) {
    struct Case {
        uint32_t outputX, runX, runWidth;
        uint32_t left, right;
    };
    const Case cases[] = {
        {4, 10, 20, 8, 40},    // 14 down to 8 (above 4), 26 up to 32
        {0, 8, 16, 8, 24},     // already aligned
        {4, 2, 20, 6, 30},     // 6 would round down to 0, left of the picture
        {0, 620, 12, 616, 632}, // 616 + 16 still inside 640
        {0, 624, 10, 624, 634}, // 16 would reach the picture's edge: stays 10
        {0, 630, 10, 624, 640}, // down to 624, 16 wide, not rounded past
        {0, 634, 6, 632, 640},  // 8 wide exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "outputX " << c.outputX << " run " << c.runX << "+" << c.runWidth);
        Open(640, 8);
        movra.outputX = c.outputX;
        movra.outputY = 3;
        Frame({});
        movra.rectState = 2;  // walking, with this run waiting
        movra.run[0] = c.runX;
        movra.run[1] = 4;
        movra.run[2] = c.runWidth;
        movra.run[3] = 4;
        EXPECT_EQ((std::vector<Rect>{{c.left, 7, c.right, 11}}), Rects(0));
        EXPECT_EQ(0u, movra.rectState);
        MovraSetOutputBuffer(&movra, 0, 0, 0, 0, nullptr, 0);
    }
}

TEST_F(OutputFixture, HeightModesDoubleTopAndBottom) {
    for (uint32_t option : {MOVRA_OPT_DOUBLE, MOVRA_OPT_INTERLACE}) {
        Open(64, 16, option);
        Frame({2});  // one byte a strip: strip 2, y 8
        EXPECT_EQ((std::vector<Rect>{{0, 16, 64, 24}}), Rects(0));
        MovraSetOutputBuffer(&movra, 0, 0, 0, 0, nullptr, 0);
    }
}

TEST_F(OutputFixture, PaletteOnlyFrameGivesAnEmptyRectangle) {
    Open(64, 16);
    movra.paletteChanged = 1;
    Frame({});
    EXPECT_EQ(1u, MovraNextChangedRect(&movra, 0));
    EXPECT_EQ(0u, movra.rectX);
    EXPECT_EQ(0u, movra.rectY);
    EXPECT_EQ(0u, movra.rectWidth);
    EXPECT_EQ(0u, movra.rectHeight);
    EXPECT_EQ(0u, MovraNextChangedRect(&movra, 0));

    movra.paletteChanged = 0;
    Frame({});
    EXPECT_EQ(0u, MovraNextChangedRect(&movra, 0));
    EXPECT_EQ(0u, movra.rectState);
}

TEST_F(OutputFixture, ModeTwoWalksNothing) {
    Open(64, 16);
    Frame({0});
    EXPECT_EQ(0u, MovraNextChangedRect(&movra, 2));
    EXPECT_EQ(1u, movra.rectState);
    EXPECT_EQ(0, movra.output->walkFlags[2]);  // not started
}

TEST_F(OutputFixture, MergeRectsTable) {
    struct Case {
        const char* name;
        std::vector<uint32_t> rects;  // the last one is new
        std::vector<uint32_t> merged;
    };
    const Case cases[] = {
        {"BelowJoins", {0, 0, 64, 4, 0, 4, 64, 8}, {0, 0, 64, 8}},
        {"AboveJoins", {0, 4, 64, 8, 0, 0, 64, 4}, {0, 0, 64, 8}},
        {"RightJoins", {0, 0, 64, 4, 64, 0, 128, 4}, {0, 0, 128, 4}},
        {"LeftJoins", {64, 0, 128, 4, 0, 0, 64, 4}, {0, 0, 128, 4}},
        {"DifferentWidthsStay", {0, 0, 64, 4, 0, 4, 72, 8}, {0, 0, 64, 4, 0, 4, 72, 8}},
        {"GapStays", {0, 0, 64, 4, 0, 8, 64, 12}, {0, 0, 64, 4, 0, 8, 64, 12}},
        // The new one fills the gap between two: all three become one.
        {"Chain", {0, 0, 64, 4, 200, 0, 264, 4, 0, 8, 64, 12, 0, 4, 64, 8}, {200, 0, 264, 4, 0, 0, 64, 12}},
        // The grown rectangle then joins sideways as well.
        {"ChainSideways", {64, 0, 128, 8, 0, 0, 64, 4, 0, 4, 64, 8}, {0, 0, 128, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> rects = c.rects;
        uint32_t count = uint32_t(rects.size());
        MergeRects(rects.data(), count - 4, &count);
        rects.resize(count);
        EXPECT_EQ(c.merged, rects);
    }
}

TEST_F(OutputFixture, VerticalNeighboursMergeAcrossTheBudget) {
    Open(640, 8);
    // Strip 0: x 0-63 and 576-639 (too far apart); strip 1: x 0-63.
    Frame({0, 9, 10});
    EXPECT_EQ((std::vector<Rect>{{0, 0, 64, 8}, {576, 0, 640, 4}}), Rects(0));
}

TEST_F(OutputFixture, AtMostFourPendingTheRestLater) {
    Open(640, 4);
    Frame({0, 2, 4, 6, 8});  // five separate runs
    ASSERT_EQ(1u, MovraNextChangedRect(&movra, 0));
    EXPECT_EQ(12u, movra.rectCount);  // four were built, one handed out
    EXPECT_EQ(2u, movra.rectState);   // the fifth waits in run
    std::vector<Rect> rects = {{movra.rectX, movra.rectY, movra.rectX + movra.rectWidth, movra.rectY + movra.rectHeight}};
    for (const Rect& r : Rects(0)) rects.push_back(r);
    EXPECT_EQ((std::vector<Rect>{{0, 0, 64, 4}, {128, 0, 192, 4}, {256, 0, 320, 4}, {384, 0, 448, 4}, {512, 0, 576, 4}}),
              rects);
}

TEST_F(OutputFixture, PendingRectanglesOutliveTheNextFrame) {
    Open(640, 4);
    Frame({0, 2, 4, 6, 8});
    ASSERT_EQ(1u, MovraNextChangedRect(&movra, 0));
    // The next frame changes one byte; what was pending comes first.
    std::memset(movra.output->changeMap, 0, 11);
    Frame({9});
    const std::vector<Rect> rects = Rects(0);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ((Rect{128, 0, 192, 4}), rects.front());
    EXPECT_EQ((Rect{576, 0, 640, 4}), rects.back());
}

TEST_F(OutputFixture, FirstCallClosesTheDecodeTimer) {
    movra::platform::UseVirtualClock(true);
    movra::platform::SetVirtualTime(5000);
    Open(64, 16);
    Frame({0});
    movra.decodeStart = 4990;
    movra.decodeTime = 7;
    EXPECT_EQ(1u, MovraNextChangedRect(&movra, 0));
    EXPECT_EQ(5000u, movra.blitStart);
    EXPECT_EQ(17u, movra.decodeTime);
    EXPECT_EQ(0u, movra.decodeStart);
    movra::platform::SetVirtualTime(5100);
    MovraNextChangedRect(&movra, 0);
    EXPECT_EQ(5000u, movra.blitStart);  // only the first call after a decode
    EXPECT_EQ(17u, movra.decodeTime);
    movra::platform::UseVirtualClock(false);
}

}  // namespace

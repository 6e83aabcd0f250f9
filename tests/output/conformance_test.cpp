// The conformance files played through the output descriptor: palettes
// after every record, pictures in differently laid out buffers, and changed
// rectangles that cover every pixel that changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movra/movra.h"

namespace {

// A file that cannot be opened gives an empty vector, which the test rejects before using it.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Layout {
    const char* name;
    uint32_t extraColumns;  // buffer wider than the picture by this much
    uint32_t extraRows;
    uint32_t x, y;          // picture position in the buffer
    bool bottomUp;
    uint32_t mode;          // MovraNextChangedRect mode
};

struct Case {
    const char* file;
    Layout layout;
    bool loop;  // play twice (the .loop2 expectation)
};

// GoogleTest finds this by argument-dependent lookup and prints the case readably instead of as
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.file << "/" << c.layout.name << (c.loop ? "/loop" : ""); }

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, PalettesPicturesAndRectangles) {
    const Case& c = GetParam();
    const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/" + c.file;
    const std::vector<uint8_t> expected = ReadFile(base + (c.loop ? ".loop2.frames" : ".frames"));
    ASSERT_FALSE(expected.empty());

    const std::string path = base + ".mvr";
    Movra* movra = MovraOpen(path.c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(nullptr, movra);
    const uint32_t width = movra->header.width;
    const uint32_t height = movra->header.height;  // as shown
    // An entry is a palette of 768 bytes and then one byte a pixel: 8 x 8 gives 768 + 64 = 832.
    const size_t entry = 768 + size_t{width} * height;
    const uint32_t frames = movra->header.frameCount * (c.loop ? 2 : 1);
    // Exact equality keeps the reads through want inside expected for every frame.
    ASSERT_EQ(entry * frames, expected.size());

    const Layout& l = c.layout;
    const uint32_t pitch = width + l.extraColumns;
    const uint32_t bufferRows = height + l.extraRows;
    // The filler 0xEE lets the last loop of the test recognise writes outside the picture.
    std::vector<uint8_t> buffer(size_t{pitch} * bufferRows, 0xEE);
    // The picture area starts out black, as the expected pictures assume.
    auto rowOf = [&](uint32_t shownRow) { return l.bottomUp ? bufferRows - 1 - (l.y + shownRow) : l.y + shownRow; };
    // rowOf turns a row as shown into a buffer row. With kOffsetBottomUp and a height of 8 the
    // buffer has 15 rows: shown row 0 lies in row 15 - 1 - 3 = 11 and shown row 7 in row 4.
    for (uint32_t r = 0; r < height; ++r) std::memset(&buffer[size_t{rowOf(r)} * pitch + l.x], 0, width);
    MovraSetOutputBuffer(movra, l.x, l.y, pitch, bufferRows, buffer.data(), l.bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);
    ASSERT_NE(nullptr, movra->output);

    // Black like the picture area, so the first frame's changes are measured against what the
    // buffer really held.
    std::vector<uint8_t> previous(size_t{width} * height, 0);
    std::vector<uint8_t> picture(size_t{width} * height);
    for (uint32_t f = 0; f < frames; ++f) {
        SCOPED_TRACE(::testing::Message() << "frame entry " << f);
        const uint8_t* want = expected.data() + f * entry;
        // The palette is compared before decoding because opening or advancing has already put it
        // in place.
        ASSERT_EQ(0, std::memcmp(movra->palette, want, 768)) << "palette";
        if (f == 0) {
            EXPECT_EQ(1u, movra->paletteChanged);
        }

        MovraFrameDecode(movra);
        // Gathers the rows in shown order without padding, so one comparison serves each layout.
        for (uint32_t r = 0; r < height; ++r) std::memcpy(&picture[size_t{r} * width], &buffer[size_t{rowOf(r)} * pitch + l.x], width);
        ASSERT_EQ(0, std::memcmp(picture.data(), want + 768, picture.size())) << "picture";

        // Every changed pixel lies in a rectangle; rectangles stay inside
        // the picture.
        std::vector<uint8_t> covered(picture.size(), 0);
        int rects = 0;
        while (MovraNextChangedRect(movra, l.mode)) {
            // The limit ends the test if the walk never finishes. Palette-only results count
            // towards it, and towards the single one allowed in mode 1.
            ASSERT_LT(++rects, 100);
            if (movra->rectWidth == 0 && movra->rectHeight == 0) continue;  // palette only
            // The lower bounds come first because the unsigned subtractions below would wrap; the
            // upper bounds then keep memset inside covered.
            ASSERT_GE(movra->rectX, l.x);
            ASSERT_GE(movra->rectY, l.y);
            const uint32_t x0 = movra->rectX - l.x, y0 = movra->rectY - l.y;
            ASSERT_LE(x0 + movra->rectWidth, width);
            ASSERT_LE(y0 + movra->rectHeight, height);
            for (uint32_t y = y0; y < y0 + movra->rectHeight; ++y)
                std::memset(&covered[size_t{y} * width + x0], 1, movra->rectWidth);
        }
        if (l.mode == 1) {
            EXPECT_LE(rects, 1);
        }
        // The check goes one way: a rectangle may also cover pixels that did not change.
        for (size_t i = 0; i < picture.size(); ++i) {
            if (picture[i] != previous[i]) {
                ASSERT_TRUE(covered[i]) << "pixel " << i % width << ", " << i / width;
            }
        }
        previous = picture;

        // When looping, this same call leads from the last frame into the second pass. Nothing is
        // advanced after the final entry.
        if (f + 1 < frames) MovraAdvance(movra);
    }
    // Nothing outside the picture area was written.
    for (uint32_t r = 0; r < bufferRows; ++r) {
        for (uint32_t x = 0; x < pitch; ++x) {
            // Bottom-up, rowOf(0) is the highest buffer row of the picture and the range runs down
            // from it, rows 4 to 11 in the example above; top-down it runs up.
            const bool inside = x >= l.x && x < l.x + width && r >= rowOf(0) - (l.bottomUp ? height - 1 : 0) &&
                                r <= rowOf(0) + (l.bottomUp ? 0 : height - 1);
            if (!inside) {
                ASSERT_EQ(0xEE, buffer[size_t{r} * pitch + x]) << "buffer " << x << ", " << r;
            }
        }
    }
    MovraClose(movra);
}

constexpr Layout kPlain{"Plain", 0, 0, 0, 0, false, 0};
// Leaves a margin on all four sides: 5 columns before the picture and 8 after, 3 rows on one side
// and 4 on the other.
constexpr Layout kOffsetBottomUp{"OffsetBottomUp", 13, 7, 5, 3, true, 0};
// The 8 extra columns all lie to the left, so the picture ends flush with the buffer's right edge.
constexpr Layout kOneRect{"OneRect", 8, 2, 8, 1, false, 1};

INSTANTIATE_TEST_SUITE_P(Files, Conformance,
                         ::testing::Values(Case{"tiny_8x8", kPlain, false}, Case{"tiny_8x8", kOffsetBottomUp, true},
                                           Case{"anim_160x120", kPlain, false},
                                           Case{"anim_160x120", kOneRect, false},
                                           Case{"ring_raw8", kOffsetBottomUp, true}, Case{"ring_raw8", kPlain, true},
                                           Case{"doubled_96x64", kPlain, true},
                                           Case{"doubled_96x64", kOffsetBottomUp, false},
                                           Case{"doubled_96x64", kOneRect, false}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so file and layout names have to keep to those.
                             return std::string(param.param.file) + "_" + param.param.layout.name +
                                    (param.param.loop ? "_Loop" : "");
                         });

}  // namespace

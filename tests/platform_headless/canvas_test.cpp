// Canvases turned into 0xRRGGBB a part at a time (what the desktop window is
// redrawn from), and full-screen bars around a picture of another shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/common/screen.h"

namespace {

using namespace movra::platform;

struct Depth {
    uint32_t bits;
    bool rgb555;
};

class CanvasPart : public ::testing::TestWithParam<Depth> {};

// Every part, clipped or not, gives the pixels the whole conversion gives,
// and nothing outside the part is written.
TEST_P(CanvasPart, MatchesTheWholeConversionAndStaysInsideThePart) {
    ScreenModel screen;
    ScreenInfo info{64, 48, GetParam().bits, {0, 0, 64, 48}};
    info.rgb555 = GetParam().rgb555;
    info.reservedColors = 20;
    screen.Reset(info);
    Canvas canvas;
    canvas.Resize(13, 9, screen.BytesPerPixel());
    for (size_t i = 0; i < canvas.bytes.size(); ++i) canvas.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::vector<uint32_t> whole = CanvasRgb(screen, canvas);
    const Rect parts[] = {{0, 0, 13, 9}, {3, 2, 5, 4}, {-4, -3, 8, 6}, {10, 7, 20, 20}, {12, 8, 1, 1}, {13, 0, 2, 2}};
    for (const Rect& part : parts) {
        SCOPED_TRACE(testing::Message() << part.x << "," << part.y << " " << part.width << "x" << part.height);
        const size_t pitch = static_cast<size_t>(part.width) + 3;
        std::vector<uint32_t> out(pitch * static_cast<size_t>(part.height), 0xDEADBEEF);
        CanvasRgbPart(screen, canvas, part, out.data(), pitch);
        for (int32_t y = 0; y < part.height; ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(pitch); ++x) {
                const int32_t cx = part.x + x, cy = part.y + y;
                const bool inside = x < part.width && cx >= 0 && cy >= 0 && cx < canvas.width && cy < canvas.height;
                const uint32_t want = inside ? whole[static_cast<size_t>(cy * canvas.width + cx)] : 0xDEADBEEF;
                ASSERT_EQ(out[static_cast<size_t>(y) * pitch + static_cast<size_t>(x)], want) << x << "," << y;
            }
    }
}

// Full screen redraws only a frame's changed rectangles, scaled with the
// picture and with the bars left as they were: the canvas must come out as
// a whole redraw of the changed picture gives it.
TEST_P(CanvasPart, PartialScaledUpdateMatchesAWholeOne) {
    ScreenModel screen;
    ScreenInfo info{640, 480, GetParam().bits, {0, 0, 640, 480}};
    info.rgb555 = GetParam().rgb555;
    info.reservedColors = 20;
    screen.Reset(info);
    const uint32_t bpp = screen.BytesPerPixel();
    std::vector<uint8_t> table(1024);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 101 + 7);
    const Rect modeArea{5, 3, 41, 29};
    struct Case {
        int32_t canvasWidth, canvasHeight;
        bool bottomUp, paletteIndices, inArea;
    };
    const Case cases[] = {
        {53, 31, false, false, false},  // scaled up by an odd ratio, bars left and right
        {47, 61, true, true, false},    // bars above and below
        {13, 9, false, true, false},    // scaled down
        {51, 37, true, false, true},    // a mode's area inside the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.canvasWidth << "x" << c.canvasHeight << " bottomUp " << c.bottomUp
                                        << " indices " << c.paletteIndices << " area " << c.inArea);
        std::vector<uint8_t> pixels(20 * 15);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + 5);
        Picture picture{};
        picture.width = 20;
        picture.height = 15;
        picture.pitch = 20;
        picture.pixels = pixels.data();
        picture.colorTable = table.data();
        picture.bottomUp = c.bottomUp;
        picture.paletteIndices = c.paletteIndices;
        if (c.inArea) picture.area = &modeArea;

        Canvas partial;
        partial.Resize(c.canvasWidth, c.canvasHeight, bpp);
        std::fill(partial.bytes.begin(), partial.bytes.end(), 0x77);
        CanvasLayout layout;
        DrawIntoCanvas(screen, picture, nullptr, 0, partial, true, &layout);

        // Picture rows from the top; bottom-up rows are stored the other way.
        const Rect changed[] = {{3, 2, 5, 4}, {17, 11, 9, 9}, {-2, 6, 4, 1}};
        for (const Rect& r : changed)
            for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.height, 15); ++y)
                for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.width, 20); ++x)
                    pixels[static_cast<size_t>((c.bottomUp ? 14 - y : y) * 20 + x)] ^= 0xA5;
        const Rect bounds = DrawIntoCanvas(screen, picture, changed, 3, partial, true, &layout);
        // The bars are not drawn again.
        if (!c.inArea) {
            EXPECT_TRUE(bounds.width < c.canvasWidth || bounds.height < c.canvasHeight);
        }

        Canvas whole;
        whole.Resize(c.canvasWidth, c.canvasHeight, bpp);
        std::fill(whole.bytes.begin(), whole.bytes.end(), 0x77);
        DrawIntoCanvas(screen, picture, nullptr, 0, whole, true);
        EXPECT_EQ(partial.bytes, whole.bytes);

        // Another layout draws its bars again.
        Canvas other;
        other.Resize(c.canvasWidth + 6, c.canvasHeight, bpp);
        std::fill(other.bytes.begin(), other.bytes.end(), 0x77);
        Canvas reference = other;
        DrawIntoCanvas(screen, picture, changed, 1, other, true, &layout);
        DrawIntoCanvas(screen, picture, changed, 1, reference, true);
        EXPECT_EQ(other.bytes, reference.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CanvasPart,
                         ::testing::Values(Depth{8, false}, Depth{16, false}, Depth{16, true}, Depth{32, false}));

// Full screen keeps the picture's shape: the bars are black and reported
// changed; a picture that fills the screen reports only what it drew.
TEST(CanvasKeepShape, BarsAreBlackAndAPictureFillingTheScreenReportsOnlyItsRectangle) {
    ScreenModel screen;
    screen.Reset({64, 48, 32, {0, 0, 64, 48}});
    std::vector<uint8_t> pixels(16 * 12, 1);
    std::vector<uint8_t> table(1024, 0);
    table[4] = 0x30, table[5] = 0x20, table[6] = 0x10;  // entry 1: 0x102030
    Picture picture{};
    picture.width = 16;
    picture.height = 12;
    picture.pitch = 16;
    picture.pixels = pixels.data();
    picture.format = PixelFormat::Indexed8;
    picture.colorTable = table.data();

    Canvas wide;
    wide.Resize(64, 24, 4);  // twice as wide as the picture's shape: bars left and right
    std::fill(wide.bytes.begin(), wide.bytes.end(), 0x77);
    const Rect one{2, 2, 3, 3};
    Rect bounds = DrawIntoCanvas(screen, picture, &one, 1, wide, true);
    EXPECT_EQ(bounds.width, 64);
    EXPECT_EQ(bounds.height, 24);
    const std::vector<uint32_t> rgb = CanvasRgb(screen, wide);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x : {0, 15, 48, 63}) EXPECT_EQ(rgb[static_cast<size_t>(y * 64 + x)], 0u) << x << "," << y;
    EXPECT_EQ(rgb[static_cast<size_t>(5 * 64 + 22)], 0x102030u);

    Canvas exact;
    exact.Resize(32, 24, 4);
    bounds = DrawIntoCanvas(screen, picture, &one, 1, exact, true);
    EXPECT_EQ(bounds.x, 4);
    EXPECT_EQ(bounds.y, 4);
    EXPECT_EQ(bounds.width, 6);
    EXPECT_EQ(bounds.height, 6);
}

}  // namespace

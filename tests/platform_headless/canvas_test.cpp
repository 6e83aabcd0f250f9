// Canvases turned into 0xRRGGBB a part at a time (what the desktop window is
// redrawn from), and full-screen bars around a picture of another shape.
#include <gtest/gtest.h>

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

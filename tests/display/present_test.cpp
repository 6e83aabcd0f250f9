// Presenting: batching, repainting after palette changes, the accelerated
// path's clipping, surface loss, focus changes and the cursor.
#include "fixture.h"

namespace display_test {
namespace {

using namespace movra::display;

// Palette: index i is (i, 255 - i, i / 2); picture pixel (x, y) = (x + 3y) mod 200 + 20.
std::vector<uint8_t> Ramp() {
    std::vector<uint8_t> p(768);
    for (uint32_t i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<uint8_t>(i);
        p[3 * i + 1] = static_cast<uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    return p;
}
uint8_t PatternAt(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x + 3 * y) % 200 + 20); }
uint32_t RampRgb(uint32_t i) { return (i << 16) | ((255 - i) << 8) | (i / 2); }

void Draw(GraphicsBuffer* b, uint8_t (*at)(uint32_t, uint32_t)) {
    for (uint32_t y = 0; y < b->height; ++y) {
        const uint32_t row = b->bottomUp ? b->height - 1 - y : y;
        for (uint32_t x = 0; x < b->width; ++x) b->pixels[row * b->pitch + x] = at(x, y);
    }
}

class Present : public DisplayTest {
protected:
    // A screen pixel, read back from the whole screen.
    uint32_t ScreenAt(int32_t x, int32_t y) {
        const auto screen = headless::ScreenPixels();
        return screen[static_cast<size_t>(y) * static_cast<size_t>(backend->windows->Screen().width) + static_cast<size_t>(x)];
    }
};

TEST_F(Present, BatchOverflowPresentsAtOnceAndFlushPresentsTheRest) {
    headless::SetScreen(Screen(8));  // a palette change repaints nothing here
    auto window = OpenWindow(64, 64);
    BufferPtr b(GfxOpen(window.get(), GFX_STANDARD_DIB, 64, 64, 0, 0));
    ASSERT_EQ(b->batchCapacity, 16u);
    const auto palette = Ramp();
    GfxSetPalette(b.get(), palette.data(), 0);
    Draw(b.get(), PatternAt);
    GfxBeginBatch(b.get());
    // 20 one-row rectangles: 16 collected, 4 presented at once.
    uint32_t presents = headless::CurrentWindow().presents;
    for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, y, 64, 1), 0u);
    EXPECT_EQ(b->batchCount, 16u);
    EXPECT_EQ(headless::CurrentWindow().presents, presents + 4);
    auto shown = headless::CurrentWindow().pixels;
    EXPECT_EQ(shown[17 * 64], RampRgb(PatternAt(0, 17)));  // an overflowing row, already shown
    EXPECT_EQ(shown[3 * 64], 0u);                           // a collected row, not yet
    GfxFlushBatch(b.get());
    EXPECT_EQ(b->batchMode, 0u);
    shown = headless::CurrentWindow().pixels;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(shown[y * 64 + x], y < 20 ? RampRgb(PatternAt(x, y)) : 0u) << x << ", " << y;

    // Nothing collected: nothing presented.
    presents = headless::CurrentWindow().presents;
    GfxBeginBatch(b.get());
    GfxFlushBatch(b.get());
    EXPECT_EQ(headless::CurrentWindow().presents, presents);
}

TEST_F(Present, PaletteChangeRepaintsWholeOnDeepScreensOnly) {
    for (const uint32_t bits : {16u, 32u, 8u}) {
        SCOPED_TRACE(bits);
        headless::ClearRecords();
        headless::SetScreen(Screen(bits));
        GfxFreeLibraries();
        auto window = OpenWindow(64, 32);
        BufferPtr b(GfxOpen(window.get(), GFX_DIBSECTION | GFX_NO_DIRECTDRAW, 64, 32, 0, 0));
        auto palette = Ramp();
        Draw(b.get(), PatternAt);
        GfxSetPalette(b.get(), palette.data(), 0);
        EXPECT_EQ(b->repaintAll, bits > 8 ? 1u : 0u);
        GfxBeginBatch(b.get());
        GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 4, 4);
        GfxFlushBatch(b.get());
        EXPECT_EQ(b->repaintAll, 0u);
        if (bits > 8) {
            // The whole picture, though one small rectangle was asked for.
            EXPECT_NE(headless::CurrentWindow().pixels[31 * 64 + 63], 0u);
            palette[3 * PatternAt(1, 1)] ^= 0x80;
            GfxSetPalette(b.get(), palette.data(), 0);
            EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 1, 1, 1, 1), GFX_BLIT_ALL);
            EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 1, 1, 1, 1), 0u);
        } else {
            // Only realized: the screen's colours change under pixels that stay.
            const uint32_t before = headless::CurrentWindow().presents;
            palette[3 * PatternAt(1, 1)] ^= 0x80;
            GfxSetPalette(b.get(), palette.data(), 0);
            EXPECT_GT(GfxRealizePalette(b.get()), 0u);
            const auto shown = headless::CurrentWindow();
            EXPECT_EQ(shown.pixels[1 * 64 + 1] >> 16, (PatternAt(1, 1) ^ 0x80u));
            EXPECT_GE(shown.presents, before);
        }
    }
}

TEST_F(Present, PlainCopiesOfAWindowPartlyOffTheScreen) {
    auto window = OpenWindow(64, 48, -10, 740);  // 10 columns off the left, 20 rows off the bottom
    BufferPtr b(GfxOpen(window.get(), GFX_STANDARD_DIB, 64, 48, 0, 0));
    const auto palette = Ramp();
    GfxSetPalette(b.get(), palette.data(), 0);
    Draw(b.get(), PatternAt);
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48), GFX_BLIT_ALL);
    EXPECT_EQ(ScreenAt(0, 740), RampRgb(PatternAt(10, 0)));
    EXPECT_EQ(ScreenAt(53, 767), RampRgb(PatternAt(63, 27)));
    EXPECT_EQ(ScreenAt(54, 767), 0u);
    // The window keeps its whole picture; the screen shows what lies on it.
    const auto shown = headless::CurrentWindow().pixels;
    EXPECT_EQ(shown[0], RampRgb(PatternAt(0, 0)));
    EXPECT_EQ(shown[47 * 64 + 63], RampRgb(PatternAt(63, 47)));
}

// An accelerated 8-bit buffer in the foreground, its window's client area at (x, y).
class Accelerated : public Present {
protected:
    void Open(int32_t x, int32_t y, uint32_t scale, uint32_t flags = 0, uint32_t bits = 8) {
        headless::SetScreen(Screen(bits));
        ScreenInfo s = backend->windows->Screen();
        s.workArea = {0, 0, s.width, s.height - 40};  // a task bar at the bottom
        headless::SetScreen(s);
        GfxFreeLibraries();
        window = OpenWindow(static_cast<int32_t>(64 * scale), static_cast<int32_t>(48 * scale), x, y);
        b.reset(GfxOpen(window.get(), GFX_DIBSECTION | flags, 64, 48, 64 * scale, 48 * scale));
        ASSERT_NE(b->blitter, nullptr);
        const auto palette = Ramp();
        GfxSetPalette(b.get(), palette.data(), 0);
        Draw(b.get(), PatternAt);
    }
    uint32_t Colour(uint8_t index) { return bits_ == 8 ? RampRgb(index) : Through16(RampRgb(index), false); }

    std::unique_ptr<movra::platform::Window> window;
    BufferPtr b;
    uint32_t bits_ = 8;
};

TEST_F(Accelerated, ClipsToTheWorkAreaAndTheScreen) {
    // Partly off the left edge and under the task bar (work area ends at 728).
    Open(-10, 700, 1);
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48), GFX_BLIT_ALL);
    EXPECT_EQ(b->clipBottom, 728);
    EXPECT_EQ(ScreenAt(0, 700), RampRgb(PatternAt(10, 0)));
    EXPECT_EQ(ScreenAt(53, 727), RampRgb(PatternAt(63, 27)));
    EXPECT_EQ(ScreenAt(53, 728), 0u);  // under the task bar: not written
    EXPECT_EQ(ScreenAt(54, 700), 0u);  // right of the picture
}

TEST_F(Accelerated, DoubledClipCutMovesTheSourceByWholePixels) {
    // The picture's left edge 3 screen pixels off the screen: 2 source
    // columns are dropped, so screen column 0 stays unwritten.
    Open(-3, 100, 2);
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48);
    EXPECT_EQ(ScreenAt(0, 100), 0u);
    EXPECT_EQ(ScreenAt(1, 100), RampRgb(PatternAt(2, 0)));
    EXPECT_EQ(ScreenAt(2, 101), RampRgb(PatternAt(2, 0)));
    EXPECT_EQ(ScreenAt(3, 100), RampRgb(PatternAt(3, 0)));
}

TEST_F(Accelerated, ScreenSizedWindowClipsToTheScreen) {
    headless::SetScreen(Screen(8, false, 128, 96));
    ScreenInfo s = backend->windows->Screen();
    s.workArea = {0, 0, 128, 80};
    headless::SetScreen(s);
    GfxFreeLibraries();
    window = backend->windows->OpenWindow({"", 128, 96, false});
    window->Place(0, 0, 128, 96);
    window->Show();
    b.reset(GfxOpen(window.get(), GFX_DIBSECTION, 64, 48, 128, 96));
    const auto palette = Ramp();
    GfxSetPalette(b.get(), palette.data(), 0);
    Draw(b.get(), PatternAt);
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48);
    EXPECT_EQ(b->clipBottom, 96);
    EXPECT_EQ(ScreenAt(127, 95), RampRgb(PatternAt(63, 47)));
}

TEST_F(Accelerated, SurfaceLossIsRestoredOrFallsBackToPlainCopies) {
    Open(100, 100, 1, 0, 16);
    bits_ = 16;
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48);
    const uint32_t locks = headless::SurfaceLocks();
    // Lost: restored and locked again.
    headless::LoseScreenSurface();
    b->pixels[0] = 7;
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(headless::SurfaceLocks(), locks + 1);
    EXPECT_EQ(ScreenAt(100, 100), Colour(7));
    // Lost for good: the window still gets the picture, through plain copies.
    headless::LoseScreenSurface();
    headless::SetSurfaceFaults({true, false, false, false});
    b->pixels[0] = 9;
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 1, 1);
    EXPECT_EQ(headless::SurfaceLocks(), locks + 1);
    EXPECT_EQ(ScreenAt(100, 100), Colour(9));
    EXPECT_EQ(headless::CurrentWindow().pixels[0], Colour(9));
}

TEST_F(Accelerated, FocusLostRedrawsThroughTheWindowAndRegainedRedrawsOnTheScreen) {
    Open(100, 100, 2, GFX_INTERLACE);
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 8, 8), GFX_BLIT_ALL);  // first in front: whole
    EXPECT_EQ(ScreenAt(100, 101), 0u);                                    // interlaced: odd rows black
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 8, 8), 0u);

    headless::PushEvent({movra::platform::EventType::FocusLost, 0, 0});
    const uint32_t locks = headless::SurfaceLocks();
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 8, 8), GFX_BLIT_ALL);  // whole, through the window
    EXPECT_EQ(ScreenAt(100, 101), RampRgb(PatternAt(0, 0)));              // scaled, every row
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 8, 8), 0u);
    EXPECT_EQ(headless::SurfaceLocks(), locks);                           // the screen was left alone

    headless::PushEvent({movra::platform::EventType::FocusGained, 0, 0});
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 8, 8), GFX_BLIT_ALL);
    EXPECT_EQ(ScreenAt(100, 101), 0u);  // painted black again
    EXPECT_EQ(headless::SurfaceLocks(), locks + 1);
}

TEST_F(Accelerated, RectanglesReachingOutsideThePictureAreCut) {
    Open(100, 100, 1);
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48);
    b->pixels[47 * b->pitch + 63] = 33;
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 63, 47, 500, 500), 0u);
    EXPECT_EQ(ScreenAt(163, 147), RampRgb(33));
    EXPECT_EQ(ScreenAt(164, 147), 0u);  // right of the picture: untouched
    EXPECT_EQ(ScreenAt(163, 148), 0u);
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, -5, -5, 6, 6), 0u);
    EXPECT_EQ(ScreenAt(99, 99), 0u);
    EXPECT_EQ(ScreenAt(100, 100), RampRgb(PatternAt(0, 0)));
}

TEST_F(Accelerated, HiddenWindowDrawsNothing) {
    Open(100, 100, 1);
    auto hidden = backend->windows->OpenWindow({"", 64, 48, true});
    hidden->Place(300, 300, 64, 48);
    BufferPtr other(GfxOpen(hidden.get(), GFX_DIBSECTION, 64, 48, 0, 0));
    ASSERT_NE(other->blitter, nullptr);
    Draw(other.get(), PatternAt);
    const uint32_t locks = headless::SurfaceLocks();
    EXPECT_EQ(GfxBlit(other.get(), nullptr, 0, 0, 0, 0, 64, 48), 0u);
    EXPECT_EQ(headless::SurfaceLocks(), locks);
    EXPECT_EQ(ScreenAt(300, 300), 0u);
}

TEST_F(Accelerated, SoftwareCursorIsHiddenOnlyOverChangedRectangles) {
    headless::SetMouse(true, true, {150, 110});
    Open(100, 100, 1);
    EXPECT_EQ(b->softwareCursor, 1u);
    const uint32_t tested = headless::Cursor().hides;  // the test at open hid it too
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 64, 48);  // whole: under the cursor
    EXPECT_EQ(headless::Cursor().hides, tested + 1);
    EXPECT_EQ(headless::Cursor().displayCount, 0);
    GfxBlit(b.get(), nullptr, 0, 0, 0, 40, 8, 8);  // far from it
    EXPECT_EQ(headless::Cursor().hides, tested + 1);
    GfxBeginBatch(b.get());
    GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 4, 4);
    GfxBlit(b.get(), nullptr, 0, 0, 48, 8, 8, 8);  // the second one touches it
    GfxFlushBatch(b.get());
    EXPECT_EQ(headless::Cursor().hides, tested + 2);
    EXPECT_EQ(headless::Cursor().displayCount, 0);
    // The cursor was taken off before drawing under it: once it moves away,
    // the picture underneath is whole.
    headless::SetMouse(true, true, {600, 600});
    EXPECT_EQ(ScreenAt(150, 110), RampRgb(PatternAt(50, 10)));
}

}  // namespace
}  // namespace display_test

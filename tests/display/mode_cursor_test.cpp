// Display-mode changes and the software-cursor test.
#include "fixture.h"

namespace display_test {
namespace {

using namespace movra::display;
using movra::platform::Point;

using DisplayMode = DisplayTest;

// Codes 1 to 4 stand for 640 x 400, 640 x 480, 800 x 600 and 1024 x 768; 0 goes back to the size
// the screen started with, and codes past 4 are refused.
TEST_F(DisplayMode, CodesAndTheirSizes) {
    EXPECT_TRUE(SetDisplayMode(2));
    EXPECT_EQ(backend->windows->Screen().width, 640);
    EXPECT_EQ(backend->windows->Screen().height, 480);
    EXPECT_TRUE(SetDisplayMode(4));
    EXPECT_EQ(backend->windows->Screen().width, 1024);
    EXPECT_FALSE(SetDisplayMode(5));            // /D5 changes nothing
    EXPECT_FALSE(SetDisplayMode(0xFFFFFFFFu));  // /D-1 is not an index before the table
    EXPECT_TRUE(SetDisplayMode(1));
    EXPECT_EQ(backend->windows->Screen().height, 400);
    EXPECT_TRUE(SetDisplayMode(0));             // back to the start
    EXPECT_EQ(backend->windows->Screen().width, 1024);
    EXPECT_EQ(backend->windows->Screen().height, 768);
    // The refused codes left no entry, so they were turned down before the backend was asked. Code
    // 0 is recorded as 0 x 0, a request for the starting size without naming it.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{640, 480}, {1024, 768}, {640, 400}, {0, 0}};
    EXPECT_EQ(headless::DisplaySizes(), sizes);

    headless::SetDisplaySizeFails(true);  // a screen that can't show 800 x 600
    EXPECT_FALSE(SetDisplayMode(3));
    EXPECT_EQ(backend->windows->Screen().width, 1024);
}

TEST_F(DisplayMode, ModeChangeLosesTheSurfaceAndDrawingRecovers) {
    headless::SetScreen(Screen(16));
    auto window = OpenWindow(64, 48, 10, 10);
    GraphicsBuffer* b = GfxOpen(window.get(), GFX_DIBSECTION, 64, 48, 0, 0);
    // Without a blitter there would be no screen surface to lock, and the count of locks below
    // would say nothing.
    ASSERT_NE(b->blitter, nullptr);
    EXPECT_TRUE(SetDisplayMode(2));
    std::memset(b->pixels, 0, b->pitch * b->height);
    // Taken after the mode change, so the difference comes from the one GfxBlit alone.
    const uint32_t locks = headless::SurfaceLocks();
    GfxBlit(b, nullptr, 0, 0, 0, 0, 64, 48);
    EXPECT_EQ(headless::SurfaceLocks(), locks + 1);  // restored, then locked
    GfxClose(b);
}

using CursorTest = DisplayTest;

TEST_F(CursorTest, FindsOutWhereTheCursorIsDrawn) {
    struct Case {
        const char* what;
        uint32_t bits;
        bool present, software;
        Point at;
        bool result;
    };
    // The answer is true just where a software cursor is present and its position lies on the
    // screen. On 1024 x 768 the point (1023, 767) is the last one inside and (1024, 768) the first
    // outside.
    const Case cases[] = {
        {"no mouse", 16, false, false, {100, 100}, false},
        {"software cursor, 8 bits", 8, true, true, {100, 100}, true},
        {"software cursor, 16 bits", 16, true, true, {5, 700}, true},
        {"software cursor, 32 bits", 32, true, true, {1023, 767}, true},
        {"hardware cursor", 16, true, false, {100, 100}, false},
        {"hardware cursor over a zero byte of a colour", 32, true, false, {200, 200}, false},
        {"cursor on another monitor", 16, true, true, {-300, 100}, false},
        {"cursor beyond the bottom right", 16, true, true, {1024, 768}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Records, screen and loaders are set up anew for each case, so that none leans on what
        // the one before left.
        headless::ClearRecords();
        headless::SetScreen(Screen(c.bits));
        GfxFreeLibraries();
        // A colour with a zero low byte under the cursor (blue 0 on 32 bits).
        backend->windows->SetScreenPixel(200, 200, 0x808000);
        headless::SetMouse(c.present, c.software, c.at);
        // Taken after the marker pixel and the mouse are set, as the picture that the cursor test
        // must leave unchanged.
        const auto before = headless::ScreenPixels();
        auto surface = backend->windows->OpenScreenSurface();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(TestSoftwareCursor(surface.get(), kArrowCursor), c.result);
        EXPECT_EQ(headless::Cursor().displayCount, 0);
        EXPECT_EQ(headless::Cursor().shape, kArrowCursor);
        EXPECT_EQ(headless::ScreenPixels(), before);  // nothing left behind
    }
}

TEST_F(CursorTest, ResultIsKeptForTheSameScreen) {
    headless::SetScreen(Screen(16));
    headless::SetMouse(true, true, {50, 50});
    auto surface = backend->windows->OpenScreenSurface();
    EXPECT_TRUE(TestSoftwareCursor(surface.get(), kArrowCursor));
    const uint32_t hides = headless::Cursor().hides;
    // The mouse now has a hardware cursor, which a new test would answer with false. True together
    // with an unchanged count of hides shows that the earlier answer was used.
    headless::SetMouse(true, false, {50, 50});
    EXPECT_TRUE(TestSoftwareCursor(surface.get(), kArrowCursor));  // remembered
    EXPECT_EQ(headless::Cursor().hides, hides);
    EXPECT_FALSE(TestSoftwareCursor(surface.get(), 7));  // another cursor: tested again
}

TEST_F(CursorTest, HidesOnlyWhenTouched) {
    headless::SetMouse(true, true, {100, 100});
    auto window = OpenWindow(64, 48, 40, 60);
    struct Case {
        movra::platform::Window* window;
        int32_t x, y, w, h;
        bool hides;
    };
    // The cursor covers 100 to 131 both ways, and a rectangle's end is exclusive: width 100 from 0
    // stops at 99 and misses it, 101 touches it. Without a window the coordinates are the
    // screen's; with one at (40, 60), 61 x 41 reaches (100, 100) and 60 x 40 stops at (99, 99).
    const Case cases[] = {
        {nullptr, 0, 0, 100, 100, false},     // ends where the cursor starts
        {nullptr, 0, 0, 101, 101, true},
        {nullptr, 132, 100, 10, 10, false},   // right of its 32 pixels
        {nullptr, 131, 131, 10, 10, true},
        {window.get(), 0, 0, 61, 41, true},   // client coordinates: the screen's 40..101, 60..101
        {window.get(), 0, 0, 60, 40, false},
    };
    for (const Case& c : cases) {
        const uint32_t n = HideCursorIfOver(c.window, c.x, c.y, c.w, c.h);
        EXPECT_EQ(n != 0, c.hides) << c.x << ", " << c.y << " " << c.w << " x " << c.h;
        EXPECT_EQ(headless::Cursor().displayCount, c.hides ? -1 : 0);
        // The returned count has to be handed back here, also when it is 0, or the cursor would
        // stay hidden for the next case.
        ShowCursorTimes(n);
        EXPECT_EQ(headless::Cursor().displayCount, 0);
    }
}

}  // namespace
}  // namespace display_test

// Opening graphics buffers: the choice of blit type, sizes, colours,
// acceleration, the loaders and the display names.
#include <string>

#include "fixture.h"

namespace display_test {
namespace {

using namespace movra::display;
using movra::display::detail::LibraryAnswers;

using Buffer = DisplayTest;

// Each row opens a buffer under its own set of services, and a refusal must come back as a null
// pointer. The sizes are unsigned, so -640 arrives as 4294966656 and must be refused like the
// absurd ones. 70000 x 70000 is 4900000000, which no longer fits in 32 bits; a wrapped product
// would look like an acceptable 605032704.
TEST_F(Buffer, TypeChoiceFollowsTheRequestAndTheServices) {
    struct Case {
        const char* what;
        LibraryAnswers answers;
        uint32_t request, width, height, displayWidth, displayHeight;
        // An opened buffer reports the type that was chosen, so GFX_AUTOMATIC stands only in the
        // request column and 0 is free to mean refused.
        uint32_t type;  // 0: refused
    };
    const LibraryAnswers all{};
    // The order is DIB sections, WinG, DirectDraw, full screen. DirectDraw alone is left, and it
    // opens no type by itself: automatic falls back to standard DIBs, and the DIB section and
    // full-screen requests are refused.
    const LibraryAnswers none{false, false, true, false};
    const Case cases[] = {
        {"automatic with DIB sections", all, GFX_AUTOMATIC, 320, 240, 0, 0, GFX_DIBSECTION},
        {"automatic without DIB sections or WinG", none, GFX_AUTOMATIC, 320, 240, 0, 0, GFX_STANDARD_DIB},
        {"automatic with WinG", {false, true, true, true}, GFX_AUTOMATIC, 320, 240, 0, 0, GFX_DIBSECTION},
        {"automatic never full screen", all, GFX_AUTOMATIC, 320, 200, 0, 0, GFX_DIBSECTION},
        {"standard DIBs always", none, GFX_STANDARD_DIB, 320, 240, 0, 0, GFX_STANDARD_DIB},
        {"DIB section without its services", none, GFX_DIBSECTION, 320, 240, 0, 0, 0},
        {"full screen 320x240", all, GFX_FULL_320X240, 320, 240, 0, 0, GFX_FULL_320X240},
        {"full screen 640x480 is too large", all, GFX_FULL_320X240, 640, 480, 0, 0, 0},
        {"full screen 320x240 in the 200-line mode", all, GFX_FULL_320X200, 320, 240, 0, 0, 0},
        {"full screen stretched", all, GFX_FULL_320X200, 160, 100, 320, 200, 0},
        {"full screen direct stretched", all, GFX_FULL_320X200_DIRECT, 160, 100, 320, 200, 0},
        {"full screen without it", none, GFX_FULL_320X200, 320, 200, 0, 0, 0},
        {"unknown type", all, 6, 320, 240, 0, 0, 0},
        {"zero width", all, GFX_AUTOMATIC, 0, 240, 0, 0, 0},
        {"absurd display size", all, GFX_AUTOMATIC, 320, 240, 100000, 100000, 0},
        {"negative display size", all, GFX_STANDARD_DIB, 320, 240, static_cast<uint32_t>(-640), 480, 0},
        {"absurd picture size", all, GFX_STANDARD_DIB, 70000, 70000, 0, 0, 0},
    };
    auto window = OpenWindow(320, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loaders keep their first answer until the libraries are freed. Without this call a
        // row could be judged by the services of the row before it.
        GfxFreeLibraries();
        GfxSetLibraryAnswers(c.answers);
        // A display size of 0 x 0 means unstretched. The pointer owns the buffer, which is closed
        // at the end of the row, before the next one opens.
        BufferPtr b(GfxOpen(window.get(), c.request, c.width, c.height, c.displayWidth, c.displayHeight));
        if (c.type == 0) {
            EXPECT_EQ(b, nullptr);
        } else {
            // The type is read through the pointer next, so a failed open has to end the test
            // here, while a wrong refusal above lets the remaining rows run.
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->type, c.type);
        }
    }
}

TEST_F(Buffer, SizesRowsAndFill) {
    auto window = OpenWindow(320, 240);
    BufferPtr full(GfxOpen(window.get(), GFX_FULL_320X240, 320, 200, 0, 0));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->height, 204u);  // the 240-line mode shows 204 rows
    EXPECT_EQ(full->rectMode, 1u);
    EXPECT_EQ(full->bottomUp, 1u);
    EXPECT_EQ(full->fullScreen, 1u);
    full.reset();

    // A width of 300 is already a multiple of 4, so the pitch of 304 shows a coarser rounding (38
    // x 8 or 19 x 16) and leaves four padding bytes per row for the fill check. The batch capacity
    // follows the height: 180 / 4 is 45, and 45 * 4 / 2 is 90.
    BufferPtr b(GfxOpen(window.get(), GFX_STANDARD_DIB, 300, 180, 0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pitch, 304u);
    EXPECT_EQ(b->batchCapacity, 45u * 4 / 2);
    // The padding is marked as well as the picture, so that a fill running past the width becomes
    // visible.
    for (uint32_t y = 0; y < b->height; ++y) std::memset(b->pixels + y * b->pitch, 0x55, b->pitch);
    GfxFill(b.get(), 0x1A7);  // only the low byte is a colour
    for (uint32_t y = 0; y < b->height; ++y) {
        // Bytes 0 to 299 of a row take the colour 0xA7; bytes 300 to 303 are padding and must keep
        // 0x55.
        for (uint32_t x = 0; x < b->pitch; ++x) ASSERT_EQ(b->pixels[y * b->pitch + x], x < 300 ? 0xA7 : 0x55);
    }
    BufferPtr small(GfxOpen(window.get(), GFX_STANDARD_DIB, 8, 8, 0, 0));
    // By the height rule 8 rows would give 2 * 4 / 2 = 4 entries; the capacity does not go below
    // 16.
    EXPECT_EQ(small->batchCapacity, 16u);
}

// Both displays keep the picture's proportions, so the scale alone decides. From 640 to 960 is
// 1.5, and 4 picture pixels cover exactly 6 display pixels. From 320 to 500 is 1.5625, and 4
// pixels would cover 6.25, so rectangle edges can fall between display pixels. The mode is what
// callers hand to MovraNextChangedRect.
TEST_F(Buffer, RectModeByHowTheDisplaySizeFits) {
    auto window = OpenWindow(960, 720);
    BufferPtr even(GfxOpen(window.get(), GFX_DIBSECTION, 640, 480, 960, 720));
    EXPECT_EQ(even->rectMode, 0u);
    EXPECT_EQ(even->stretched, 1u);
    BufferPtr odd(GfxOpen(window.get(), GFX_DIBSECTION, 320, 240, 500, 375));
    EXPECT_EQ(odd->rectMode, 1u);
}

// The picture is 160x120, so 0 means 1x, 320x240 is 2x and 240x180 is 1.5x, which has no
// accelerated form. Acceleration also needs a DIB section and a screen of 8 or 16 bits. When
// smoothing and interlacing are both requested, smoothing wins and the interlace flag is dropped.
TEST_F(Buffer, AccelerationByScreenDepthAndSize) {
    struct Case {
        uint32_t bits;
        uint32_t request, displayWidth, displayHeight;
        bool accelerated;
        uint32_t blitFlags;
    };
    const Case cases[] = {
        {32, GFX_DIBSECTION, 0, 0, false, 0},
        {24, GFX_DIBSECTION, 0, 0, false, 0},
        {16, GFX_DIBSECTION, 0, 0, true, 1 | MOVRA_BLIT_565},
        {8, GFX_DIBSECTION, 0, 0, true, 1},
        {8, GFX_DIBSECTION | GFX_NO_DIRECTDRAW, 0, 0, false, 0},
        {16, GFX_DIBSECTION, 320, 240, true, MOVRA_BLIT_2X | MOVRA_BLIT_565},
        {16, GFX_DIBSECTION | GFX_SMOOTH | GFX_INTERLACE, 320, 240, true, MOVRA_BLIT_SMOOTH | MOVRA_BLIT_565},
        {8, GFX_DIBSECTION | GFX_INTERLACE, 320, 240, true, MOVRA_BLIT_INTERLACE},
        {16, GFX_DIBSECTION, 240, 180, false, 0},  // 1.5x
        {16, GFX_STANDARD_DIB, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, request " << c.request << ", " << c.displayWidth);
        headless::ClearRecords();
        headless::SetScreen(Screen(c.bits));
        // DirectDraw must be looked for again on this row's screen instead of being remembered
        // from the previous one.
        GfxFreeLibraries();
        auto window = OpenWindow(320, 240);
        BufferPtr b(GfxOpen(window.get(), c.request, 160, 120, c.displayWidth, c.displayHeight));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->blitter != nullptr, c.accelerated);
        EXPECT_EQ(b->blitFlags, c.blitFlags);
        // A 32-bit screen counts 24 bits of colour, like a 24-bit one. Shifting 1u by 32 would
        // also be undefined, so the deep screens need their own branch.
        EXPECT_EQ(b->screenColors, c.bits >= 24 ? 1u << 24 : 1u << c.bits);
    }
}

TEST_F(Buffer, AccelerationFailsQuietly) {
    headless::SetScreen(Screen(16));
    // The fourth flag also makes GfxLoadDirectDraw fail in the loader test. With either fault the
    // open has to fall back to the plain path instead of returning null.
    const headless::SurfaceFaults faults[] = {{false, true, false, false}, {false, false, false, true}};
    for (const auto& f : faults) {
        GfxFreeLibraries();
        headless::SetSurfaceFaults(f);
        auto window = OpenWindow(160, 120);
        BufferPtr b(GfxOpen(window.get(), GFX_DIBSECTION, 160, 120, 0, 0));
        ASSERT_NE(b, nullptr);  // opens, without acceleration
        EXPECT_EQ(b->blitter, nullptr);
        // A failure part of the way through must leave neither pointer set, because a non-null
        // blitter is how acceleration is recognised.
        EXPECT_EQ(b->primary, nullptr);
    }
}

TEST_F(Buffer, ColoursOfTheScreen) {
    struct Case {
        ScreenInfo screen;
        uint32_t request;
        // The usable range is half open, from firstColor up to but not including paletteEnd, so
        // usable is their difference: 246 - 10 = 236, or 255 - 1 = 254 when the screen gives up
        // its static colours. Full-screen types and deeper screens reserve nothing and get all
        // 256.
        uint32_t paletteSize, firstColor, paletteEnd, usable;
    };
    ScreenInfo noStatic = Screen(8);
    noStatic.noStatic = true;
    const Case cases[] = {
        {Screen(8), GFX_DIBSECTION, 256, 10, 246, 236},
        {Screen(8), GFX_STANDARD_DIB, 256, 10, 246, 236},
        {noStatic, GFX_DIBSECTION, 256, 1, 255, 254},
        {Screen(8), GFX_FULL_320X200, 256, 0, 256, 256},
        {Screen(8), GFX_FULL_320X200_DIRECT, 256, 0, 256, 256},
        {Screen(16), GFX_DIBSECTION, 256, 0, 256, 256},
        {Screen(32), GFX_STANDARD_DIB, 256, 0, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.screen.bitsPerPixel << " bits, type " << c.request);
        headless::ClearRecords();
        headless::SetScreen(c.screen);
        GfxFreeLibraries();
        auto window = OpenWindow(320, 200);
        BufferPtr b(GfxOpen(window.get(), c.request, 320, 200, 0, 0));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->paletteSize, c.paletteSize);
        EXPECT_EQ(b->firstColor, c.firstColor);
        EXPECT_EQ(b->paletteEnd, c.paletteEnd);
        EXPECT_EQ(b->usableColors, c.usable);
        EXPECT_EQ(b->colorTableFormat, 6u);
        // Full-screen rows on 8 bits are checked too: their entries are all usable, yet the table
        // still starts with the system's colours. Each entry takes four bytes, so byte 4 * 249 + 2
        // is the red of entry 249.
        if (c.screen.bitsPerPixel == 8 && !c.screen.noStatic) {
            // The system's colours, as blue, green, red, 0.
            EXPECT_EQ(b->colorTable[4 * 255 + 0], 255);
            EXPECT_EQ(b->colorTable[4 * 249 + 2], 255);  // red
            EXPECT_EQ(b->colorTable[4 * 249 + 0], 0);
        }
    }
}

TEST_F(Buffer, DisplayNames) {
    struct Case {
        ScreenInfo screen;
        LibraryAnswers answers;
        uint32_t request, displayWidth;
        // The accelerated name appears only after something was drawn in front, so the same 16-bit
        // request is listed with and without a presentation.
        bool present;  // one presentation in front first
        std::string name;
    };
    const LibraryAnswers all{};
    const Case cases[] = {
        {Screen(32), all, GFX_FULL_320X240, 0, false, "Full screen 320x240"},
        {Screen(32), all, GFX_FULL_320X200, 0, false, "Full screen 320x200"},
        {Screen(32), all, GFX_FULL_320X200_DIRECT, 0, false, "Full screen 320x200 direct"},
        {Screen(32), all, GFX_STANDARD_DIB, 0, false, "Standard Windows DIBs"},
        {Screen(32), all, GFX_DIBSECTION, 0, false, "DIBSection"},
        {Screen(32), {false, true, true, true}, GFX_DIBSECTION, 0, false, "WinG"},
        {Screen(16), all, GFX_DIBSECTION, 0, false, "DIBSection"},  // not yet drawn in front
        {Screen(16), all, GFX_DIBSECTION, 0, true, "DIBSection with accelerated blitting (16-bit 1x)"},
        {Screen(8), all, GFX_DIBSECTION | GFX_SMOOTH, 640, true,
         "DIBSection with accelerated blitting (8-bit 2x Smoothing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        headless::ClearRecords();
        headless::SetScreen(c.screen);
        GfxFreeLibraries();
        GfxSetLibraryAnswers(c.answers);
        auto window = OpenWindow(c.displayWidth ? 640 : 320, c.displayWidth ? 400 : 200);
        // A display width of 640 goes with a height of 400, exactly twice the 320x200 picture; a
        // width of 0 passes 0 for both and stays at 1x.
        BufferPtr b(GfxOpen(window.get(), c.request, 320, 200, c.displayWidth, c.displayWidth ? 400 : 0));
        ASSERT_NE(b, nullptr);
        if (c.present) GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 320, 200);
        char text[GFX_DESCRIBE_SIZE];
        EXPECT_EQ(std::string(GfxDescribe(b.get(), text)), c.name);
    }
    // The text starts non-empty, so the check fails if a null buffer leaves it untouched.
    char text[GFX_DESCRIBE_SIZE] = "x";
    EXPECT_STREQ(GfxDescribe(nullptr, text), "");
}

TEST_F(Buffer, FullScreenNeedsTheWindow) {
    for (const uint32_t type : {GFX_FULL_320X240, GFX_FULL_320X200, GFX_FULL_320X200_DIRECT})
        EXPECT_EQ(GfxOpen(nullptr, type, 320, 200, 0, 0), nullptr) << type;
    // A windowed buffer without a window still decodes; nothing is shown.
    BufferPtr b(GfxOpen(nullptr, GFX_STANDARD_DIB, 32, 32, 0, 0));
    ASSERT_NE(b, nullptr);
    // A result of 0 means that nothing was presented.
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 32, 32), 0u);
}

// The calls without a result pass simply by returning; the others must report nothing drawn,
// nothing realized or no focus.
TEST_F(Buffer, NullBuffersAreHarmless) {
    GfxClose(nullptr);
    GfxFill(nullptr, 0);
    EXPECT_EQ(GfxBlit(nullptr, nullptr, 0, 0, 0, 0, 8, 8), 0u);
    GfxBeginBatch(nullptr);
    GfxFlushBatch(nullptr);
    GfxSetPalette(nullptr, nullptr, 0);
    EXPECT_EQ(GfxRealizePalette(nullptr), 0u);
    EXPECT_FALSE(GfxHasFocus(nullptr));
}

// The steps depend on each other: ask once, change the answers, see the old results, then free the
// libraries and see the new ones.
TEST_F(Buffer, LoadersRememberTheirAnswer) {
    EXPECT_TRUE(GfxLoadDibSection());
    EXPECT_FALSE(GfxLoadWinG());  // not looked for where DIB sections exist
    EXPECT_TRUE(GfxLoadDirectDraw());
    EXPECT_TRUE(GfxDispDibAvailable());
    GfxSetLibraryAnswers({false, true, false, false});
    EXPECT_TRUE(GfxLoadDibSection());  // remembered
    EXPECT_TRUE(GfxLoadDirectDraw());
    // Freeing drops the remembered results but keeps the answers set above, which now take effect.
    // With DIB sections gone, WinG is looked for and found.
    GfxFreeLibraries();
    EXPECT_FALSE(GfxLoadDibSection());
    EXPECT_TRUE(GfxLoadWinG());
    EXPECT_FALSE(GfxLoadDirectDraw());
    EXPECT_FALSE(GfxDispDibAvailable());
    headless::SetSurfaceFaults({false, false, false, true});
    // Default answers offer every service again, so the failure below can come only from the
    // surface fault.
    GfxSetLibraryAnswers({});
    GfxFreeLibraries();
    EXPECT_FALSE(GfxLoadDirectDraw());  // no surface to write
}

// An 8-bit surface is valid and needs no format flag, so 0 cannot signal failure. All bits set
// marks a surface the blitter cannot write, such as a 32-bit one, and also a null surface.
TEST_F(Buffer, SurfaceFormats) {
    struct Case {
        ScreenInfo screen;
        uint32_t format;
    };
    const Case cases[] = {{Screen(8), 0}, {Screen(16), MOVRA_BLIT_565}, {Screen(16, true), MOVRA_BLIT_555},
                          {Screen(32), 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        headless::SetScreen(c.screen);
        auto surface = backend->windows->OpenScreenSurface();
        EXPECT_EQ(GetSurfaceFormat(surface.get()), c.format);
    }
    EXPECT_EQ(GetSurfaceFormat(nullptr), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace display_test

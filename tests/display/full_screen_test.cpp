// The full-screen types: the picture in its 320-pixel mode over the whole
// screen, the requests, activation with the direct mode's back store.
#include <string>

#include "fixture.h"
#include "movra/movra.h"
#include "support/file_builder.h"

namespace display_test {
namespace {

using namespace movra::display;
using movra::platform::Event;
using movra::platform::EventType;

using movra::test::ReadWholeFile;

// One parameter set for the FullScreen tests. The name becomes the test's suffix, type goes to
// GfxOpen, and bits is the depth of the virtual screen.
struct Case {
    const char* name;
    uint32_t type, bits;
};
// GoogleTest finds this through the argument's namespace and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FullScreen : public DisplayTest, public ::testing::WithParamInterface<Case> {};

// Where the mode's picture lies on a 640 x 480 screen: the mode fills the
// screen at 4:3 and the picture sits in its middle.
struct Area {
    // x, y, w and h are in screen pixels. pw and ph are the picture's own size, kept so that a
    // screen position can be mapped back to a picture pixel.
    uint32_t x, y, w, h, pw, ph;
};
// Centres the picture in the mode, then scales to the screen in whole numbers. A 160 x 120 picture
// in the 240-line mode gives x 160, y 120, w 320, h 240; in a 200-line mode y is 40 * 480 / 200 =
// 96 and h is 288. The picture must not exceed the mode, since the unsigned subtractions would
// wrap.
Area PictureArea(uint32_t type, uint32_t pw, uint32_t ph) {
    const uint32_t modeH = type == GFX_FULL_320X240 ? 240 : 200;
    return {(320 - pw) / 2 * 640 / 320, (modeH - ph) / 2 * 480 / modeH, pw * 640 / 320, ph * 480 / modeH, pw, ph};
}

TEST_P(FullScreen, ScreenShowsEveryFrame) {
    const Case& c = GetParam();
    // The screen is set before GfxOpen, so that the buffer is opened against this size and depth.
    headless::SetScreen(Screen(c.bits, false, 640, 480));
    const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/anim_160x120";
    const std::vector<uint8_t> expected = ReadWholeFile(base + ".frames");
    Movra* movra = MovraOpen((base + ".mvr").c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(movra, nullptr);
    const uint32_t fw = movra->header.width, fh = movra->header.height;
    auto window = OpenWindow(static_cast<int32_t>(fw), static_cast<int32_t>(fh));
    // Declared after the window, so it is closed before the window goes away, even when a failed
    // assertion leaves the test early.
    BufferPtr b(GfxOpen(window.get(), c.type, fw, fh, 0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(headless::CurrentWindow().fullScreen);
    EXPECT_TRUE(GfxHasFocus(b.get()));
    // The decoder writes straight into the buffer's pixels, so the pitch and the row order must be
    // the buffer's own.
    MovraSetOutputBuffer(movra, 0, 0, b->pitch, b->height, b->pixels, b->bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);
    // Uses the buffer's size and not the video's: the direct mode gives a 320 x 200 buffer even
    // for a smaller video, and its area is then the whole screen.
    const Area area = PictureArea(c.type, b->width, b->height);

    // Each expected frame is a palette of 256 three-byte colours followed by one index per pixel,
    // 768 + 19200 = 19968 bytes at 160 x 120.
    const size_t entry = 768 + size_t{fw} * fh;
    for (uint32_t f = 0; f < movra->header.frameCount; ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        if (movra->paletteChanged) GfxSetPalette(b.get(), movra->palette, 0);
        MovraFrameDecode(movra);
        while (MovraNextChangedRect(movra, b->rectMode)) {
            // GFX_BLIT_ALL ends the loop, since the call has then shown the whole picture and the
            // remaining rectangles need no blit of their own.
            if (GfxBlit(b.get(), nullptr, 0, 0, static_cast<int32_t>(movra->rectX), static_cast<int32_t>(movra->rectY),
                        static_cast<int32_t>(movra->rectWidth), static_cast<int32_t>(movra->rectHeight)) == GFX_BLIT_ALL)
                break;
        }
        GfxHasFocus(b.get());  // the play loop's wait asks

        const uint8_t* want = expected.data() + f * entry;
        const auto screen = headless::ScreenPixels();
        // Sampling every third pixel keeps the test quick, and the odd step still lands on both
        // even and odd rows and columns of doubled pixels.
        for (uint32_t y = 0; y < 480; y += 3) {
            for (uint32_t x = 0; x < 640; x += 3) {
                // Outside the picture the mode shows black, or on a palette-
                // managed screen index 0 of the video's own palette.
                uint32_t rgb = c.bits == 8 ? (uint32_t{want[0]} << 16) | (uint32_t{want[1]} << 8) | want[2] : 0;
                if (x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h) {
                    // The inverse of PictureArea's scaling, rounding down: with area.x 160, pw 160
                    // and w 320, screen column 163 maps to picture column 3 * 160 / 320 = 1.
                    const uint32_t px = (x - area.x) * area.pw / area.w, py = (y - area.y) * area.ph / area.h;
                    // A buffer larger than the video holds it at the top left. The rest is
                    // expected to be index 0, shown in the palette's colour at every depth, unlike
                    // the border outside the picture.
                    const uint32_t index = px < fw && py < fh ? want[768 + py * fw + px] : 0;
                    rgb = (uint32_t{want[3 * index]} << 16) | (uint32_t{want[3 * index + 1]} << 8) | want[3 * index + 2];
                    if (c.bits == 16) rgb = Through16(rgb, false);
                }
                ASSERT_EQ(screen[y * 640 + x], rgb) << "at " << x << ", " << y;
            }
        }
        MovraAdvance(movra);
    }
    // The decoder still has the buffer's pixels as its output, so it is closed before the buffer
    // is.
    MovraClose(movra);
    b.reset();
    EXPECT_FALSE(headless::CurrentWindow().fullScreen);
}

// A batch of changed rectangles redraws only those on the scaled screen;
// the screen must then be what a whole redraw of the frame shows.
TEST_P(FullScreen, BatchedRectanglesShowWhatTheWholeFrameShows) {
    const Case& c = GetParam();
    headless::SetScreen(Screen(c.bits, false, 640, 480));
    const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/anim_160x120";
    Movra* movra = MovraOpen((base + ".mvr").c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(movra, nullptr);
    auto window = OpenWindow(static_cast<int32_t>(movra->header.width), static_cast<int32_t>(movra->header.height));
    BufferPtr b(GfxOpen(window.get(), c.type, movra->header.width, movra->header.height, 0, 0));
    ASSERT_NE(b, nullptr);
    MovraSetOutputBuffer(movra, 0, 0, b->pitch, b->height, b->pixels, b->bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);
    for (uint32_t f = 0; f < movra->header.frameCount; ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        if (movra->paletteChanged) GfxSetPalette(b.get(), movra->palette, 0);
        MovraFrameDecode(movra);
        GfxBeginBatch(b.get());
        // The result is ignored here, so every changed rectangle reaches the batch.
        while (MovraNextChangedRect(movra, b->rectMode))
            GfxBlit(b.get(), nullptr, 0, 0, static_cast<int32_t>(movra->rectX), static_cast<int32_t>(movra->rectY),
                    static_cast<int32_t>(movra->rectWidth), static_cast<int32_t>(movra->rectHeight));
        GfxFlushBatch(b.get());
        // Taken after the flush and before the whole blit, which draws over the same screen.
        const auto partial = headless::ScreenPixels();
        GfxBlit(b.get(), nullptr, 0, 0, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height));
        ASSERT_EQ(partial, headless::ScreenPixels());
        MovraAdvance(movra);
    }
    MovraClose(movra);
}

// The last argument names each test after its case, so the names may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Types, FullScreen,
                         ::testing::Values(Case{"Mode240at8", GFX_FULL_320X240, 8}, Case{"Mode240at32", GFX_FULL_320X240, 32},
                                           Case{"Mode200at16", GFX_FULL_320X200, 16}, Case{"Mode200at8", GFX_FULL_320X200, 8},
                                           Case{"Direct8", GFX_FULL_320X200_DIRECT, 8},
                                           Case{"Direct16", GFX_FULL_320X200_DIRECT, 16},
                                           Case{"Direct32", GFX_FULL_320X200_DIRECT, 32}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

using FullScreenLife = DisplayTest;

TEST_F(FullScreenLife, RequestsInOrder) {
    auto window = OpenWindow(320, 200);
    BufferPtr b(GfxOpen(window.get(), GFX_FULL_320X200, 320, 200, 0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 5, 5, 10, 10), GFX_BLIT_ALL);
    // Closing before the log is read puts the close request at its end.
    b.reset();
    const auto& r = GfxDispDibRequests();
    // Format, activation frame, blitted frame and close make four. Stopping here on fewer keeps
    // the indexing below in range.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r.front().data, 0x8AD10400u);  // format, 320 x 200
    EXPECT_EQ(r.front().size, 1064u);
    EXPECT_EQ(r[1].data, 0x0A500401u);       // the frame shown at activation
    EXPECT_EQ(r[1].size, 320u * 200u);
    EXPECT_EQ(r[r.size() - 2].data, 0x0A500401u);
    EXPECT_EQ(r.back().message, 0x402u);     // close
}

TEST_F(FullScreenLife, TheRequestLogKeepsOnlyTheLatestRequests) {
    auto window = OpenWindow(320, 200);
    BufferPtr b(GfxOpen(window.get(), GFX_FULL_320X200, 320, 200, 0, 0));
    ASSERT_NE(b, nullptr);
    // Each frame in full screen adds a request: a long run must not grow the log.
    for (uint32_t f = 0; f < 4 * kDispDibRequestsKept; ++f) DispDibSendFrame(b.get());
    EXPECT_EQ(GfxDispDibRequests().size(), kDispDibRequestsKept);
    EXPECT_EQ(GfxDispDibRequests().back().data, 0x0A500401u);
    b.reset();
    // The close added a request, yet the size is unchanged, so the oldest one was dropped.
    EXPECT_EQ(GfxDispDibRequests().size(), kDispDibRequestsKept);
    EXPECT_EQ(GfxDispDibRequests().back().message, 0x402u);  // the close is the latest
}

TEST_F(FullScreenLife, FocusFollowsTheWindow) {
    auto window = OpenWindow(320, 240);
    BufferPtr b(GfxOpen(window.get(), GFX_FULL_320X240, 320, 240, 0, 0));
    EXPECT_TRUE(GfxHasFocus(b.get()));
    EXPECT_EQ(b->dispDibActive, 1u);
    headless::PushEvent({EventType::FocusLost, 0, 0});
    Event e;
    while (backend->windows->PollEvent(e)) DispDibTakeoverProc(e);
    // Checked before GfxHasFocus is asked again, so the change must come from handing over the
    // event.
    EXPECT_EQ(b->dispDibActive, 0u);
    EXPECT_FALSE(GfxHasFocus(b.get()));
    headless::PushEvent({EventType::FocusGained, 0, 0});
    EXPECT_TRUE(GfxHasFocus(b.get()));  // also without the event handed over
    EXPECT_FALSE(OwnerTakeoverProc(e));
}

TEST_F(FullScreenLife, DirectModeKeepsTheScreenWhileInTheBackground) {
    headless::SetScreen(Screen(32, false, 640, 480));
    auto window = OpenWindow(320, 200);
    // Asks for 160 x 100, but the direct mode is expected to give its full 320 x 200.
    BufferPtr b(GfxOpen(window.get(), GFX_FULL_320X200_DIRECT, 160, 100, 0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 320u);
    EXPECT_EQ(b->height, 200u);
    EXPECT_EQ(b->rectMode, 2u);
    ASSERT_NE(b->backStore, nullptr);
    std::memset(b->pixels, 42, 64000);
    headless::PushEvent({EventType::FocusLost, 0, 0});
    // No event is polled here, so this call must notice the loss and save the pixels before the
    // next line overwrites them.
    EXPECT_FALSE(GfxHasFocus(b.get()));
    std::memset(b->pixels, 7, 64000);  // another program draws in the mode's memory
    headless::PushEvent({EventType::FocusGained, 0, 0});
    EXPECT_TRUE(GfxHasFocus(b.get()));
    // The first and last of the 320 * 200 = 64000 bytes show that the restore covered the whole
    // picture.
    EXPECT_EQ(b->pixels[0], 42);
    EXPECT_EQ(b->pixels[63999], 42);
    EXPECT_EQ(GfxBlit(b.get(), nullptr, 0, 0, 0, 0, 320, 200), 0u);
}

}  // namespace
}  // namespace display_test

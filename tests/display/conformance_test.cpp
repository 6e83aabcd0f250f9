// Conformance files decoded into a graphics buffer and presented through
// every windowed path: after each frame the window shows the expected frame.
#include <string>

#include "fixture.h"
#include "movra/movra.h"
#include "support/file_builder.h"

namespace display_test {
namespace {

using namespace movra::display;

using movra::test::ReadWholeFile;

// The path a row is expected to take. It is compared with the buffer's blitter, so a row cannot
// pass by silently using the other path.
enum class Path { Plain, Accelerated };

struct Case {
    const char* name;
    const char* file;
    uint32_t bits;
    bool rgb555;
    uint32_t request;
    uint32_t scale;        // display size = picture size x scale
    bool noDibSections;    // bottom-up pictures: standard DIBs without DIB sections, or WinG
    Path path;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The colour an index of the video shows on the screen: on 8 bits the
// reserved entries keep the system's colours and a colour equal to a
// reserved upper one is moved off it (red changed by one).
uint32_t ShownColor(const uint8_t* palette, uint32_t i, uint32_t bits, bool rgb555) {
    uint32_t r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
    if (bits == 8) {
        if (i < 10 || i >= 246) return StaticColor(i);
        // Red with both low bits set goes down, any other goes up: 255 becomes 254 and 128 becomes
        // 129. The value therefore never leaves 0 to 255. The loop goes on with the changed
        // colour, so it is still compared with the later reserved entries.
        for (uint32_t j = 246; j < 256; ++j)
            if (StaticColor(j) == ((r << 16) | (g << 8) | b)) r = (r & 3) == 3 ? r - 1 : r + 1;
    }
    const uint32_t rgb = (r << 16) | (g << 8) | b;
    // A 16-bit screen keeps fewer bits per colour, so the expected value takes the same loss;
    // other depths compare the colour as it is.
    return bits == 16 ? Through16(rgb, rgb555) : rgb;
}

class Presenting : public DisplayTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Presenting, WindowShowsEveryFrame) {
    const Case& c = GetParam();
    headless::SetScreen(Screen(c.bits, c.rgb555));
    // WinG is offered only to DIB section requests; a standard DIB row gets neither service. The
    // mask removes option flags such as GFX_NO_DIRECTDRAW before the comparison. DirectDraw stays
    // available, so a WinG row without that flag shows that WinG itself rules out acceleration.
    if (c.noDibSections) GfxSetLibraryAnswers({false, (c.request & GFX_TYPE_MASK) == GFX_DIBSECTION, true, true});
    const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/" + c.file;
    const std::vector<uint8_t> expected = ReadWholeFile(base + ".frames");
    Movra* movra = MovraOpen((base + ".mvr").c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(movra, nullptr);
    const uint32_t w = movra->header.width, h = movra->header.height;
    const uint32_t dw = w * c.scale, dh = h * c.scale;

    auto window = OpenWindow(static_cast<int32_t>(dw), static_cast<int32_t>(dh));
    GraphicsBuffer* b = GfxOpen(window.get(), c.request, w, h, dw, dh);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bottomUp, c.noDibSections ? 1u : 0u);
    ASSERT_EQ(b->blitter != nullptr, c.path == Path::Accelerated);
    // Frames are decoded straight into the buffer's pixels, so the decoder needs the buffer's own
    // pitch and row order, and the buffer must stay open as long as frames are decoded.
    MovraSetOutputBuffer(movra, 0, 0, b->pitch, b->height, b->pixels, b->bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);

    // The smoothed picture is the blitter's: a reference destination gets
    // the same rectangles.
    const bool smooth = (b->blitFlags & MOVRA_BLIT_SMOOTH) != 0;
    const uint32_t format = b->blitFlags & MOVRA_BLIT_FORMAT_MASK;
    MovraBlitter* reference = smooth ? MovraBlitOpen(b->blitFlags) : nullptr;
    // A format of 0 is an 8-bit screen, where the shadow holds one palette index per pixel; 565
    // and 555 take two bytes.
    const uint32_t bytes = format ? 2 : 1;
    std::vector<uint8_t> shadow(size_t{dw} * dh * bytes, 0);
    // Rectangles are given in picture pixels for both source and destination, although the shadow
    // has the size of the display.
    const auto shadowBlit = [&](uint32_t x, uint32_t y, uint32_t rw, uint32_t rh) {
        const uint8_t* top = b->pixels;
        MovraBlit(reference, shadow.data(), static_cast<int32_t>(dw * bytes), x, y, top, static_cast<int32_t>(b->pitch), x,
                  y, rw, rh);
    };

    // Each expected frame is a palette of 256 x 3 bytes followed by one index per pixel. For
    // 160x120 that is 768 + 19200 = 19968 bytes, so frame 2 starts at byte 39936.
    const size_t entry = 768 + size_t{w} * h;
    for (uint32_t f = 0; f < movra->header.frameCount; ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        if (movra->paletteChanged) {
            // The palette has to be in place before the frame is presented. The reference copies
            // the buffer's colour table, so it must come after GfxSetPalette has updated it.
            GfxSetPalette(b, movra->palette, 0);
            if (reference) MovraBlitSetPalette(reference, b->colorTable, b->colorTableFormat);
        }
        MovraFrameDecode(movra);
        GfxBeginBatch(b);
        struct Collected {
            uint32_t x, y, w, h;
        };
        std::vector<Collected> collected;
        bool all = false;
        // Once a blit reports GFX_BLIT_ALL the whole picture has been shown, and the remaining
        // rectangles need no fetching.
        while (!all && MovraNextChangedRect(movra, b->rectMode)) {
            const uint32_t x = movra->rectX, y = movra->rectY, rw = movra->rectWidth, rh = movra->rectHeight;
            // Comparing the count before and after the blit tells a rectangle that was queued for
            // the flush from one that was drawn at once.
            const uint32_t before = b->batchCount;
            all = GfxBlit(b, nullptr, 0, 0, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(rw),
                          static_cast<int32_t>(rh)) == GFX_BLIT_ALL;
            if (!reference) continue;

            if (all)
                shadowBlit(0, 0, w, h);
            else if (b->batchCount > before)
                collected.push_back({x, y, rw, rh});
            else
                shadowBlit(x, y, rw, rh);  // the batch was full
        }
        // The flush presents the whole picture after a palette change or on
        // the first drawing in front, else the collected rectangles in order.
        const bool whole = b->batchMode == 2 && (b->repaintAll || !b->foregroundDrawn);
        const bool replay = b->batchMode == 2 && b->batchCount > 0;
        GfxFlushBatch(b);
        // A whole repaint replaces the queued rectangles, so the shadow gets one or the other, not
        // both.
        if (reference && whole) {
            shadowBlit(0, 0, w, h);
        } else if (reference && replay) {
            for (const Collected& r : collected) shadowBlit(r.x, r.y, r.w, r.h);
        }

        const uint8_t* want = expected.data() + f * entry;
        const auto shown = headless::CurrentWindow().pixels;
        // The loops below index by the display size, so a window of another size has to stop the
        // test first.
        ASSERT_EQ(shown.size(), size_t{dw} * dh);
        for (uint32_t y = 0; y < dh; ++y) {
            for (uint32_t x = 0; x < dw; ++x) {
                uint32_t rgb;
                if (smooth) {
                    const uint8_t* s = &shadow[(size_t{y} * dw + x) * bytes];
                    if (bytes == 1) {
                        // The 8-bit shadow holds indices, which go through this frame's expected
                        // palette like those of the unsmoothed paths.
                        rgb = ShownColor(want, s[0], c.bits, c.rgb555);
                    } else {
                        // The low byte comes first. In 565 red starts at bit 11 and green has six
                        // bits; in 555 red starts at bit 10 and green has five.
                        const uint32_t v = s[0] | (uint32_t{s[1]} << 8);
                        const uint32_t r = format == MOVRA_BLIT_555 ? (v >> 10) & 31 : v >> 11;
                        const uint32_t g = format == MOVRA_BLIT_555 ? (v >> 5) & 31 : (v >> 5) & 63;
                        // The top bits are repeated below, so full intensity stays full: 31
                        // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. Six-bit green works
                        // the same way, 63 becoming 252 | 3 = 255.
                        const auto w5 = [](uint32_t q) { return (q << 3) | (q >> 2); };
                        const uint32_t gg = format == MOVRA_BLIT_555 ? w5(g) : ((g << 2) | (g >> 4));
                        rgb = (w5(r) << 16) | (gg << 8) | w5(v & 31);
                    }
                } else if ((b->blitFlags & MOVRA_BLIT_INTERLACE) && c.path == Path::Accelerated && y % 2 == 1) {
                    rgb = 0;  // painted black, never written
                } else {
                    // The division maps display pixels back to the picture: at scale 2, display
                    // rows 6 and 7 both show picture row 3. The 768 skips the palette.
                    const uint32_t index = want[768 + size_t{y / c.scale} * w + x / c.scale];
                    rgb = ShownColor(want, index, c.bits, c.rgb555);
                }
                // Stopping at the first wrong pixel keeps one bad frame from reporting thousands
                // of failures.
                ASSERT_EQ(shown[size_t{y} * dw + x], rgb) << "at " << x << ", " << y;
            }
        }
        // Advancing comes after the comparison; the palette flag read at the top of the loop then
        // belongs to the next frame.
        MovraAdvance(movra);
    }
    MovraBlitClose(reference);
    GfxClose(b);
    MovraClose(movra);
}

// Keeps 8-bit and 16-bit DIB sections on the plain path, which would otherwise be accelerated at
// 1x and 2x.
constexpr uint32_t kNoDD = GFX_NO_DIRECTDRAW;

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, Presenting,
    ::testing::Values(
        Case{"Dib8", "anim_160x120", 8, false, GFX_STANDARD_DIB, 1, false, Path::Plain},
        Case{"Dib16", "anim_160x120", 16, false, GFX_STANDARD_DIB, 1, false, Path::Plain},
        Case{"Dib32x2", "ring_raw8", 32, false, GFX_STANDARD_DIB, 2, false, Path::Plain},
        Case{"Dib32BottomUp", "tiny_8x8", 32, false, GFX_STANDARD_DIB, 1, true, Path::Plain},
        Case{"Dib8BottomUpx2", "doubled_96x64", 8, false, GFX_STANDARD_DIB, 2, true, Path::Plain},
        Case{"Section32", "anim_160x120", 32, false, GFX_AUTOMATIC, 1, false, Path::Plain},
        Case{"Section32x2", "doubled_96x64", 32, false, GFX_DIBSECTION, 2, false, Path::Plain},
        Case{"Section8Plain", "ring_raw8", 8, false, GFX_DIBSECTION | kNoDD, 1, false, Path::Plain},
        Case{"Section16Plainx2", "anim_160x120", 16, false, GFX_DIBSECTION | kNoDD, 2, false, Path::Plain},
        Case{"WinG16BottomUp", "tiny_8x8", 16, true, GFX_DIBSECTION | kNoDD, 1, true, Path::Plain},
        Case{"Fast8", "anim_160x120", 8, false, GFX_DIBSECTION, 1, false, Path::Accelerated},
        Case{"Fast8x2", "ring_raw8", 8, false, GFX_DIBSECTION, 2, false, Path::Accelerated},
        Case{"Fast8Smooth", "doubled_96x64", 8, false, GFX_DIBSECTION | GFX_SMOOTH, 2, false, Path::Accelerated},
        Case{"Fast8Interlace", "tiny_8x8", 8, false, GFX_DIBSECTION | GFX_INTERLACE, 2, false, Path::Accelerated},
        Case{"Fast565", "ring_raw8", 16, false, GFX_DIBSECTION, 1, false, Path::Accelerated},
        Case{"Fast555x2", "anim_160x120", 16, true, GFX_AUTOMATIC, 2, false, Path::Accelerated},
        Case{"Fast565Smooth", "anim_160x120", 16, false, GFX_DIBSECTION | GFX_SMOOTH, 2, false, Path::Accelerated},
        Case{"Fast555Interlace", "doubled_96x64", 16, true, GFX_DIBSECTION | GFX_INTERLACE, 2, false,
             Path::Accelerated},
        Case{"WinGNeverFast", "tiny_8x8", 16, false, GFX_DIBSECTION, 1, true, Path::Plain}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace display_test

// The first-use setup of the screen and the optional services, each looked
// up once: bitmaps with their own colour table, WinG, writing straight to
// the screen, and full screen.
#include <algorithm>
#include <cstring>

#include "display/state.h"

namespace movra::display {
namespace detail {

DisplayState& D() {
    static DisplayState state;
    return state;
}

platform::WindowSystem* Windows() { return platform::ActiveWindows(); }

platform::Window* WindowOf(const GraphicsBuffer* buffer) { return static_cast<platform::Window*>(buffer->window); }

platform::ScreenSurface* PrimaryOf(const GraphicsBuffer* buffer) {
    return static_cast<platform::ScreenSurface*>(buffer->primary);
}

namespace {

void Put32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}
void Put16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void SetDibHeader(int32_t width, int32_t height) {
    uint8_t* h = D().dibFormat.data();
    std::memset(h, 0, kDibHeaderSize);
    Put32(h, kDibHeaderSize);                      // size
    Put32(h + 4, static_cast<uint32_t>(width));    // width
    Put32(h + 8, static_cast<uint32_t>(height));   // height; negative: top-down
    Put16(h + 12, 1);                              // planes
    Put16(h + 14, 8);                              // bits per pixel; compression 0
}

void SetUpScreen() {
    DisplayState& d = D();
    if (d.screenColors != 0) return;
    platform::WindowSystem* windows = Windows();
    if (!windows) return;
    const platform::ScreenInfo screen = windows->Screen();
    const uint32_t bits = std::min<uint32_t>(std::max<uint32_t>(screen.bitsPerPixel, 1), 24);
    d.screenBits = bits;
    d.screenColors = 1u << bits;
    d.paletteSize = std::min<uint32_t>(d.screenColors, 256);
    d.staticHalf = d.screenColors == 256 ? screen.reservedColors / 2 : 0;
    // The index table 0..255 for drawing through the logical palette.
    d.dibFormat.fill(0);
    for (uint32_t i = 0; i < 256; ++i) Put16(&d.dibFormat[kDibHeaderSize + 2 * i], i);
    // Start the palette manager from empty entries.
    platform::PaletteEntry black[256];
    for (auto& e : black) e = {0, 0, 0, platform::kPaletteNoCollapse};
    windows->RealizePalette(black, 256, true);
}

}  // namespace detail

using namespace detail;

void GfxSetLibraryAnswers(const LibraryAnswers& answers) { D().answers = answers; }

bool GfxLoadDibSection() {
    DisplayState& d = D();
    if (!d.dibSectionLoaded) {
        d.dibSectionLoaded = true;
        d.hasDibSections = d.answers.dibSections;
    }
    return d.hasDibSections;
}

bool GfxLoadWinG() {
    DisplayState& d = D();
    GfxLoadDibSection();
    if (!d.winGLoaded) {
        d.winGLoaded = true;
        // WinG is only looked for where bitmaps lack their own colour table.
        d.hasWinG = !d.hasDibSections && d.answers.winG;
    }
    return d.hasWinG;
}

bool GfxLoadDirectDraw() {
    DisplayState& d = D();
    if (!d.directDrawLoaded) {
        d.directDrawLoaded = true;
        platform::WindowSystem* windows = Windows();
        d.hasDirectDraw = d.answers.directDraw && windows && windows->OpenScreenSurface() != nullptr;
    }
    return d.hasDirectDraw;
}

bool GfxDispDibAvailable() {
    DisplayState& d = D();
    if (!d.dispDibLoaded) {
        d.dispDibLoaded = true;
        d.hasDispDib = d.answers.dispDib && Windows() != nullptr;
    }
    return d.hasDispDib;
}

void GfxFreeLibraries() {
    DisplayState& d = D();
    // WinG and DirectDraw are let go; the next run looks at the screen again
    // too, since a display-mode change may have changed its depth.
    d.winGLoaded = d.hasWinG = false;
    d.directDrawLoaded = d.hasDirectDraw = false;
    d.dibSectionLoaded = d.hasDibSections = false;
    d.dispDibLoaded = d.hasDispDib = false;
    d.screenColors = 0;
}

}  // namespace movra::display

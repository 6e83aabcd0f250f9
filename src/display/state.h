// The display layer's process-wide state and the helpers its files share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "display/display.h"
#include "platform/backend.h"

namespace movra::display {

// A request made to the full-screen picture, kept for tests.
struct DispDibRequest {
    uint32_t message = 0;  // 0x4A: data copy; 0x402: close
    uint32_t data = 0;     // the request's code
    uint32_t size = 0;
};

}  // namespace movra::display

namespace movra::display::detail {

// Size of the bitmap format block: a 40-byte header and 256 colour entries.
constexpr uint32_t kDibFormatSize = 1064;
constexpr uint32_t kDibHeaderSize = 40;

// A logical palette: what the palette handle of a buffer points to.
struct LogicalPalette {
    uint32_t count = 0;
    platform::PaletteEntry entries[256];
};

// A memory drawing context holding a bitmap with its own colour table
// (type 5); the bitmap is the buffer's pixel memory.
struct MemoryContext {
    uint8_t colorTable[1024];  // blue, green, red, 0
    bool winG = false;
};

// What the optional services answer. The desktop gives fixed answers; tests
// may change them to reach the fallbacks.
struct LibraryAnswers {
    bool dibSections = true;   // SetDIBColorTable / CreateDIBSection
    bool winG = false;         // the WinG library
    bool directDraw = true;    // writing to the screen, where the screen offers a surface
    bool dispDib = true;       // full screen, where the backend has windows
};

struct DisplayState {
    uint32_t screenColors = 0;  // 0 until the first-use setup ran
    uint32_t paletteSize = 0;
    uint32_t staticHalf = 0;
    uint32_t screenBits = 0;
    std::array<uint8_t, kDibFormatSize> dibFormat{};

    LibraryAnswers answers;
    bool dibSectionLoaded = false, hasDibSections = false;
    bool winGLoaded = false, hasWinG = false;
    bool directDrawLoaded = false, hasDirectDraw = false;
    bool dispDibLoaded = false, hasDispDib = false;

    GraphicsBuffer* fullScreenBuffer = nullptr;
    // The latest full-screen requests (kDispDibRequestsKept), for tests and
    // debugging: a long run in full screen must not grow it.
    std::deque<DispDibRequest> requests;

    bool displayModeLooked = false, displayModeMissing = false;

    // The last software-cursor test.
    bool cursorTested = false;
    uint32_t cursorShape = 0;
    const uint8_t* cursorSurface = nullptr;
    uint32_t cursorBits = 0;
    bool cursorResult = false;
};

DisplayState& D();

// The backend's window system, or null when no backend runs.
platform::WindowSystem* Windows();
platform::Window* WindowOf(const GraphicsBuffer* buffer);
platform::ScreenSurface* PrimaryOf(const GraphicsBuffer* buffer);

// Runs the first-use setup when it has not run yet.
void SetUpScreen();

// Header fields of the format block.
void SetDibHeader(int32_t width, int32_t height);

// The full-screen picture, set up by GfxOpen and taken down by GfxClose.
bool SetUpDispDib(GraphicsBuffer* buffer);
void TakeDownDispDib(GraphicsBuffer* buffer);
// The picture's activation and deactivation (WM_ACTIVATE of the full-screen window).
void ActivateDispDib(GraphicsBuffer* buffer, bool active);
// The memory of the 320 x 200 mode (64000 bytes), which the full-screen
// window shows while a direct buffer is open.
uint8_t* DirectModeMemory();
// Shows the mode memory of a direct buffer.
void ScanOutDirect(GraphicsBuffer* buffer);
// Shows a full-screen buffer's picture, only the rectangles given (picture
// coordinates) or, with none, all of it.
void ShowFullScreenRects(GraphicsBuffer* buffer, const platform::Rect* rects, uint32_t count);

// Plain copies (the DIB and bitmap paths) of one rectangle.
void PresentPlain(GraphicsBuffer* buffer, int32_t destX, int32_t destY, int32_t srcX, int32_t srcY, int32_t w,
                  int32_t h);

inline bool IsFullScreen(const GraphicsBuffer* b) { return b->type >= GFX_FULL_320X240 && b->type <= GFX_FULL_320X200_DIRECT; }

}  // namespace movra::display::detail

namespace movra::display {

// The full-screen requests since the last clear, the oldest dropped beyond
// the latest kDispDibRequestsKept.
constexpr size_t kDispDibRequestsKept = 64;
const std::deque<DispDibRequest>& GfxDispDibRequests();
void GfxClearDispDibRequests();
// The bitmap format block (1064 bytes) as it stands.
const uint8_t* GfxDibFormatBlock();

// Test hook: the answers of the optional services from the next load on
// (GfxFreeLibraries lets the loaders run again).
void GfxSetLibraryAnswers(const detail::LibraryAnswers& answers);

}  // namespace movra::display

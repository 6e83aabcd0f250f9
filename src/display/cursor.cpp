// The software-cursor test and hiding the cursor while drawing under it.
#include <algorithm>

#include "display/state.h"

namespace movra::display {
using namespace detail;
namespace {

uint32_t HideCompletely(platform::WindowSystem* windows) {
    uint32_t n = 0;
    while (windows->ShowCursor(false) >= 0) ++n;
    return n + 1;
}

}  // namespace

bool TestSoftwareCursor(platform::ScreenSurface* primary, uint32_t cursor) {
    platform::WindowSystem* windows = Windows();
    if (!windows || !primary) return false;
    const platform::CursorState state = windows->Cursor();
    if (!state.mousePresent) return false;
    platform::SurfaceLock lock;
    platform::SurfaceResult result = primary->Lock(lock);
    if (result == platform::SurfaceResult::Lost) {
        if (!primary->Restore()) return false;
        result = primary->Lock(lock);
    }
    if (result != platform::SurfaceResult::Ok) return false;
    primary->Unlock();
    DisplayState& d = D();
    if (d.cursorTested && d.cursorShape == cursor && d.cursorSurface == lock.bits && d.cursorBits == lock.bitsPerPixel)
        return d.cursorResult;

    // A cursor off this screen (on another monitor) can't be tested here:
    // writing under it would reach outside the screen memory.
    const platform::Point p = state.position;
    const platform::ScreenInfo screen = windows->Screen();
    if (p.x < 0 || p.y < 0 || p.x >= screen.width || p.y >= screen.height) return false;

    int32_t net = static_cast<int32_t>(HideCompletely(windows));
    const uint32_t c0 = windows->ScreenPixel(p.x, p.y);
    const uint32_t previous = windows->SetCursor(cursor);
    while (windows->ShowCursor(true) < 0) --net;
    --net;
    windows->SetCursor(cursor);

    bool software = false;
    if (primary->Lock(lock) == platform::SurfaceResult::Ok) {
        uint8_t* at = lock.bits + static_cast<int64_t>(lock.pitch) * p.y + (int64_t{lock.bitsPerPixel} * p.x) / 8;
        // The complement of what is there, so that the byte surely changes
        // (on deeper screens a colour other than black may hold a zero byte).
        *at = *at == 0 ? 0xFF : 0;
        primary->Unlock();
        net += static_cast<int32_t>(HideCompletely(windows));
        const uint32_t c1 = windows->ScreenPixel(p.x, p.y);
        // Hiding the cursor put back what lay under it, the byte included.
        software = c1 == c0;
        if (!software) windows->SetScreenPixel(p.x, p.y, c0);
    }
    for (; net > 0; --net) windows->ShowCursor(true);
    for (; net < 0; ++net) windows->ShowCursor(false);
    windows->SetCursor(previous);

    d.cursorTested = true;
    d.cursorShape = cursor;
    d.cursorSurface = lock.bits;
    d.cursorBits = lock.bitsPerPixel;
    d.cursorResult = software;
    return software;
}

uint32_t HideCursorIfOver(platform::Window* window, int32_t x, int32_t y, int32_t width, int32_t height) {
    platform::WindowSystem* windows = Windows();
    if (!windows) return 0;
    if (window) {
        const platform::Rect client = window->ClientArea();
        x += client.x;
        y += client.y;
    }
    const platform::CursorState cursor = windows->Cursor();
    const platform::Point k = cursor.position;
    if (x >= k.x + cursor.width || k.x >= x + width || y >= k.y + cursor.height || k.y >= y + height) return 0;
    return HideCompletely(windows);
}

void ShowCursorTimes(uint32_t n) {
    platform::WindowSystem* windows = Windows();
    if (!windows) return;
    for (uint32_t i = 0; i < n; ++i) windows->ShowCursor(true);
}

}  // namespace movra::display

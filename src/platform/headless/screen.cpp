// The virtual screen: its memory and palette, the screen surface, display
// sizes and the mouse cursor.
#include <algorithm>
#include <cstring>

#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

constexpr ScreenInfo kDefaultScreen{1024, 768, 32, {0, 0, 1024, 768}};

// The pixels a software cursor covers: its footprint clipped to the screen.
Rect CursorFootprint(const Point& at) {
    // The position is the top left corner, with no hot spot taken off. At (1010, 760) on a 1024 by
    // 768 screen, 14 by 8 pixels are left.
    const ScreenInfo& info = S().screen.Info();
    return Rect{at.x, at.y, 32, 32}.Clip(Rect::Sized(info.width, info.height));
}

// Copies from screen memory into cursor.under with save, and back without it. under holds the rows
// packed, width * bytes per pixel each, so going back needs the same rectangle and pixel format as
// the save had.
void CopyFootprint(const Rect& r, bool save) {
    if (r.Empty()) return;  // off the screen
    ScreenModel& screen = S().screen;
    auto& under = S().cursor.under;
    const size_t row = static_cast<size_t>(r.width) * screen.BytesPerPixel();
    if (save) under.resize(row * static_cast<size_t>(r.height));
    for (int32_t y = 0; y < r.height; ++y) {
        uint8_t* s = screen.PixelAt(r.x, r.y + y);
        uint8_t* u = under.data() + row * static_cast<size_t>(y);
        if (save)
            std::memcpy(u, s, row);
        else
            std::memcpy(s, u, row);
    }
}

bool CursorShows() {
    const CursorData& c = S().cursor;
    return c.present && c.software && c.displayCount >= 0;
}

// Has no state of its own: lock, loss and faults live in S().surface, so all surfaces share them.
// The methods take the window mutex, which isn't recursive, so they must not be called with it
// held.
class HeadlessSurface final : public ScreenSurface {
public:
    SurfaceFormat Format() const override {
        std::lock_guard lock(S().windowMutex);
        return S().screen.Format();
    }

    SurfaceResult Lock(SurfaceLock& out) override {
        std::lock_guard lock(S().windowMutex);
        SurfaceData& s = S().surface;
        if (s.cantLock) return SurfaceResult::CantLock;
        if (s.lost) return SurfaceResult::Lost;
        if (s.lockFails || s.locked) return SurfaceResult::Failed;
        // The mutex is released on return; this flag marks the surface as locked until Unlock, and
        // a second Lock fails meanwhile.
        s.locked = true;
        ++s.locks;
        // The depth given is that of the storage: a 4-bit screen reports 8, one with two bytes a
        // pixel 16.
        out = {S().screen.Memory(), S().screen.Pitch(), S().screen.Info().bitsPerPixel <= 8 ? 8u
                                                       : S().screen.BytesPerPixel() * 8};
        return SurfaceResult::Ok;
    }

    void Unlock() override {
        std::lock_guard lock(S().windowMutex);
        // An Unlock without a Lock must not count as a present in the windows.
        if (!S().surface.locked) return;
        S().surface.locked = false;
        ScreenChanged();
    }

    bool Restore() override {
        std::lock_guard lock(S().windowMutex);
        if (S().surface.restoreFails) return false;
        S().surface.lost = false;
        return true;
    }
};

}  // namespace

void detail::ResetScreen() {
    // The screen goes first, since the canvases below take its bytes per pixel.
    S().screen.Reset(kDefaultScreen);
    S().startScreen = kDefaultScreen;
    S().displaySizeFails = false;
    S().displaySizes.clear();
    S().cursor = CursorData{};
    S().surface = SurfaceData{};
    for (auto& w : S().windows) w->canvas.Resize(w->width, w->height, S().screen.BytesPerPixel());
}

void detail::HideCursorDrawing() {
    CursorData& c = S().cursor;
    if (!c.drawn) return;
    // Uses drawnAt, since position may have changed, and relies on the screen having the size it
    // had when the cursor was drawn.
    CopyFootprint(CursorFootprint(c.drawnAt), false);
    c.drawn = false;
}

void detail::RestoreCursorDrawing() {
    CursorData& c = S().cursor;
    // Drawing twice would save the arrow itself as what lay under it.
    if (c.drawn || !CursorShows()) return;
    const Rect r = CursorFootprint(c.position);
    CopyFootprint(r, true);
    // A small white arrow with a black edge.
    ScreenModel& screen = S().screen;
    uint8_t white[4], black[4];
    screen.FromRgb(0xFFFFFF, white);
    screen.FromRgb(0, black);
    // Row y spans columns 0 to y / 2: row 6 is black, white, white, black, and rows 0 and 1 are
    // one black pixel. At most 16 of the 32 saved rows are painted.
    for (int32_t y = 0; y < std::min(r.height, 16); ++y)
        for (int32_t x = 0; x <= y / 2 && x < r.width; ++x)
            std::memcpy(screen.PixelAt(r.x + x, r.y + y), x == 0 || x == y / 2 ? black : white, screen.BytesPerPixel());
    c.drawn = true;
    c.drawnAt = c.position;
}

void detail::ScreenChanged() {
    for (auto& w : S().windows) {
        if (!w->open || !w->visible) continue;
        ScreenToCanvas(S().screen, w->canvas, {w->x, w->y});
        ++w->presents;
    }
}

void SetScreen(const ScreenInfo& screen) {
    std::lock_guard lock(S().windowMutex);
    ScreenInfo info = screen;
    // A palette screen gets 20 reserved colours unless the caller gave a count or set noStatic.
    if (info.bitsPerPixel <= 8 && info.reservedColors == 0 && !info.noStatic) info.reservedColors = 20;
    // The saved pixels belong to the memory that Reset replaces; with drawn left set, a later hide
    // would put them into the new screen.
    S().cursor.drawn = false;
    S().screen.Reset(info);
    S().startScreen = S().screen.Info();
    for (auto& w : S().windows) w->canvas.Resize(w->width, w->height, S().screen.BytesPerPixel());
    RestoreCursorDrawing();
}

std::vector<uint32_t> ScreenPixels() {
    std::lock_guard lock(S().windowMutex);
    ScreenModel& screen = S().screen;
    const ScreenInfo& info = screen.Info();
    std::vector<uint32_t> out(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
    for (int32_t y = 0; y < info.height; ++y)
        for (int32_t x = 0; x < info.width; ++x)
            out[static_cast<size_t>(y) * static_cast<size_t>(info.width) + static_cast<size_t>(x)] =
                screen.ToRgb(screen.PixelAt(x, y));
    return out;
}

void LoseScreenSurface() {
    std::lock_guard lock(S().windowMutex);
    S().surface.lost = true;
}

void SetSurfaceFaults(const SurfaceFaults& faults) {
    std::lock_guard lock(S().windowMutex);
    SurfaceData& s = S().surface;
    // lost stays as it is, and none matters only to the next NewScreenSurface: surfaces already
    // handed out go on.
    s.restoreFails = faults.restoreFails;
    s.cantLock = faults.cantLock;
    s.lockFails = faults.lockFails;
    s.none = faults.none;
}

uint32_t SurfaceLocks() {
    std::lock_guard lock(S().windowMutex);
    return S().surface.locks;
}

std::vector<std::pair<int32_t, int32_t>> DisplaySizes() {
    std::lock_guard lock(S().windowMutex);
    return S().displaySizes;
}

void SetDisplaySizeFails(bool fails) {
    std::lock_guard lock(S().windowMutex);
    S().displaySizeFails = fails;
}

void SetMouse(bool present, bool software, Point position) {
    std::lock_guard lock(S().windowMutex);
    // Must come before the restore below, which does nothing while the old drawing is still marked
    // as drawn.
    HideCursorDrawing();
    CursorData& c = S().cursor;
    c.present = present;
    c.software = software;
    c.position = position;
    RestoreCursorDrawing();
}

CursorRecord Cursor() {
    std::lock_guard lock(S().windowMutex);
    return {S().cursor.displayCount, S().cursor.hides, S().cursor.shape};
}

// ---- The WindowSystem side, called with the window mutex held ----------------

namespace detail {

std::unique_ptr<ScreenSurface> NewScreenSurface() {
    if (S().surface.none) return nullptr;
    return std::make_unique<HeadlessSurface>();
}

bool ChangeDisplaySize(int32_t width, int32_t height) {
    if (S().displaySizeFails) return false;
    // Noted as asked, before 0 by 0 is turned into the start size and before a bad size is
    // refused.
    S().displaySizes.emplace_back(width, height);
    // From a 1024 by 768 start, 640 by 480 and then 0 by 0 ends at 1024 by 768. A single 0, as in
    // 0 by 480, fails.
    if (width == 0 && height == 0) {
        width = S().startScreen.width;
        height = S().startScreen.height;
    }
    if (width <= 0 || height <= 0) return false;
    if (width == S().screen.Info().width && height == S().screen.Info().height) return true;
    S().cursor.drawn = false;
    S().screen.Resize(width, height);
    S().surface.lost = true;  // a mode change takes the screen memory
    RestoreCursorDrawing();
    return true;
}

CursorState CursorNow() {
    const CursorData& c = S().cursor;
    return {c.present, c.position, 32, 32};
}

int32_t MoveCursorCount(bool show) {
    CursorData& c = S().cursor;
    const bool was = c.displayCount >= 0;
    // Only crossing between -1 and 0 acts: from 0, hide, hide, show, show gives -1, -2, -1, 0,
    // with one hide counted and the cursor redrawn at the last step. The count must change first,
    // because RestoreCursorDrawing checks it.
    c.displayCount += show ? 1 : -1;
    const bool now = c.displayCount >= 0;
    if (was && !now) {
        ++c.hides;
        HideCursorDrawing();
    } else if (!was && now) {
        RestoreCursorDrawing();
    }
    return c.displayCount;
}

uint32_t ChangeCursorShape(uint32_t shape) {
    const uint32_t previous = S().cursor.shape;
    // Only noted: the drawn arrow looks the same for every shape.
    S().cursor.shape = shape;
    return previous;
}

}  // namespace detail

}  // namespace movra::platform::headless

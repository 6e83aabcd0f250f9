// Presenting the changed rectangles of a frame: batching, the plain copies
// to the window, and the accelerated path that writes into the screen
// memory through the blitter while the window is in front.
#include <algorithm>
#include <cstring>
#include <vector>

#include "display/state.h"
#include "movra/movra.h"

namespace movra::display {
using namespace detail;
namespace {

constexpr uint32_t kEntryInts = 6;

struct Rectangle {
    int32_t destX, destY, srcX, srcY, w, h;
};

Rectangle TakeEntry(GraphicsBuffer* b) {
    const int32_t* e = b->batchNext;
    b->batchNext += kEntryInts;
    return {e[0], e[1], e[2], e[3], e[4], e[5]};
}

// One GfxBlit call's accelerated drawing.
struct Pass {
    bool started = false;
    bool plain = false;   // fell back to plain copying for the rest of the call
    bool hidden = false;  // nothing is drawn: the window is not visible
    bool locked = false;
    uint32_t hides = 0;
    platform::Point origin;
    platform::SurfaceLock lock;
};

int64_t CeilDiv(int64_t a, int64_t k) { return (a + k - 1) / k; }

platform::Rect ClipRect(const GraphicsBuffer* b) {
    return platform::Rect::FromEdges(b->clipLeft, b->clipTop, b->clipRight, b->clipBottom);
}

// Clips the rectangle in picture coordinates, shown k times its size at
// (sx, sy) on the screen, to the whole picture pixels inside the clip
// rectangle; false when nothing is left.
bool ClipToScreen(const GraphicsBuffer* b, int64_t sx, int64_t sy, int64_t k, Rectangle& r) {
    const int64_t L = sx + int64_t{r.srcX} * k, T = sy + int64_t{r.srcY} * k;
    const int64_t R = L + int64_t{r.w} * k, B = T + int64_t{r.h} * k;
    const platform::Rect inside = platform::Rect::FromEdges(L, T, R, B).Clip(ClipRect(b));
    if (inside.Empty()) return false;
    const int64_t left = CeilDiv(inside.x - L, k), top = CeilDiv(inside.y - T, k);
    const int64_t right = CeilDiv(R - inside.Right(), k), bottom = CeilDiv(B - inside.Bottom(), k);
    r.srcX += static_cast<int32_t>(left);
    r.srcY += static_cast<int32_t>(top);
    r.w -= static_cast<int32_t>(left + right);
    r.h -= static_cast<int32_t>(top + bottom);
    return r.w > 0 && r.h > 0;
}

void ComputeClip(GraphicsBuffer* b, platform::Window* window) {
    const platform::ScreenInfo screen = Windows()->Screen();
    const platform::Rect client = window->ClientArea();
    const platform::FrameBorders borders = window->Borders();
    const int64_t outerW = int64_t{client.width} + borders.left + borders.right;
    const int64_t outerH = int64_t{client.height} + borders.top + borders.bottom;
    platform::Rect clip = screen.workArea;
    if (outerW >= screen.width && outerH >= screen.height) clip = platform::Rect::Sized(screen.width, screen.height);
    b->clipLeft = clip.x;
    b->clipTop = clip.y;
    b->clipRight = static_cast<int32_t>(clip.Right());
    b->clipBottom = static_cast<int32_t>(clip.Bottom());
}

bool LockPrimary(GraphicsBuffer* b, Pass& pass) {
    if (pass.locked) return true;
    platform::ScreenSurface* primary = PrimaryOf(b);
    platform::SurfaceResult result = primary->Lock(pass.lock);
    if (result == platform::SurfaceResult::Lost) {
        if (!primary->Restore()) return false;
        result = primary->Lock(pass.lock);
    }
    pass.locked = result == platform::SurfaceResult::Ok;
    return pass.locked;
}

// Keeps the rectangle inside the picture: the blitter reads what it is given.
bool ClipToPicture(const GraphicsBuffer* b, Rectangle& r) {
    const platform::Rect inside = platform::Rect{r.srcX, r.srcY, r.w, r.h}.Clip(platform::Rect::Sized(b->width, b->height));
    if (inside.Empty()) return false;
    r.srcX = inside.x;
    r.srcY = inside.y;
    r.w = inside.width;
    r.h = inside.height;
    return true;
}

// The accelerated drawing of one rectangle; false: copy it plainly.
bool DrawAccelerated(GraphicsBuffer* b, Pass& pass, Rectangle r) {
    if (!ClipToPicture(b, r)) return true;
    const int64_t k = b->stretched ? 2 : 1;
    const int64_t sx = int64_t{pass.origin.x} + r.destX, sy = int64_t{pass.origin.y} + r.destY;
    if (!ClipToScreen(b, sx, sy, k, r)) return true;
    if (!LockPrimary(b, pass)) return false;
    // The rectangle's first screen pixel, addressed directly so that a
    // picture partly off the screen never forms an address outside it.
    const int64_t bytesPerPixel = (b->blitFlags & MOVRA_BLIT_FORMAT_MASK) ? 2 : 1;
    const int64_t x = sx + int64_t{r.srcX} * k, y = sy + int64_t{r.srcY} * k;
    uint8_t* destination = pass.lock.bits + y * pass.lock.pitch + x * bytesPerPixel;
    MovraBlit(b->blitter, destination, pass.lock.pitch, 0, 0, b->pixels, static_cast<int32_t>(b->pitch), static_cast<uint32_t>(r.srcX),
              static_cast<uint32_t>(r.srcY), static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
    return true;
}

// Hides the cursor when it touches the rectangle or, while replaying, one
// of the entries still waiting.
void HideCursorForFrame(GraphicsBuffer* b, Pass& pass, const Rectangle& first) {
    const int32_t k = b->stretched ? 2 : 1;
    const auto check = [&](const Rectangle& r) {
        pass.hides = HideCursorIfOver(nullptr, pass.origin.x + r.destX + r.srcX * k, pass.origin.y + r.destY + r.srcY * k,
                                      r.w * k, r.h * k);
        return pass.hides != 0;
    };
    if (check(first) || b->batchMode != 1) return;
    const int32_t* e = b->batchNext;
    for (uint32_t left = b->batchCount > 0 ? b->batchCount - 1 : 0; left > 0; --left, e += kEntryInts)
        if (check({e[0], e[1], e[2], e[3], e[4], e[5]})) return;
}

// The first rectangle of a call on an accelerated buffer decides between
// the screen and plain copying.
void StartAccelerated(GraphicsBuffer* b, Pass& pass, Rectangle& r, uint32_t& result) {
    pass.started = true;
    platform::Window* window = WindowOf(b);
    if (!window) {
        pass.plain = true;
        return;
    }
    const platform::Rect client = window->ClientArea();
    pass.origin = {client.x, client.y};
    if (!window->IsVisible()) {
        pass.hidden = true;
        return;
    }
    const Rectangle whole{r.destX, r.destY, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height)};
    if (!window->IsForeground()) {
        if (b->foregroundDrawn) {
            b->foregroundDrawn = 0;
            r = whole;
            result = GFX_BLIT_ALL;
            b->batchMode = 0;
        }
        pass.plain = true;
        return;
    }
    if (!b->accelerated) {
        ComputeClip(b, window);
        b->accelerated = 1;
    }
    if (!b->foregroundDrawn) {
        b->foregroundDrawn = 1;
        r = whole;
        b->batchMode = 0;
        result = GFX_BLIT_ALL;
        // Interlaced drawing leaves every other row as it was.
        if (b->blitFlags & MOVRA_BLIT_INTERLACE)
            window->FillBlack({0, 0, static_cast<int32_t>(b->displayWidth), static_cast<int32_t>(b->displayHeight)});
    }
    if (b->softwareCursor) HideCursorForFrame(b, pass, r);
}

void PresentOne(GraphicsBuffer* b, Pass& pass, Rectangle r, uint32_t& result) {
    if (b->type == GFX_DIBSECTION && b->blitter) {
        if (!pass.started) StartAccelerated(b, pass, r, result);
        if (pass.hidden) return;
        if (!pass.plain && r.w != 0 && r.h != 0) {
            if (DrawAccelerated(b, pass, r)) return;
            pass.plain = true;
        }
    }
    if (r.w != 0 && r.h != 0) PresentPlain(b, r.destX, r.destY, r.srcX, r.srcY, r.w, r.h);
}

}  // namespace

namespace detail {

void PresentPlain(GraphicsBuffer* b, int32_t destX, int32_t destY, int32_t srcX, int32_t srcY, int32_t w, int32_t h) {
    platform::Window* window = WindowOf(b);
    if (!window || !b->pixels) return;
    platform::Picture picture;
    picture.pixels = b->pixels;
    picture.pitch = b->pitch;
    picture.width = b->width;
    picture.height = b->height;
    picture.bottomUp = b->bottomUp != 0;
    picture.paletteIndices = true;
    // Standard DIBs draw through the logical palette, a bitmap through its
    // own colour table; both hold the picture's colours.
    picture.colorTable = b->type == GFX_DIBSECTION && b->memoryDC ? static_cast<MemoryContext*>(b->memoryDC)->colorTable
                                                                   : b->colorTable;
    const platform::Rect area{destX, destY, static_cast<int32_t>(b->displayWidth), static_cast<int32_t>(b->displayHeight)};
    // A client area of another size (the window went full screen) shows the
    // picture scaled into it at the display size's shape, as the window wants.
    const platform::Rect client = window->ClientArea();
    const bool ownSize = client.width == area.width && client.height == area.height;
    if (ownSize || destX != 0 || destY != 0) {
        picture.area = &area;
    } else {
        picture.shownWidth = b->displayWidth;
        picture.shownHeight = b->displayHeight;
    }
    const platform::Rect rect{srcX, srcY, w, h};
    window->Present(picture, &rect, 1);
}

}  // namespace detail

void GfxBeginBatch(GraphicsBuffer* b) {
    if (!b) return;
    if (!b->batch) {
        b->batch = static_cast<int32_t*>(AlignedAlloc(b->batchCapacity * kEntryInts * sizeof(int32_t)));
        if (!b->batch) return;
    }
    b->batchMode = 2;
    b->batchCount = 0;
    b->batchNext = b->batch;
    b->batchDC = nullptr;
}

void GfxFlushBatch(GraphicsBuffer* b) {
    if (!b) return;
    b->batchNext = b->batch;
    b->batchMode = 1;
    GfxBlit(b, b->batchDC, 0, 0, 0, 0, 0, 0);
    b->batchMode = 0;
}

uint32_t GfxBlit(GraphicsBuffer* b, DeviceContext dc, int32_t destX, int32_t destY, int32_t srcX, int32_t srcY,
                 int32_t width, int32_t height) {
    if (!b) return 0;
    if (b->batchMode == 2 && b->batchCount < b->batchCapacity && b->batchNext) {
        int32_t* e = b->batchNext;
        e[0] = destX, e[1] = destY, e[2] = srcX, e[3] = srcY, e[4] = width, e[5] = height;
        b->batchNext += kEntryInts;
        ++b->batchCount;
        b->batchDC = dc;
        return 0;
    }
    b->drawn = 1;
    if (b->type == GFX_FULL_320X200_DIRECT || b->type == GFX_FULL_320X240 || b->type == GFX_FULL_320X200) {
        const bool direct = b->type == GFX_FULL_320X200_DIRECT;
        if (!direct) GfxSetDibHeader(b);
        // A flushed batch shows only its rectangles, so that the scaled
        // picture is redrawn only where the frame changed; a single call
        // shows all of it.
        thread_local std::vector<platform::Rect> rects;
        rects.clear();
        // A new palette on a screen of more than 256 colours is shown by one
        // whole redraw.
        const bool all = b->repaintAll != 0;
        b->repaintAll = 0;
        if (b->batchMode == 1 && !all && b->batchNext)
            for (uint32_t i = 0; i < b->batchCount; ++i) {
                const int32_t* e = b->batchNext + static_cast<size_t>(i) * kEntryInts;
                rects.push_back({e[2], e[3], e[4], e[5]});
            }
        ShowFullScreenRects(b, rects.data(), static_cast<uint32_t>(rects.size()));
        return direct ? 0 : GFX_BLIT_ALL;
    }
    platform::WindowSystem* windows = Windows();
    if (!windows) return 0;
    if (!b->palette) GfxCreatePalette(b);
    const LogicalPalette* palette = static_cast<LogicalPalette*>(b->palette);
    windows->RealizePalette(palette->entries, palette->count, false);

    uint32_t result = 0;
    Rectangle r{destX, destY, srcX, srcY, width, height};
    if (b->repaintAll) {
        result = GFX_BLIT_ALL;
        r = {destX, destY, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height)};
        b->repaintAll = 0;
        b->batchMode = 0;
    }
    if (b->batchMode == 1) {
        if (b->batchCount == 0) return result;
        r = TakeEntry(b);
    }
    if (b->type == GFX_STANDARD_DIB) {
        GfxSetDibHeader(b);
        if (!b->bottomUp) {
            // A top-down bitmap.
            uint8_t* height32 = D().dibFormat.data() + 8;
            const int32_t negated = -static_cast<int32_t>(b->height);
            std::memcpy(height32, &negated, 4);
        }
    }
    Pass pass;
    for (;;) {
        PresentOne(b, pass, r, result);
        if (b->batchMode != 1 || --b->batchCount == 0) break;
        r = TakeEntry(b);
    }
    if (pass.locked) PrimaryOf(b)->Unlock();
    if (pass.hides) ShowCursorTimes(pass.hides);
    return result;
}

}  // namespace movra::display

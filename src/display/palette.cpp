// The picture's palette: the colour table, the logical palette with the
// screen's reserved colours left alone, realizing it, and the focus.
#include <cstring>

#include "blit/palette_layout.h"
#include "display/state.h"

namespace movra::display {
using namespace detail;
namespace {

LogicalPalette* PaletteOf(GraphicsBuffer* b) { return static_cast<LogicalPalette*>(b->palette); }

// PresentPlain draws a GFX_DIBSECTION picture from the memory context's own table, so each change
// to colorTable has to be copied there or the window keeps the old colours.
void SetBitmapColors(GraphicsBuffer* b) {
    if (b->type != GFX_DIBSECTION || !b->memoryDC) return;
    std::memcpy(static_cast<MemoryContext*>(b->memoryDC)->colorTable, b->colorTable, 4 * b->paletteSize);
}

}  // namespace

void GfxSetDibHeader(GraphicsBuffer* b) {
    if (!b) return;
    SetDibHeader(static_cast<int32_t>(b->pitch), static_cast<int32_t>(b->height));
}

void GfxCreatePalette(GraphicsBuffer* b) {
    if (!b) return;
    auto* palette = PaletteOf(b);
    // An existing palette is refilled in place; a new one is allocated only the first time.
    if (!palette) {
        palette = new LogicalPalette;
        b->palette = palette;
    }
    palette->count = b->paletteSize;
    for (uint32_t i = 0; i < b->paletteSize; ++i) {
        // The colour table stores blue, green, red, so byte 2 is the red that a palette entry
        // takes first.
        const uint8_t* c = &b->colorTable[4 * i];
        const bool own = i >= b->firstColor && i < b->paletteEnd;
        palette->entries[i] = {c[2], c[1], c[0], own ? platform::kPaletteNoCollapse : uint8_t{0}};
    }
    SetBitmapColors(b);
}

void GfxSetPalette(GraphicsBuffer* b, const void* colours, uint32_t format) {
    if (!b) return;
    // Set before the checks below, so even a call that changes no colours lets GfxRealizePalette
    // repaint.
    b->drawn = 1;
    if (b->paletteSize < 256 || !colours) return;
    LogicalPalette prepared;
    prepared.count = 256;
    if (b->firstColor != 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            if (i >= b->firstColor && i < b->paletteEnd) continue;
            const uint8_t* c = &b->colorTable[4 * i];
            prepared.entries[i] = {c[2], c[1], c[0], 0};
        }
    }
    const blit::PaletteLayout layout = blit::PaletteLayoutOf(format);
    const auto* in = static_cast<const uint8_t*>(colours);
    for (uint32_t i = b->firstColor; i < b->paletteEnd; ++i) {
        // The caller's array is indexed from colour 0: with firstColor 10, reading starts at its
        // eleventh entry and the first ten are ignored.
        const uint8_t* e = in + i * layout.length;
        uint8_t r = e[layout.red];
        const uint8_t g = e[layout.green], bl = e[layout.blue];
        // A colour equal to a reserved upper one would be folded into it.
        for (uint32_t j = b->paletteEnd; j < 256; ++j) {
            const uint8_t* c = &b->colorTable[4 * j];
            // Red moves by one step within its group of four, so it can't wrap: 255 becomes 254, 4
            // becomes 5.
            if (c[2] == r && c[1] == g && c[0] == bl) r = (r & 3) == 3 ? static_cast<uint8_t>(r - 1) : static_cast<uint8_t>(r + 1);
        }
        prepared.entries[i] = {r, g, bl, platform::kPaletteNoCollapse};
        // The adjusted colour is written back so that the table, the logical palette and the
        // blitter agree.
        b->colorTable[4 * i + 0] = bl;
        b->colorTable[4 * i + 1] = g;
        b->colorTable[4 * i + 2] = r;
    }
    // DispDibSendPalette redraws at once from colorTable, so the table must be complete by here.
    if (IsFullScreen(b)) {
        DispDibSendPalette(b);
    } else {
        delete PaletteOf(b);
        auto* palette = new LogicalPalette(prepared);
        palette->count = b->paletteSize;
        b->palette = palette;
        SetBitmapColors(b);
    }
    // GfxBlit takes this flag as a request to present the whole picture once, not just the changed
    // rectangles.
    if (b->screenColors > 256) b->repaintAll = 1;
    if (b->blitter) MovraBlitSetPalette(b->blitter, b->colorTable, b->colorTableFormat);
}

// Gives 0 in full screen, where ShowInMode sets the screen's colours instead.
uint32_t GfxRealizePalette(GraphicsBuffer* b) {
    if (!b || IsFullScreen(b)) return 0;
    if (!b->palette) GfxCreatePalette(b);
    platform::WindowSystem* windows = Windows();
    if (!windows) return 0;
    const LogicalPalette* palette = PaletteOf(b);
    const uint32_t realized = windows->RealizePalette(palette->entries, palette->count, false);
    // The window is drawn again with the new colours (the paint that the
    // invalidation would bring).
    if (b->drawn && WindowOf(b)) PresentPlain(b, 0, 0, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height));
    return realized;
}

bool GfxHasFocus(GraphicsBuffer* b) {
    if (!b) return false;
    platform::Window* window = WindowOf(b);
    if (IsFullScreen(b)) {
        // The full-screen picture follows the window's focus.
        const bool focus = window && window->HasFocus();
        // Only a change of focus may call this: activating the direct type copies backStore over
        // the pixels, so a repeat would overwrite newer drawing.
        if (focus != (b->dispDibActive != 0)) ActivateDispDib(b, focus);
        if (b->type == GFX_FULL_320X200_DIRECT && b->dispDibActive) ScanOutDirect(b);
        return b->dispDibActive != 0;
    }
    return window && window->HasFocus();
}

}  // namespace movra::display

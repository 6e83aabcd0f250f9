// The blitter handle: opening, flags, palettes, table updates, the mode
// names, and the screen blit entry point.
#include <cstddef>
#include <cstring>

#include "blit/blend.h"
#include "blit/kernels.h"
#include "blit/palette_layout.h"
#include "movra/movra.h"
#include "movra/movraplw.h"

namespace movra::blit {
namespace {

constexpr uint32_t kColorTableBytes = 512;
constexpr uint32_t kPaletteBytes = 768;
// Sized for 256 x 256 16-bit colours; the 8-bit table of mode 3 fills only the first half.
constexpr uint32_t kBlendTableBytes = 131072;

constexpr uint32_t RoundUp16(size_t n) { return static_cast<uint32_t>((n + 15) & ~size_t{15}); }

uint32_t Format(uint32_t flags) { return flags & MOVRA_BLIT_FORMAT_MASK; }
bool Is16Bit(uint32_t flags) { return Format(flags) != 0; }

// Smoothing is tested first, then interlacing, then doubling, so the stronger flag wins when
// several are set: 5-6-5 with both smoothing and 2x gives 6 + 3 = 9. Modes 4 and 5 are never
// returned.
uint32_t ModeIndex(uint32_t flags) {
    const uint32_t base = Is16Bit(flags) ? 6 : 0;
    if (flags & MOVRA_BLIT_SMOOTH) return base + 3;
    if (flags & MOVRA_BLIT_INTERLACE) return base + 2;
    if (flags & MOVRA_BLIT_2X) return base + 1;
    return base;
}

void BuildColorTable(MovraBlitter* b, uint32_t format) {
    if (format == MOVRA_BLIT_565)
        BuildColorTable565(b->colorTable, b->palette);
    else
        BuildColorTable555(b->colorTable, b->palette);
}

// Rebuilds just the tables the current mode uses and that no longer match the palette or pixel
// format. Each table remembers the palette serial it was built from, so one that is skipped in
// some mode is caught up when a later flag change needs it. MovraBlit does not call this: the cost
// falls on the palette and flag setters.
void UpdateTables(MovraBlitter* b) {
    const uint32_t format = Format(b->flags);
    if (b->mode >= 6 && (b->colorTableSerial != b->paletteSerial || b->colorTableFormat != format)) {
        BuildColorTable(b, format);
        b->colorTableSerial = b->paletteSerial;
        b->colorTableFormat = format;
    }
    if (b->mode != 3 && b->mode != 9) return;
    const uint32_t kind = b->mode == 9 ? 16 : 8;
    // Both smoothing modes share one block of memory, so a table left there by the other mode is
    // stale even with an unchanged palette. The pixel format matters to mode 9 only, as mode 3
    // stores palette indices.
    const bool stale = (b->mode == 9 && b->blendTableKind == 8) || (b->mode == 3 && b->blendTableKind == 16) ||
                       b->blendTableSerial != b->paletteSerial ||
                       (b->mode == 9 && b->blendTableKind == 16 && b->blendTableFormat != format);
    if (!stale) return;
    // A long build: keep a polled sound driver supplied on both sides.
    SoundPoll();
    if (b->mode == 3)
        BuildBlendTable8(static_cast<uint8_t*>(b->blendTable), b->palette);
    else if (format == MOVRA_BLIT_565)
        BuildBlendTable565(static_cast<uint16_t*>(b->blendTable), b->palette);
    else
        BuildBlendTable555(static_cast<uint16_t*>(b->blendTable), b->palette);
    SoundPoll();
    b->blendTableSerial = b->paletteSerial;
    b->blendTableKind = kind;
    b->blendTableFormat = format;
}

const char* const kModeNames[10] = {"8-bit 1x",  "8-bit 2x",  "8-bit 2x Interlaced",  "8-bit 2x Smoothing", "",
                                    "",          "16-bit 1x", "16-bit 2x",            "16-bit 2x Interlaced",
                                    "16-bit 2x Smoothing"};

}  // namespace
}  // namespace movra::blit

using namespace movra::blit;

// Places the handle and its tables in one block, in the order colour table, palette, blend table,
// leaving the pointers of absent tables null. Those null pointers later tell MovraBlitSetFlags and
// MovraBlitSetPalette what the handle can do. The head is rounded to 16 bytes and 512 and 768 are
// multiples of 16, so each table starts at a multiple of 16 from the block's start.
extern "C" MovraBlitter* MovraBlitOpen(uint32_t flags) {
    // 01 in bits 30-31 names no pixel format.
    if (Format(flags) == 0x40000000u) return nullptr;
    const bool sixteen = Is16Bit(flags);
    const bool smooth = (flags & MOVRA_BLIT_SMOOTH) != 0;
    const uint32_t head = RoundUp16(sizeof(MovraBlitter));
    const uint32_t size = head + (sixteen ? kColorTableBytes : 0) + (sixteen || smooth ? kPaletteBytes : 0) +
                          (smooth ? kBlendTableBytes : 0);
    auto* block = static_cast<uint8_t*>(AlignedAlloc(size));
    if (block == nullptr) return nullptr;
    // Cleared whole so that a blit before the first palette is merely black.
    std::memset(block, 0, size);
    auto* b = reinterpret_cast<MovraBlitter*>(block);
    uint8_t* next = block + head;
    if (sixteen) {
        b->colorTable = reinterpret_cast<uint16_t*>(next);
        next += kColorTableBytes;
    }
    if (sixteen || smooth) {
        b->palette = next;
        next += kPaletteBytes;
    }
    if (smooth) b->blendTable = next;
    b->flags = flags;
    b->mode = ModeIndex(flags);
    b->firstPalette = 1;
    b->colorTableFormat = b->blendTableFormat = Format(flags);
    return b;
}

extern "C" void MovraBlitClose(MovraBlitter* blitter) { AlignedFree(blitter); }

// All checks come before the first write, so a refused change leaves the handle as it was. A
// handle opened as 16-bit and smoothed can reach every mode, while a plain 8-bit one can switch
// only among modes 0 to 2.
extern "C" uint32_t MovraBlitSetFlags(MovraBlitter* blitter, uint32_t flags) {
    if (blitter == nullptr || Format(flags) == 0x40000000u) return 0;
    if (Is16Bit(flags) && blitter->colorTable == nullptr) return 0;
    if ((flags & MOVRA_BLIT_SMOOTH) && blitter->blendTable == nullptr) return 0;
    blitter->flags = flags;
    blitter->mode = ModeIndex(flags);
    UpdateTables(blitter);
    return 1;
}

extern "C" void MovraBlitSetPalette(MovraBlitter* blitter, const void* palette, uint32_t paletteFlags) {
    // A plain 8-bit handle has no palette, so the call does nothing there: its pixels are copied
    // as indices.
    if (blitter == nullptr || blitter->palette == nullptr || palette == nullptr) return;
    const PaletteLayout layout = PaletteLayoutOf(paletteFlags);
    const auto* in = static_cast<const uint8_t*>(palette);
    uint8_t converted[768];
    for (unsigned i = 0; i < 256; ++i) {
        converted[3 * i] = in[i * layout.length + layout.red];
        converted[3 * i + 1] = in[i * layout.length + layout.green];
        converted[3 * i + 2] = in[i * layout.length + layout.blue];
    }
    // An unchanged palette skips the costly rebuild. The first one is exempt, because an all-black
    // palette would equal the cleared memory and the tables would never be built for it.
    if (blitter->firstPalette == 0 && std::memcmp(converted, blitter->palette, sizeof converted) == 0) return;
    ++blitter->paletteSerial;
    std::memcpy(blitter->palette, converted, sizeof converted);
    UpdateTables(blitter);
    blitter->firstPalette = 0;
}

extern "C" char* MovraBlitString(MovraBlitter* blitter, char* text) {
    if (text == nullptr) return text;
    text[0] = '\0';
    if (blitter == nullptr || blitter->mode > 9) return text;
    const uint32_t mode = blitter->mode;
    // The longest result, "16-bit 2x Interlaced using MMX", has 30 characters and exactly fills
    // MOVRA_BLIT_STRING_SIZE with its terminating zero.
    std::strcpy(text, kModeNames[mode]);
    const bool canUseSimd = mode == 1 || mode == 2 || mode == 7 || mode == 8;
    // The argument 2 only asks for the SIMD state without changing it.
    if (canUseSimd && MovraUseMMX(2) == 1) std::strcat(text, " using MMX");
    return text;
}

// Turns the coordinates into start addresses, picks the lookup table the mode needs and hands over
// to the kernel. The width and height passed on are still those of the source.
extern "C" void MovraBlit(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                          uint32_t destinationX, uint32_t destinationY, const void* source, int32_t sourcePitch,
                          uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height) {
    if (blitter == nullptr || width == 0 || height == 0) return;
    const KernelId kernel = KernelForMode(blitter->mode);
    if (kernel == kKernelCount) return;

    const ptrdiff_t srcPitch = sourcePitch, dstPitch = destinationPitch;
    // The row is widened to a signed type before the multiplication, so that a negative pitch
    // steps backwards through memory.
    const auto* src = static_cast<const uint8_t*>(source) + static_cast<ptrdiff_t>(sourceY) * srcPitch + sourceX;
    // Destination x and y count source pixels: doubling modes scale them.
    const ptrdiff_t dy = destinationY, dx = destinationX;
    ptrdiff_t offset = 0;
    const void* aux = nullptr;
    switch (blitter->mode) {
        case 0: offset = dy * dstPitch + dx; break;
        case 1:
        // With a pitch of 640, x = 5 and y = 10 give 2 * (6400 + 5) = 12810, which is row 20, byte
        // 10.
        case 2: offset = 2 * (dy * dstPitch + dx); break;
        case 3: offset = 2 * (dy * dstPitch + dx), aux = blitter->blendTable; break;
        case 6: offset = dy * dstPitch + 2 * dx, aux = blitter->colorTable; break;
        case 7:
        // Two bytes per pixel on top of the doubling: x = 5 lands on byte 20 of its row, which is
        // pixel 10.
        case 8: offset = 2 * (dy * dstPitch + 2 * dx), aux = blitter->colorTable; break;
        // The blend table already holds finished 16-bit colours, so it is passed in place of the
        // colour table.
        case 9: offset = 2 * (dy * dstPitch + 2 * dx), aux = blitter->blendTable; break;
        default: return;
    }
    auto* dst = static_cast<uint8_t*>(destination) + offset;
    ActiveKernels().fn[kernel](dst, dstPitch, src, srcPitch, width, height, aux, 0);
}

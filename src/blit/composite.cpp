// Transparent, masked and merged copies, the fill, and the copies between
// graphics buffers.
#include <cstddef>
#include <cstring>

#include "blit/cpu.h"
#include "blit/kernels.h"
#include "movra/movraplw.h"

namespace movra::blit {
namespace {

// The SIMD forms pay off only from one vector's worth of pixels.
constexpr uint32_t kSimdMinWidth = 8;

// Chosen anew for each call, so a change of the SIMD level takes effect on the next copy.
// Rectangles under 8 pixels wide go to the plain form without asking for the level.
Kernel CompositeKernel(KernelId id, uint32_t width) {
    const bool simd = width >= kSimdMinWidth && SimdLevel() == kLevelSimd;
    return (simd ? SimdKernels() : PlainKernels()).fn[id];
}

void RawComposite(KernelId id, MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                  uint32_t destinationX, uint32_t destinationY, const void* source, int32_t sourcePitch,
                  uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height, uint32_t key,
                  const void* other) {
    // Only mode 0 is served: the compositing kernels write one byte for each source pixel and have
    // no doubled or 16-bit forms.
    if (blitter == nullptr || blitter->mode != 0 || width == 0 || height == 0) return;
    // Widened before the multiplication, so a large row number cannot overflow 32 bits and a
    // negative pitch gives a negative offset.
    const ptrdiff_t srcOffset = static_cast<ptrdiff_t>(sourceY) * sourcePitch + sourceX;
    auto* dst = static_cast<uint8_t*>(destination) + static_cast<ptrdiff_t>(destinationY) * destinationPitch +
                destinationX;
    const auto* src = static_cast<const uint8_t*>(source) + srcOffset;
    // The mask or second picture starts at the source's offset because the kernel also moves it on
    // by the source pitch; together this keeps each of its pixels paired with the source pixel at
    // the same place.
    const void* aux = other != nullptr ? static_cast<const uint8_t*>(other) + srcOffset : nullptr;
    // Only the low byte of the key counts: 0x1FF is compared as index 255.
    CompositeKernel(id, width)(dst, destinationPitch, src, sourcePitch, width, height, aux,
                               static_cast<uint8_t>(key));
}

// Where a copy between graphics buffers starts in both memories, and which
// way it walks the source, so that the picture lands upright.
struct BufferWalk {
    // Already moved to the first pixel to write in memory order, which in a bottom-up buffer
    // belongs to the lowest picture row of the rectangle.
    uint8_t* dst;
    ptrdiff_t dstPitch;
    ptrdiff_t srcOffset;  // from the source's pixels; the mask uses the same
    ptrdiff_t srcPitch;   // negative when walking backward
    ptrdiff_t srcLastRow; // highest memory row of the source that is read
};

// The destination is always walked forward in memory, and the source is turned round when the two
// row orders differ. The coordinates count from the top of the picture, whichever way a buffer is
// stored. The heights serve only to turn row numbers over, so the rectangle is expected to fit
// both buffers.
BufferWalk Walk(GraphicsBuffer* d, uint32_t dx, uint32_t dy, const GraphicsBuffer* s, uint32_t sx, uint32_t sy,
                uint32_t height) {
    // Rows are computed at full width, so buffers of 65536 rows and more
    // address the right rows.
    const ptrdiff_t h = height;
    // With 10 rows in a bottom-up buffer, copying 4 rows to y 2 starts at memory row 10 - 2 - 4 =
    // 4. That row holds picture row 5, the last one of the rectangle.
    const ptrdiff_t dstRow = d->bottomUp ? ptrdiff_t{d->height} - dy - h : ptrdiff_t{dy};
    ptrdiff_t srcRow;
    bool forward;
    if (d->bottomUp) {
        forward = s->bottomUp != 0;
        // A top-down source must then also begin with its last picture row: for y 2 and 4 rows it
        // starts at row 5 and goes back to row 2.
        srcRow = forward ? ptrdiff_t{s->height} - h - sy : ptrdiff_t{sy} + h - 1;
    } else {
        forward = s->bottomUp == 0;
        // The destination begins with the top picture row, which a bottom-up source of 10 rows
        // keeps for y 2 at memory row 7; the following picture rows lie before it.
        srcRow = forward ? ptrdiff_t{sy} : ptrdiff_t{s->height} - sy - 1;
    }
    const ptrdiff_t srcPitch = s->pitch;
    BufferWalk w;
    w.dstPitch = d->pitch;
    w.dst = d->pixels + dstRow * w.dstPitch + dx;
    w.srcOffset = srcRow * srcPitch + sx;
    w.srcPitch = forward ? srcPitch : -srcPitch;
    // Walking backward, the first row read is the highest; walking forward, it is the last one.
    // Start row 5 with 4 rows gives 5 backward and 8 forward.
    w.srcLastRow = forward ? srcRow + h - 1 : srcRow;
    return w;
}

void BufferComposite(KernelId id, GraphicsBuffer* d, uint32_t dx, uint32_t dy, const GraphicsBuffer* s,
                     uint32_t sx, uint32_t sy, uint32_t width, uint32_t height, uint32_t key,
                     const GraphicsBuffer* other) {
    if (d == nullptr || s == nullptr || width == 0 || height == 0) return;
    const BufferWalk w = Walk(d, dx, dy, s, sx, sy, height);
    const void* aux = nullptr;
    // The other kernels ignore aux, so it stays null for them.
    if (id == kMask || id == kMerge) {
        if (other == nullptr) return;
        // The second buffer is read at the source's offsets: it needs the
        // same row order and pitch, and rows reaching as far.
        if ((other->bottomUp != 0) != (s->bottomUp != 0) || other->pitch != s->pitch) return;
        // Highest row 5 needs a second buffer of at least 6 rows.
        if (w.srcLastRow >= ptrdiff_t{other->height}) return;
        // The kernel steps aux by w.srcPitch too, so a backward walk goes backward through both
        // buffers.
        aux = other->pixels + w.srcOffset;
    }
    // No SIMD table replaces the copy8 entry, so the plain table gives the same function without
    // asking for the level.
    const Kernel kernel = id == kCopy8 ? PlainKernels().fn[kCopy8] : CompositeKernel(id, width);
    kernel(w.dst, w.dstPitch, s->pixels + w.srcOffset, w.srcPitch, width, height, aux, static_cast<uint8_t>(key));
}

}  // namespace
}  // namespace movra::blit

using namespace movra::blit;

extern "C" void MovraBlitTrans(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                               uint32_t destinationX, uint32_t destinationY, const void* source,
                               int32_t sourcePitch, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                               uint32_t height, uint32_t transparent) {
    RawComposite(kTrans, blitter, destination, destinationPitch, destinationX, destinationY, source, sourcePitch,
                 sourceX, sourceY, width, height, transparent, nullptr);
}

extern "C" void MovraBlitMask(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                              uint32_t destinationX, uint32_t destinationY, const void* source, int32_t sourcePitch,
                              uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height, uint32_t key,
                              const void* mask) {
    // Has to be caught here: RawComposite accepts a null aux because the transparent copy passes
    // one, and the mask kernel would read through it.
    if (mask == nullptr) return;
    RawComposite(kMask, blitter, destination, destinationPitch, destinationX, destinationY, source, sourcePitch,
                 sourceX, sourceY, width, height, key, mask);
}

extern "C" void MovraBlitMerge(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                               uint32_t destinationX, uint32_t destinationY, const void* source,
                               int32_t sourcePitch, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                               uint32_t height, uint32_t key, const void* second) {
    // As with the mask, the merge kernel reads this picture without testing the pointer.
    if (second == nullptr) return;
    RawComposite(kMerge, blitter, destination, destinationPitch, destinationX, destinationY, source, sourcePitch,
                 sourceX, sourceY, width, height, key, second);
}

extern "C" void MovraBlitClear(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                               uint32_t destinationX, uint32_t destinationY, uint32_t width, uint32_t height,
                               int32_t colour) {
    // Unlike the copies, the fill does not look at the mode, so a doubling blitter can be cleared
    // as well. Width and height count destination pixels and are not scaled.
    if (blitter == nullptr || width == 0 || height == 0) return;
    // Both a format bit and a colour table are needed for 16-bit pixels; with either one absent
    // the fill writes single bytes.
    const bool sixteen = (blitter->flags & MOVRA_BLIT_FORMAT_MASK) != 0 && blitter->colorTable != nullptr;
    const ptrdiff_t pitch = destinationPitch;
    auto* row = static_cast<uint8_t*>(destination) + static_cast<ptrdiff_t>(destinationY) * pitch +
                (sixteen ? 2 : 1) * static_cast<ptrdiff_t>(destinationX);
    // Negated in unsigned arithmetic: INT32_MIN has no positive counterpart.
    // An index is taken modulo 256, as the table has 256 entries.
    uint32_t value;
    // A negative colour is a raw pixel value that bypasses the table: -31 stores 31. Since 0
    // itself means index 0, a raw 16-bit 0 has to be given as -65536, whose low 16 bits are zero.
    if (colour < 0)
        value = 0u - static_cast<uint32_t>(colour);
    else
        value = sixteen ? blitter->colorTable[colour & 0xFF] : static_cast<uint32_t>(colour);
    if (!sixteen) {
        // The cast keeps the low byte, so colour 0x1FF fills with 255.
        for (uint32_t y = 0; y < height; ++y, row += pitch) std::memset(row, static_cast<uint8_t>(value), width);
        return;
    }
    const auto pixel = static_cast<uint16_t>(value);
    // Copied as bytes, because nothing here requires the destination address or the pitch to be
    // even.
    for (uint32_t y = 0; y < height; ++y, row += pitch)
        for (uint32_t x = 0; x < width; ++x) std::memcpy(row + 2 * x, &pixel, 2);
}

extern "C" void MovraBufferToBuffer(GraphicsBuffer* destination, uint32_t destinationX, uint32_t destinationY,
                                    const GraphicsBuffer* source, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                                    uint32_t height) {
    // The plain copy has no key, so the 0 passed for it has no effect.
    BufferComposite(kCopy8, destination, destinationX, destinationY, source, sourceX, sourceY, width, height, 0,
                    nullptr);
}

extern "C" void MovraBufferToBufferTrans(GraphicsBuffer* destination, uint32_t destinationX, uint32_t destinationY,
                                         const GraphicsBuffer* source, uint32_t sourceX, uint32_t sourceY,
                                         uint32_t width, uint32_t height, uint32_t transparent) {
    // Pixels equal to the key leave the destination as it was.
    BufferComposite(kTrans, destination, destinationX, destinationY, source, sourceX, sourceY, width, height,
                    transparent, nullptr);
}

extern "C" void MovraBufferToBufferMask(GraphicsBuffer* destination, uint32_t destinationX, uint32_t destinationY,
                                        const GraphicsBuffer* source, uint32_t sourceX, uint32_t sourceY,
                                        uint32_t width, uint32_t height, uint32_t key, const GraphicsBuffer* mask) {
    // The key is compared with the mask's pixels, not the source's: where the mask holds the key,
    // the destination stays untouched.
    BufferComposite(kMask, destination, destinationX, destinationY, source, sourceX, sourceY, width, height, key,
                    mask);
}

extern "C" void MovraBufferToBufferMerge(GraphicsBuffer* destination, uint32_t destinationX, uint32_t destinationY,
                                         const GraphicsBuffer* source, uint32_t sourceX, uint32_t sourceY,
                                         uint32_t width, uint32_t height, uint32_t key, const GraphicsBuffer* second) {
    // Writes every pixel of the rectangle: the source's own, or the second buffer's where the
    // source holds the key.
    BufferComposite(kMerge, destination, destinationX, destinationY, source, sourceX, sourceY, width, height, key,
                    second);
}

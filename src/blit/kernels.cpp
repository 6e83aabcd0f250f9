// Plain forms of the blit kernels and the kernel tables.
//
// The plain forms stand for "no SIMD code" (MovraUseMMX (0)): the compiler
// is kept from turning their loops into vector code of its own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

#include "blit/kernels.h"

#include <bit>
#include <cstring>

#include "blit/cpu.h"

namespace movra::blit {
namespace {

static_assert(std::endian::native == std::endian::little, "16-bit pixels are stored little-endian");

// Going through memcpy allows pixel addresses of any alignment. The leftmost pixel lands in the
// low byte.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Two bytes doubled into one word: b0 b0 b1 b1.
inline uint32_t DoubleBytes(uint32_t two) { return ((two & 0xFFu) * 0x0101u) | (((two >> 8) & 0xFFu) * 0x01010000u); }

void Copy8(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
           uint32_t height, const void*, uint8_t) {
    // Rows are copied in pitch order, so when the two areas overlap across rows, the destination
    // must come before the source in that order; otherwise rows still to be read are overwritten.
    if (width == 0) return;
    // memmove: a copy within one picture may overlap inside a row.
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch) std::memmove(dst, src, width);
}

// Width and height count source pixels, so the destination spans 2 * width bytes and 2 * height
// rows. With kBothRows false the second row of each pair keeps its old contents, though dst still
// advances by two rows.
template <bool kBothRows>
void Double8(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
             uint32_t height, const void*, uint8_t) {
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const uint32_t s = Load32(src + x);
            // DoubleBytes looks only at the low two bytes, so s needs no masking. Source bytes 11
            // 22 33 44 (hex) load as 0x44332211 and give lo = 0x22221111 and hi = 0x44443333.
            const uint32_t lo = DoubleBytes(s), hi = DoubleBytes(s >> 16);
            Store32(d0 + 2 * x, lo);
            Store32(d0 + 2 * x + 4, hi);
            if (kBothRows) {
                Store32(d1 + 2 * x, lo);
                Store32(d1 + 2 * x + 4, hi);
            }
        }
        // The last one to three pixels go singly, so nothing is read or written beyond the
        // rectangle.
        for (; x < width; ++x) {
            const uint8_t p = src[x];
            d0[2 * x] = d0[2 * x + 1] = p;
            if (kBothRows) d1[2 * x] = d1[2 * x + 1] = p;
        }
    }
}

void Copy16(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
            uint32_t height, const void* aux, uint8_t) {
    // aux is the colour table: one 16-bit colour for each of the 256 palette indices.
    const auto* c = static_cast<const uint16_t*>(aux);
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch) {
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const uint32_t s = Load32(src + x);
            // The second colour is widened to uint32_t before the shift; as a promoted int, a
            // colour of 0x8000 or more would run into the sign bit.
            Store32(dst + 2 * x, c[s & 0xFF] | (uint32_t{c[(s >> 8) & 0xFF]} << 16));
            Store32(dst + 2 * x + 4, c[(s >> 16) & 0xFF] | (uint32_t{c[s >> 24]} << 16));
        }
        for (; x < width; ++x) Store16(dst + 2 * x, c[src[x]]);
    }
}

template <bool kBothRows>
void Double16(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
              uint32_t height, const void* aux, uint8_t) {
    const auto* c = static_cast<const uint16_t*>(aux);
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const uint32_t s = Load32(src + x);
            for (uint32_t i = 0; i < 4; ++i) {
                // Multiplying by 0x10001 repeats the colour in both halves: 0x1234 becomes
                // 0x12341234, two equal pixels in one store.
                const uint32_t w = c[(s >> (8 * i)) & 0xFF] * 0x10001u;
                Store32(d0 + 4 * (x + i), w);
                if (kBothRows) Store32(d1 + 4 * (x + i), w);
            }
        }
        for (; x < width; ++x) {
            const uint32_t w = c[src[x]] * 0x10001u;
            Store32(d0 + 4 * x, w);
            if (kBothRows) Store32(d1 + 4 * x, w);
        }
    }
}

// Smoothed doubling: each 2 x 2 block mixes the pixel p with its left (l)
// and upper (u) neighbours, which fall back to p on the first column and
// the first row.
void Smooth8(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
             uint32_t height, const void* aux, uint8_t) {
    // aux is a blend table of 256 x 256 palette indices, used with the row index times 256.
    const auto* t = static_cast<const uint8_t*>(aux);
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        // Subtracting the signed pitch reaches the row handled just before, in bottom-up pictures
        // too. The first row uses itself, so nothing outside the rectangle is read.
        const uint8_t* up = y == 0 ? src : src - srcPitch;
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        // The test keeps an empty row from reading src[0]. Starting l at the first pixel makes the
        // left neighbour of column 0 the pixel itself.
        uint32_t l = width != 0 ? src[0] : 0;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x], u = up[x];
            // With l = 3, u = 5 and p = 7 the block takes entries 773 and 1797 on top, then 1795
            // and the plain 7 below. The top left pixel mixes only the two neighbours.
            d0[2 * x] = t[l * 256 + u];
            d0[2 * x + 1] = t[p * 256 + u];
            d1[2 * x] = t[p * 256 + l];
            d1[2 * x + 1] = static_cast<uint8_t>(p);
            l = p;
        }
    }
}

void Smooth16(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
              uint32_t height, const void* aux, uint8_t) {
    const auto* t = static_cast<const uint16_t*>(aux);
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        const uint8_t* up = y == 0 ? src : src - srcPitch;
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t l = width != 0 ? src[0] : 0;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x], u = up[x];
            Store32(d0 + 4 * x, t[l * 256 + u] | (uint32_t{t[p * 256 + u]} << 16));
            // p * 257 is p * 256 + p, the mixture of p with itself, so no separate colour table is
            // needed. In the tables of BuildBlendTable16 the halving loses only bit 0, which
            // packing drops anyway.
            Store32(d1 + 4 * x, t[p * 256 + l] | (uint32_t{t[p * 257]} << 16));
            l = p;
        }
    }
}

void Trans(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
           uint32_t height, const void*, uint8_t key) {
    // Pixels equal to the key are skipped, leaving what the destination already held.
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch)
        for (uint32_t x = 0; x < width; ++x)
            if (src[x] != key) dst[x] = src[x];
}

void Mask(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
          uint32_t height, const void* aux, uint8_t key) {
    // The key is compared with the mask, not the source. The mask advances by the source's pitch,
    // and aux must already point at the mask pixel belonging to src[0].
    const auto* m = static_cast<const uint8_t*>(aux);
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch, m += srcPitch)
        for (uint32_t x = 0; x < width; ++x)
            if (m[x] != key) dst[x] = src[x];
}

// Unlike Trans and Mask, this writes every destination pixel: where the source holds the key, the
// second picture supplies the value, even if that is the key too.
void Merge(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
           uint32_t height, const void* aux, uint8_t key) {
    const auto* m = static_cast<const uint8_t*>(aux);
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch, m += srcPitch)
        for (uint32_t x = 0; x < width; ++x) dst[x] = src[x] != key ? src[x] : m[x];
}

struct Tables {
    KernelTable plain{};
    KernelTable simd[kFeatureAll + 1]{};  // by feature set
    // Each feature set starts as a copy of the plain table, so a slot that no later step fills
    // still has a working kernel. The order matters: a later step overrides an earlier one, so
    // AVX2 forms win over SSSE3 forms for the same slot.
    Tables() {
        InitPlainKernels(plain);
        for (uint32_t f = 0; f <= kFeatureAll; ++f) {
            simd[f] = plain;
            InitSimdKernels(simd[f]);
            InitSimdSmoothKernels(simd[f]);
            if ((f & kFeatureSsse3) != 0) InitSsse3Kernels(simd[f]);
            if ((f & kFeatureAvx2) != 0) InitAvx2Kernels(simd[f]);
        }
    }
};

const Tables& GetTables() {
    // Built once, on the first call, even if several threads arrive together, and constant
    // afterwards.
    static const Tables tables;
    return tables;
}

}  // namespace

// What aux means depends on the slot: the 8-bit copy, double and interlace kernels and Trans
// ignore it, their 16-bit counterparts take a colour table, the smooth ones a blend table, and
// Mask and Merge a second picture.
void InitPlainKernels(KernelTable& table) {
    table.fn[kCopy8] = Copy8;
    table.fn[kDouble8] = Double8<true>;
    table.fn[kInterlace8] = Double8<false>;
    table.fn[kSmooth8] = Smooth8;
    table.fn[kCopy16] = Copy16;
    table.fn[kDouble16] = Double16<true>;
    table.fn[kInterlace16] = Double16<false>;
    table.fn[kSmooth16] = Smooth16;
    table.fn[kTrans] = Trans;
    table.fn[kMask] = Mask;
    table.fn[kMerge] = Merge;
}

const KernelTable& PlainKernels() { return GetTables().plain; }
// The mask keeps the index within the four tables, whatever other bits are set.
const KernelTable& SimdKernelsFor(uint32_t features) { return GetTables().simd[features & kFeatureAll]; }
const KernelTable& SimdKernels() { return SimdKernelsFor(SimdFeatures()); }
// The level is asked for on every call, so a change takes effect at the next lookup, but a table
// reference already held stays as it was.
const KernelTable& ActiveKernels() { return SimdLevel() == kLevelSimd ? SimdKernels() : PlainKernels(); }

const char* KernelName(KernelId id) {
    static const char* const kNames[kKernelCount] = {"copy8",  "double8",     "interlace8", "smooth8",
                                                     "copy16", "double16",    "interlace16", "smooth16",
                                                     "trans",  "mask",        "merge"};
    // Ids from kKernelCount up, including the result of KernelForMode for an unknown mode, give
    // "?" instead of reading past the names.
    return id < kKernelCount ? kNames[id] : "?";
}

// Relies on the four kernels of each depth being numbered in mode order: mode 8 gives kCopy16 + 2.
// Modes 4, 5 and those above 9 give kKernelCount, which callers must not use as a table index.
KernelId KernelForMode(uint32_t mode) {
    if (mode <= 3) return static_cast<KernelId>(kCopy8 + mode);
    if (mode >= 6 && mode <= 9) return static_cast<KernelId>(kCopy16 + (mode - 6));
    return kKernelCount;
}

}  // namespace movra::blit

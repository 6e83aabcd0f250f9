// SIMD forms (SSE2) of the doubling, interlacing and compositing kernels.
// Each gives exactly the pixels of its plain form; the rest of a row that
// does not fill a vector goes one pixel at a time.
#include "blit/kernels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace movra::blit {

#if defined(__SSE2__)
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// 16 source pixels per step, bytes doubled by unpacking.
template <bool kBothRows>
void Double8Sse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                 uint32_t height, const void*, uint8_t) {
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i s = Load(src + x);
            const __m128i lo = _mm_unpacklo_epi8(s, s), hi = _mm_unpackhi_epi8(s, s);
            Store(d0 + 2 * x, lo);
            Store(d0 + 2 * x + 16, hi);
            if (kBothRows) {
                Store(d1 + 2 * x, lo);
                Store(d1 + 2 * x + 16, hi);
            }
        }
        for (; x < width; ++x) {
            const uint8_t p = src[x];
            d0[2 * x] = d0[2 * x + 1] = p;
            if (kBothRows) d1[2 * x] = d1[2 * x + 1] = p;
        }
    }
}

// 8 source pixels per step. The colour table is first widened to doubled
// pixels (c c), so that each look-up yields a whole block row; eight equal
// source pixels, common in palette video, take one look-up.
template <bool kBothRows>
void Double16Sse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                  uint32_t height, const void* aux, uint8_t) {
    const auto* c = static_cast<const uint16_t*>(aux);
    // Narrow rectangles (the decoder's small changed areas) skip the widening.
    alignas(16) uint32_t doubled[256];
    for (unsigned i = 0; width >= 8 && i < 256; i += 8) {
        const __m128i v = Load(reinterpret_cast<const uint8_t*>(c + i));
        Store(reinterpret_cast<uint8_t*>(doubled + i), _mm_unpacklo_epi16(v, v));
        Store(reinterpret_cast<uint8_t*>(doubled + i + 4), _mm_unpackhi_epi16(v, v));
    }
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        const uint8_t* s = src;
        const uint8_t* const end = src + (width & ~7u);
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        for (; s != end; s += 8, d0 += 32, d1 += 32) {
            uint64_t eight;
            std::memcpy(&eight, s, 8);
            __m128i lo, hi;
            if (eight == (eight & 0xFF) * 0x0101010101010101u) {
                lo = hi = _mm_set1_epi32(static_cast<int>(doubled[eight & 0xFF]));
            } else {
                auto at = [&](unsigned i) {
                    return _mm_cvtsi32_si128(static_cast<int>(doubled[(eight >> (8 * i)) & 0xFF]));
                };
                lo = _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(0), at(1)), _mm_unpacklo_epi32(at(2), at(3)));
                hi = _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(4), at(5)), _mm_unpacklo_epi32(at(6), at(7)));
            }
            Store(d0, lo);
            Store(d0 + 16, hi);
            if (kBothRows) {
                Store(d1, lo);
                Store(d1 + 16, hi);
            }
        }
        for (const uint8_t* const rowEnd = src + width; s != rowEnd; ++s, d0 += 4, d1 += 4) {
            const uint32_t w = c[*s] * 0x10001u;
            Store32(d0, w);
            if (kBothRows) Store32(d1, w);
        }
    }
}

// Compositing, 16 pixels per step: where the compare hits, keep `hit`,
// elsewhere take `miss`.
inline __m128i Select(__m128i hit_mask, __m128i hit, __m128i miss) {
    return _mm_or_si128(_mm_and_si128(hit_mask, hit), _mm_andnot_si128(hit_mask, miss));
}

void TransSse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
               uint32_t height, const void*, uint8_t key) {
    const __m128i k = _mm_set1_epi8(static_cast<char>(key));
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch) {
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i s = Load(src + x);
            Store(dst + x, Select(_mm_cmpeq_epi8(s, k), Load(dst + x), s));
        }
        for (; x < width; ++x)
            if (src[x] != key) dst[x] = src[x];
    }
}

void MaskSse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
              uint32_t height, const void* aux, uint8_t key) {
    const auto* m = static_cast<const uint8_t*>(aux);
    const __m128i k = _mm_set1_epi8(static_cast<char>(key));
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch, m += srcPitch) {
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16)
            Store(dst + x, Select(_mm_cmpeq_epi8(Load(m + x), k), Load(dst + x), Load(src + x)));
        for (; x < width; ++x)
            if (m[x] != key) dst[x] = src[x];
    }
}

void MergeSse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
               uint32_t height, const void* aux, uint8_t key) {
    const auto* m = static_cast<const uint8_t*>(aux);
    const __m128i k = _mm_set1_epi8(static_cast<char>(key));
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch, m += srcPitch) {
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i s = Load(src + x);
            Store(dst + x, Select(_mm_cmpeq_epi8(s, k), Load(m + x), s));
        }
        for (; x < width; ++x) dst[x] = src[x] != key ? src[x] : m[x];
    }
}

}  // namespace

void InitSimdKernels(KernelTable& table) {
    table.fn[kDouble8] = Double8Sse2<true>;
    table.fn[kInterlace8] = Double8Sse2<false>;
    table.fn[kDouble16] = Double16Sse2<true>;
    table.fn[kInterlace16] = Double16Sse2<false>;
    table.fn[kTrans] = TransSse2;
    table.fn[kMask] = MaskSse2;
    table.fn[kMerge] = MergeSse2;
}

#else

// No SIMD forms on this processor: the table keeps the plain ones.
void InitSimdKernels(KernelTable&) {}

#endif

// SSSE3 adds a byte shuffle, but one that indexes only 16 entries: no
// kernel here looks up fewer than 256 entries and the doubling is already
// one unpack, so the level keeps the SSE2 forms.
void InitSsse3Kernels(KernelTable&) {}

}  // namespace movra::blit

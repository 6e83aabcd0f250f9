// AVX2 forms of the 8-bit doubling and interlacing kernels and of the
// compositing kernels: the SSE2 forms' steps on 32 bytes at a time. Each
// gives exactly the pixels of its plain form; the rest of a row that does
// not fill a vector goes one pixel at a time. Compiled for AVX2 function by
// function, so the file builds for any x86-64 processor and the forms are
// chosen at run time.
//
// The 16-bit doubling and interlacing kernels keep their SSE2 forms: they
// are bound by their 256-entry colour look-ups, which AVX2 does no faster
// here (gathers ran at half the speed of single loads, broadcast loads
// blended into place at the speed of the SSE2 form); so do the smoothed
// kernels, whose 65536-entry look-ups gathered no faster than plain loads.
#include "blit/kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MOVRA_AVX2 __attribute__((target("avx2")))
#endif

namespace movra::blit {

#if defined(MOVRA_AVX2)
namespace {

MOVRA_AVX2 inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
MOVRA_AVX2 inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// 32 source pixels per step: each 16 widened to words and the byte copied
// into the high half.
template <bool kBothRows>
MOVRA_AVX2 void Double8Avx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                            uint32_t width, uint32_t height, const void*, uint8_t) {
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
            const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 16)));
            const __m256i lo = _mm256_or_si256(a, _mm256_slli_epi16(a, 8));
            const __m256i hi = _mm256_or_si256(b, _mm256_slli_epi16(b, 8));
            Store(d0 + 2 * x, lo);
            Store(d0 + 2 * x + 32, hi);
            if (kBothRows) {
                Store(d1 + 2 * x, lo);
                Store(d1 + 2 * x + 32, hi);
            }
        }
        for (; x < width; ++x) {
            const uint8_t p = src[x];
            d0[2 * x] = d0[2 * x + 1] = p;
            if (kBothRows) d1[2 * x] = d1[2 * x + 1] = p;
        }
    }
}

// Compositing, 32 pixels per step: where hit is set, keep `keep`, else take `take`.
MOVRA_AVX2 inline __m256i Select(__m256i hit, __m256i keep, __m256i take) {
    return _mm256_blendv_epi8(take, keep, hit);
}

MOVRA_AVX2 void TransAvx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                          uint32_t height, const void*, uint8_t key) {
    const __m256i k = _mm256_set1_epi8(static_cast<char>(key));
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch) {
        uint32_t x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i s = Load(src + x);
            Store(dst + x, Select(_mm256_cmpeq_epi8(s, k), Load(dst + x), s));
        }
        for (; x < width; ++x)
            if (src[x] != key) dst[x] = src[x];
    }
}

MOVRA_AVX2 void MaskAvx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                         uint32_t height, const void* aux, uint8_t key) {
    const auto* m = static_cast<const uint8_t*>(aux);
    const __m256i k = _mm256_set1_epi8(static_cast<char>(key));
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch, m += srcPitch) {
        uint32_t x = 0;
        for (; x + 32 <= width; x += 32)
            Store(dst + x, Select(_mm256_cmpeq_epi8(Load(m + x), k), Load(dst + x), Load(src + x)));
        for (; x < width; ++x)
            if (m[x] != key) dst[x] = src[x];
    }
}

MOVRA_AVX2 void MergeAvx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                          uint32_t height, const void* aux, uint8_t key) {
    const auto* m = static_cast<const uint8_t*>(aux);
    const __m256i k = _mm256_set1_epi8(static_cast<char>(key));
    for (uint32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch, m += srcPitch) {
        uint32_t x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i s = Load(src + x);
            Store(dst + x, Select(_mm256_cmpeq_epi8(s, k), Load(m + x), s));
        }
        for (; x < width; ++x) dst[x] = src[x] != key ? src[x] : m[x];
    }
}

}  // namespace

void InitAvx2Kernels(KernelTable& table) {
    table.fn[kDouble8] = Double8Avx2<true>;
    table.fn[kInterlace8] = Double8Avx2<false>;
    table.fn[kTrans] = TransAvx2;
    table.fn[kMask] = MaskAvx2;
    table.fn[kMerge] = MergeAvx2;
}

#else

// No AVX2 forms for this processor family or compiler.
void InitAvx2Kernels(KernelTable&) {}

#endif

}  // namespace movra::blit

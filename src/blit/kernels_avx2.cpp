// AVX2 forms of the doubling and interlacing kernels (8- and 16-bit) and of
// the compositing kernels: the SSE2 forms' steps on 32 bytes at a time. Each
// gives exactly the pixels of its plain form; the rest of a row that does
// not fill a vector goes one pixel at a time. Compiled for AVX2 function by
// function, so the file builds for any x86-64 processor and the forms are
// chosen at run time.
//
// The 16-bit doubling and interlacing kernels are bound by their 256-entry
// colour look-ups, which AVX2 does no faster (gathers ran at half the speed
// of single loads, broadcast loads blended into place at the speed of
// single loads); their AVX2 forms gain by 32-byte stores and by taking the
// indices out in fewer instructions. The smoothed kernels have no AVX2
// form: their 65536-entry look-ups gathered no faster than plain loads.
#include "blit/kernels.h"

#include <cstring>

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

// The four pixel indices of a little-endian 32-bit word q, taken out two
// at a time through its lowest and second-lowest byte registers (q is used
// up): 5 instructions where the compiler's shifts and masks take about 10,
// which is most of the difference in the look-up-bound loops. The second
// byte register exists only for a, b, c and d (Q), and can be moved only
// into a register that needs no REX prefix (R).
#define MOVRA_INDICES4(q, i0, i1, i2, i3)                                                        \
    asm("movzbl %b[q], %k[a]\n\tmovzbl %h[q], %k[b]\n\tshrl $16, %k[q]\n\t"                    \
        "movzbl %b[q], %k[c]\n\tmovzbl %h[q], %k[d]"                                            \
        : [q] "+Q"(q), [a] "=&r"(i0), [b] "=&R"(i1), [c] "=&r"(i2), [d] "=&R"(i3))

// Four doubled pixels from the four indices in q (the lowest byte first).
MOVRA_AVX2 inline __m128i Four(const uint32_t* doubled, uint32_t q) {
    uint64_t i0, i1, i2, i3;
    MOVRA_INDICES4(q, i0, i1, i2, i3);
    auto at = [doubled](uint64_t i) { return _mm_cvtsi32_si128(static_cast<int>(doubled[i])); };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(i0), at(i1)), _mm_unpacklo_epi32(at(i2), at(i3)));
}

// 8 source pixels per step, each looked up in the colour table widened to
// doubled pixels (c c) and put together into one 32-byte block row; eight
// equal source pixels take one look-up.
template <bool kBothRows>
MOVRA_AVX2 void Double16Avx2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                             uint32_t width, uint32_t height, const void* aux, uint8_t) {
    const auto* c = static_cast<const uint16_t*>(aux);
    // Narrow rectangles (the decoder's small changed areas) skip the widening.
    alignas(16) uint32_t doubled[256];
    for (unsigned i = 0; width >= 8 && i < 256; i += 16) {
        const __m256i v = _mm256_permute4x64_epi64(Load(reinterpret_cast<const uint8_t*>(c + i)), 0xD8);
        Store(reinterpret_cast<uint8_t*>(doubled + i), _mm256_unpacklo_epi16(v, v));
        Store(reinterpret_cast<uint8_t*>(doubled + i + 8), _mm256_unpackhi_epi16(v, v));
    }
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        uint8_t* const d1 = dst + dstPitch;
        size_t x = 0;
        for (; x + 8 <= width; x += 8) {
            uint64_t eight;
            std::memcpy(&eight, src + x, 8);
            __m256i v;
            if (eight == ((eight >> 8) | (eight << 56))) {
                v = _mm256_set1_epi32(static_cast<int>(doubled[eight & 0xFF]));
            } else {
                // The indices come out of the eight already loaded: two loads
                // fewer per step than reading each four again.
                const __m128i lo = Four(doubled, static_cast<uint32_t>(eight));
                const __m128i hi = Four(doubled, static_cast<uint32_t>(eight >> 32));
                v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
            }
            Store(dst + 4 * x, v);
            if (kBothRows) Store(d1 + 4 * x, v);
        }
        for (; x < width; ++x) {
            const uint32_t w = c[src[x]] * 0x10001u;
            std::memcpy(dst + 4 * x, &w, 4);
            if (kBothRows) std::memcpy(d1 + 4 * x, &w, 4);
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
    table.fn[kDouble16] = Double16Avx2<true>;
    table.fn[kInterlace16] = Double16Avx2<false>;
    table.fn[kTrans] = TransAvx2;
    table.fn[kMask] = MaskAvx2;
    table.fn[kMerge] = MergeAvx2;
}

#else

// No AVX2 forms for this processor family or compiler.
void InitAvx2Kernels(KernelTable&) {}

#endif

}  // namespace movra::blit

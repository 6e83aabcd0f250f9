// SIMD forms (SSE2) of the smoothed doubling kernels, 8- and 16-bit. Each
// gives exactly the pixels of its plain form; the rest of a row that does
// not fill a step of 16 source pixels goes one pixel at a time. In both, a
// step whose 16 pixels all equal their left and upper neighbours takes one
// look-up.
//
// The 8-bit kernel is bound by its three blend-table look-ups per pixel.
// Each row goes in chunks of up to 256 pixels and two passes: the first
// forms the 16-bit table indices of 16 pixels at a time (l u, p u and p l,
// each row * 256 + column, by unpacking the row above, the row itself and
// the row shifted by one pixel) and writes them to a small array; the
// second reads them back one at a time (by then the array is in the cache,
// so the loads need not wait for the stores that wrote it), looks the
// entries up with independent loads and packs each eight of them into a
// 64-bit word, and so writes whole 16-byte vectors.
//
// The 16-bit kernel forms its indices the same way but takes them out of
// the vectors four at a time through 64-bit registers and inserts the
// 16-bit entries straight into the output vectors; on larger rectangles
// the table's diagonal (each pixel's own colour, the fourth look-up) is
// first copied to a small table that stays in the cache.
#include "blit/kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace movra::blit {

#if defined(__SSE2__) && defined(__x86_64__)
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreIndices(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

constexpr uint32_t kStep = 16;        // source pixels per step
constexpr uint32_t kChunkSteps = 16;  // steps per chunk (256 pixels)

// The table entries at eight indices, entry 0 in the lowest byte; the
// entries are put together as a tree, not one after the other.
inline uint64_t Look8(const uint8_t* t, const uint16_t* idx) {
    uint64_t b[8];
    for (unsigned i = 0; i < 8; ++i) b[i] = t[idx[i]];
    const uint64_t lo = (b[0] | b[1] << 8) | (b[2] | b[3] << 8) << 16;
    const uint64_t hi = (b[4] | b[5] << 8) | (b[6] | b[7] << 8) << 16;
    return lo | hi << 32;
}

inline __m128i Look16(const uint8_t* t, const uint16_t* idx) {
    return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(Look8(t, idx))),
                              _mm_cvtsi64_si128(static_cast<long long>(Look8(t, idx + 8))));
}

// One step's indices: the row above and left neighbour (l u), the pixel
// and the row above (p u), the pixel and its left neighbour (p l).
struct StepIndices {
    alignas(16) uint16_t lu[kStep], pu[kStep], pl[kStep];
};

void Smooth8Sse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                 uint32_t height, const void* aux, uint8_t) {
    const auto* t = static_cast<const uint8_t*>(aux);
    StepIndices steps[kChunkSteps];
    bool flat[kChunkSteps];
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        const uint8_t* up = y == 0 ? src : src - srcPitch;
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t l = width != 0 ? src[0] : 0;  // the left neighbour of pixel x
        uint32_t x = 0;
        while (width - x >= kStep) {
            const uint32_t n = std::min(kChunkSteps, (width - x) / kStep);
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t at = x + k * kStep;
                const __m128i p = Load(src + at), u = Load(up + at);
                const __m128i left = _mm_or_si128(_mm_slli_si128(p, 1), _mm_cvtsi32_si128(static_cast<int>(l)));
                l = src[at + kStep - 1];
                StepIndices& s = steps[k];
                StoreIndices(s.lu, _mm_unpacklo_epi8(u, left));
                StoreIndices(s.lu + 8, _mm_unpackhi_epi8(u, left));
                StoreIndices(s.pu, _mm_unpacklo_epi8(u, p));
                StoreIndices(s.pu + 8, _mm_unpackhi_epi8(u, p));
                StoreIndices(s.pl, _mm_unpacklo_epi8(left, p));
                StoreIndices(s.pl + 8, _mm_unpackhi_epi8(left, p));
                // Every pixel equal to its left neighbour makes all 16 equal.
                const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(p, left), _mm_cmpeq_epi8(p, u));
                flat[k] = _mm_movemask_epi8(same) == 0xFFFF;
            }
#if defined(__GNUC__)
            // The indices are read back from memory, not taken out of the
            // vectors by the compiler's own (slower) extracts.
            asm("" : "+m"(steps));
#endif
            for (uint32_t k = 0; k < n; ++k, x += kStep) {
                const __m128i p = Load(src + x);
                uint8_t* const r0 = d0 + 2 * x;
                uint8_t* const r1 = d1 + 2 * x;
                if (flat[k]) {
                    const __m128i m = _mm_set1_epi8(static_cast<char>(t[steps[k].pu[0]]));
                    Store(r0, m);
                    Store(r0 + 16, m);
                    const __m128i lower = _mm_unpacklo_epi8(m, p);
                    Store(r1, lower);
                    Store(r1 + 16, lower);
                    continue;
                }
                const __m128i a = Look16(t, steps[k].lu), b = Look16(t, steps[k].pu), c = Look16(t, steps[k].pl);
                Store(r0, _mm_unpacklo_epi8(a, b));
                Store(r0 + 16, _mm_unpackhi_epi8(a, b));
                Store(r1, _mm_unpacklo_epi8(c, p));
                Store(r1 + 16, _mm_unpackhi_epi8(c, p));
            }
        }
        for (; x < width; ++x) {
            const uint32_t p = src[x], u = up[x];
            d0[2 * x] = t[l * 256 + u];
            d0[2 * x + 1] = t[p * 256 + u];
            d1[2 * x] = t[p * 256 + l];
            d1[2 * x + 1] = static_cast<uint8_t>(p);
            l = p;
        }
    }
}


// Four pixels of a 16-bit block row: entries a0 b0 a1 b1 a2 b2 a3 b3, with
// the a indices in the low or high half of ia (b from tb, by ib).
inline __m128i Row4(const uint16_t* ta, const uint16_t* tb, __m128i ia, __m128i ib, bool high) {
    const auto a = static_cast<uint64_t>(_mm_cvtsi128_si64(high ? _mm_unpackhi_epi64(ia, ia) : ia));
    const auto b = static_cast<uint64_t>(_mm_cvtsi128_si64(high ? _mm_unpackhi_epi64(ib, ib) : ib));
    __m128i v = _mm_cvtsi32_si128(ta[a & 0xFFFF]);
    v = _mm_insert_epi16(v, tb[b & 0xFFFF], 1);
    v = _mm_insert_epi16(v, ta[(a >> 16) & 0xFFFF], 2);
    v = _mm_insert_epi16(v, tb[(b >> 16) & 0xFFFF], 3);
    v = _mm_insert_epi16(v, ta[(a >> 32) & 0xFFFF], 4);
    v = _mm_insert_epi16(v, tb[(b >> 32) & 0xFFFF], 5);
    v = _mm_insert_epi16(v, ta[a >> 48], 6);
    v = _mm_insert_epi16(v, tb[b >> 48], 7);
    return v;
}

// From this many pixels on, the diagonal is copied out first.
constexpr uint32_t kDiagonalPixels = 1024;

// kDiagonal: the own colours come from a copy of the diagonal (indexed by
// p), else from the table itself (indexed by p * 257).
template <bool kDiagonal>
void Smooth16Rows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                  uint32_t height, const uint16_t* t, const uint16_t* own) {
    for (uint32_t y = 0; y < height; ++y, dst += 2 * dstPitch, src += srcPitch) {
        const uint8_t* up = y == 0 ? src : src - srcPitch;
        uint8_t* d0 = dst;
        uint8_t* d1 = dst + dstPitch;
        uint32_t l = width != 0 ? src[0] : 0;  // the left neighbour of pixel x
        uint32_t x = 0;
        for (; width - x >= kStep; x += kStep) {
            const __m128i p = Load(src + x), u = Load(up + x);
            const __m128i left = _mm_or_si128(_mm_slli_si128(p, 1), _mm_cvtsi32_si128(static_cast<int>(l)));
            l = src[x + kStep - 1];
            uint8_t* const r0 = d0 + 4 * x;
            uint8_t* const r1 = d1 + 4 * x;
            const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(p, left), _mm_cmpeq_epi8(p, u));
            if (_mm_movemask_epi8(same) == 0xFFFF) {
                const uint32_t v = src[x];
                const __m128i m = _mm_set1_epi16(static_cast<short>(kDiagonal ? own[v] : t[v * 257]));
                for (unsigned i = 0; i < 64; i += 16) {
                    Store(r0 + i, m);
                    Store(r1 + i, m);
                }
                continue;
            }
            const __m128i lu0 = _mm_unpacklo_epi8(u, left), lu1 = _mm_unpackhi_epi8(u, left);
            const __m128i pu0 = _mm_unpacklo_epi8(u, p), pu1 = _mm_unpackhi_epi8(u, p);
            const __m128i pl0 = _mm_unpacklo_epi8(left, p), pl1 = _mm_unpackhi_epi8(left, p);
            const __m128i q = kDiagonal ? _mm_setzero_si128() : p;
            const __m128i pp0 = _mm_unpacklo_epi8(p, q), pp1 = _mm_unpackhi_epi8(p, q);
            Store(r0, Row4(t, t, lu0, pu0, false));
            Store(r0 + 16, Row4(t, t, lu0, pu0, true));
            Store(r0 + 32, Row4(t, t, lu1, pu1, false));
            Store(r0 + 48, Row4(t, t, lu1, pu1, true));
            Store(r1, Row4(t, own, pl0, pp0, false));
            Store(r1 + 16, Row4(t, own, pl0, pp0, true));
            Store(r1 + 32, Row4(t, own, pl1, pp1, false));
            Store(r1 + 48, Row4(t, own, pl1, pp1, true));
        }
        for (; x < width; ++x) {
            const uint32_t p = src[x], u = up[x];
            const uint32_t top = t[l * 256 + u] | (uint32_t{t[p * 256 + u]} << 16);
            const uint32_t bottom = t[p * 256 + l] | (uint32_t{t[p * 257]} << 16);
            std::memcpy(d0 + 4 * x, &top, 4);
            std::memcpy(d1 + 4 * x, &bottom, 4);
            l = p;
        }
    }
}

void Smooth16Sse2(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, uint32_t width,
                  uint32_t height, const void* aux, uint8_t) {
    const auto* t = static_cast<const uint16_t*>(aux);
    if (width < kStep || uint64_t{width} * height < kDiagonalPixels)
        return Smooth16Rows<false>(dst, dstPitch, src, srcPitch, width, height, t, t);
    alignas(16) uint16_t own[256];
    for (unsigned i = 0; i < 256; ++i) own[i] = t[i * 257];
    Smooth16Rows<true>(dst, dstPitch, src, srcPitch, width, height, t, own);
}

}  // namespace

void InitSimdSmoothKernels(KernelTable& table) {
    table.fn[kSmooth8] = Smooth8Sse2;
    table.fn[kSmooth16] = Smooth16Sse2;
}

#else

// No SIMD forms on this processor: the table keeps the plain ones.
void InitSimdSmoothKernels(KernelTable&) {}

#endif

}  // namespace movra::blit

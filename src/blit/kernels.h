// Blit kernels: one plain and one SIMD form per kernel, kept in tables that
// are filled once. All kernels share one signature so that a caller (and
// the kernel checker in the tests) can treat them alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movra::blit {

// dst and src point at the rectangle's first pixel; pitches are signed byte
// distances between rows. aux is the colour table (16-bit kernels), the
// blend table (smoothed kernels) or the mask / second picture (compositing,
// addressed like the source and walking with the source pitch). key is the
// transparent or key index of the compositing kernels.
using Kernel = void (*)(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                        uint32_t width, uint32_t height, const void* aux, uint8_t key);

enum KernelId : unsigned {
    kCopy8,        // mode 0
    kDouble8,      // mode 1
    kInterlace8,   // mode 2
    kSmooth8,      // mode 3
    kCopy16,       // mode 6
    kDouble16,     // mode 7
    kInterlace16,  // mode 8
    kSmooth16,     // mode 9
    kTrans,
    kMask,
    kMerge,
    kKernelCount
};

struct KernelTable {
    Kernel fn[kKernelCount];
};

// The plain forms, and the same table with the SIMD forms put in where they
// exist: the SSE2 forms, upgraded by the forms of each processor feature
// (kFeatureSsse3, kFeatureAvx2) in the set. Filled on first use.
const KernelTable& PlainKernels();
const KernelTable& SimdKernelsFor(uint32_t features);
// For the features this processor has.
const KernelTable& SimdKernels();
// By the processor-feature level (2 selects SIMD); decided on first use.
const KernelTable& ActiveKernels();

const char* KernelName(KernelId id);

// Filling the tables: the plain forms first, then the SIMD overrides.
void InitPlainKernels(KernelTable& table);
void InitSimdKernels(KernelTable& table);
void InitSimdSmoothKernels(KernelTable& table);
void InitSsse3Kernels(KernelTable& table);
void InitAvx2Kernels(KernelTable& table);

// The kernel of a blitter mode index, or kKernelCount for modes 4, 5 and 10+.
KernelId KernelForMode(uint32_t mode);

}  // namespace movra::blit

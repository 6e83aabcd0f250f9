// The process-wide decision whether SIMD code may be used (the "MMX level").
#pragma once

#include <cstdint>

namespace movra::blit {

enum : uint32_t { kLevelUndecided = 0, kLevelPlain = 1, kLevelSimd = 2 };

// The level as kernels and the decoder read it: decided on first use.
uint32_t SimdLevel();
// Runs the detection step: examines the processor once, then recomputes
// the level from the detected, present and disabled bits.
uint32_t DetectSimd();

// Instruction sets beyond SSE2 that some kernels have forms for, as the
// processor has them (examined once). They refine the SIMD level, never
// replace it: with the level at plain no SIMD form runs at all.
enum : uint32_t { kFeatureSsse3 = 1u << 0, kFeatureAvx2 = 1u << 1, kFeatureAll = 3 };
uint32_t SimdFeatures();

}  // namespace movra::blit

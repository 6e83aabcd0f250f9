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

}  // namespace movra::blit

// One fuzz input through the blitter's fourteen functions: a handle for
// fuzzed flags and palette, then one call with fuzzed in-contract
// geometry (pictures allocated to their exact size, pitches of either
// sign), run with the plain and the SIMD forms. Both must write the same
// bytes, and nothing outside the rectangle the call may write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movra::fuzz {

// Aborts (so that the fuzzer or the test reports it) on a failed check.
void RunBlitInput(const uint8_t* data, size_t size);

}  // namespace movra::fuzz

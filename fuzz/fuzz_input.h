// One fuzz input run through the decoder as a player would: describe its
// tree block as the info tool does, open it from memory, decode every
// frame into 8-bit (and sometimes 16-bit, offset, bottom-up or
// height-scaled) output, loop once (at most 64 frames a pass), walk the
// changed rectangles and decompress every audio chunk into a scratch ring.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movra::fuzz {

// Aborts (so that the fuzzer or the test reports it) when the decoder
// hands out a rectangle outside the picture.
void RunMovraInput(const uint8_t* data, size_t size);

}  // namespace movra::fuzz

// One fuzz input played as a player would, with everything around the
// file varied: a 16-byte control block chooses how the file is opened (by
// name, by descriptor at an offset, in the caller's structure), the open
// options and tracks, the read-ahead size, the output buffer (format,
// spare pitch and rows, bottom-up, dropped or replaced mid-stream) and a
// schedule of sound switches, remaps, SIMD switches and driver stalls; the
// rest of the input is the Movra file. Sound plays through the fuzz driver
// on the virtual clock. After every frame the reader's ring, the tracks'
// rings and the changed rectangles are checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movra::fuzz {

constexpr size_t kPlayControlBytes = 16;

// Aborts (so that the fuzzer or the test reports it) on a failed check.
void RunPlayInput(const uint8_t* data, size_t size);

}  // namespace movra::fuzz

// One fuzz input as a clip: its bytes become the size, the settings, the
// indexed pictures and their palettes; the writer library encodes it and
// the decoder plays the file twice (looping as a player does). Every
// shown picture and palette must be the input's, exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movra::fuzz {

// Aborts (so that the fuzzer or the test reports it) on a difference.
void RunRoundTripInput(const uint8_t* data, size_t size);

}  // namespace movra::fuzz

// libFuzzer entry: a clip through the writer and the decoder (round_trip_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/round_trip_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movra::fuzz::RunRoundTripInput(data, size);
    return 0;
}

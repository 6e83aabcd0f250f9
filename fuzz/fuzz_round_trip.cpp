// libFuzzer entry: a clip through the writer and the decoder (round_trip_input.h).
#include <malloc.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/round_trip_input.h"

// The writer takes and frees tables of 65536 entries for every file: kept
// in the heap instead of mapped afresh each time, they cost no page faults.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movra::fuzz::RunRoundTripInput(data, size);
    return 0;
}

// libFuzzer entry: a control block and a Movra file, played (play_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/play_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movra::fuzz::RunPlayInput(data, size);
    return 0;
}

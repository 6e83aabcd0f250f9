// libFuzzer entry: a control byte and a Movra file, looped by the player (loop_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/loop_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movra::fuzz::RunLoopInput(data, size);
    return 0;
}

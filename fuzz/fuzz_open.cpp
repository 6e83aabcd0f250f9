// libFuzzer entry: every input is a Movra file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movra::fuzz::RunMovraInput(data, size);
    return 0;
}

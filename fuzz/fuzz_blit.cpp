// libFuzzer entry: one blitter call per input (blit_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/blit_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movra::fuzz::RunBlitInput(data, size);
    return 0;
}

// libFuzzer entry: the play harness (play_input.h) with AlignedAlloc, the
// one allocator of the libraries, failing from its k-th call on. The first
// three bytes choose k (1..256: an open and a few frames take a few dozen
// blocks) and whether every later call fails too or only the k-th; the
// rest is a play input. Linked with
// -Wl,--wrap=AlignedAlloc, so every call from the libraries comes here.
#include <cstddef>
#include <cstdint>

#include "fuzz/play_input.h"

extern "C" void* __real_AlignedAlloc(uint32_t size);

namespace {

uint32_t g_calls = 0;
uint32_t g_failAt = 0;  // 0: never
bool g_failAfter = false;

}  // namespace

extern "C" void* __wrap_AlignedAlloc(uint32_t size) {
    ++g_calls;
    if (g_failAt != 0 && (g_calls == g_failAt || (g_failAfter && g_calls > g_failAt))) return nullptr;
    return __real_AlignedAlloc(size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    g_calls = 0;
    g_failAt = 1 + data[0] % 64u + 64u * (data[1] % 4u);
    g_failAfter = (data[2] & 1) != 0;
    movra::fuzz::RunPlayInput(data + 3, size - 3);
    g_failAt = 0;
    return 0;
}

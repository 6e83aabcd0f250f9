// The one allocator of the system: 16-byte aligned blocks whose alignment
// offset is kept in the byte just before the block.
#include <cstdint>
#include <cstdlib>

#include "movra/movra.h"

extern "C" void* AlignedAlloc(uint32_t size) {
    if (size == 0 || size == 0xFFFFFFFFu) return nullptr;
    auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 16));
    if (raw == nullptr) return nullptr;
    const unsigned a = 16u - static_cast<unsigned>(reinterpret_cast<uintptr_t>(raw) % 16u);
    uint8_t* block = raw + a;
    block[-1] = static_cast<uint8_t>(a);
    return block;
}

extern "C" void AlignedFree(void* block) {
    if (block == nullptr) return;
    auto* p = static_cast<uint8_t*>(block);
    std::free(p - p[-1]);
}

#include "platform/accounted_alloc.h"

#include <algorithm>

namespace movra::platform {

void* AccountedAlloc(Movra* movra, uint32_t bytes) {
    movra->memInUse += bytes;
    if (movra->memInUse > movra->memPeak) movra->memPeak = movra->memInUse;
    void* block = AlignedAlloc(bytes);
    // A failed allocation holds nothing, so it stays out of memInUse.
    if (block == nullptr) movra->memInUse -= bytes;
    return block;
}

void AccountedFree(Movra* movra, void* block, uint32_t bytes) {
    if (block == nullptr) return;
    movra->memInUse -= std::min(bytes, movra->memInUse);
    AlignedFree(block);
}

}  // namespace movra::platform

// Locking part of a looping sound buffer, shared by the backends.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/audio.h"

namespace movra::platform {

// A lock may cover at most the whole buffer, from an offset inside it.
inline bool RingLockValid(uint32_t size, uint32_t offset, uint32_t bytes) {
    return offset < size && bytes != 0 && bytes <= size;
}

// The bytes from offset on, split in two where they run past the end and
// wrap to the start; the range must pass RingLockValid.
inline BufferRegions RingRegions(uint8_t* data, uint32_t size, uint32_t offset, uint32_t bytes) {
    BufferRegions regions;
    regions.first = data + offset;
    regions.firstLength = std::min(bytes, size - offset);
    if (regions.firstLength < bytes) {
        regions.second = data;
        regions.secondLength = bytes - regions.firstLength;
    }
    return regions;
}

}  // namespace movra::platform

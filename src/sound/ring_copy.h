// Taking bytes out of a track's ring buffer, shared by both drivers.
#pragma once

#include <cstdint>
#include <cstring>

#include "movra/movra.h"

namespace movra::sound {

// Copies n bytes from read on into dest, continuing at start when end is
// reached; gives the new read position, which is never end itself.
inline uint8_t* RingCopy(uint8_t* dest, uint8_t* read, uint8_t* start, uint8_t* end, uint32_t n) {
    const auto tail = static_cast<uint32_t>(end - read);
    if (tail <= n) {
        if (tail != 0) std::memcpy(dest, read, tail);
        dest += tail;
        n -= tail;
        read = start;
    }
    if (n != 0) std::memcpy(dest, read, n);
    read += n;
    return read == end ? start : read;
}

// The silence value of a track's samples.
inline uint8_t SilenceByte(const MovraTrack* track) { return track->sixteenBit != 0 ? 0x00 : 0x80; }

}  // namespace movra::sound

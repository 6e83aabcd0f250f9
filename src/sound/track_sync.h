// The three MovraTrack fields that the decoder and a sound driver share.
// A driver may service the rings from a timer thread of its own while the
// decoder writes them, so every access to available, readPos and ranDry
// goes through these accessors. They use std::atomic_ref on the plain
// fields: MovraTrack stays a C structure with its documented layout, and
// neither side needs a lock.
//
// Ordering: the decoder writes ring bytes and then adds to available
// (release); the driver loads available (acquire) before reading those
// bytes, and subtracts what it took (release) after reading them, so the
// decoder's next load of available (acquire) never lets it overwrite bytes
// still being read.
#pragma once

#include <atomic>
#include <cstdint>

#include "movra/movra.h"

namespace movra::sound {

inline uint32_t LoadAvailable(MovraTrack* track) {
    return std::atomic_ref<uint32_t>(track->available).load(std::memory_order_acquire);
}
inline void AddAvailable(MovraTrack* track, uint32_t bytes) {
    std::atomic_ref<uint32_t>(track->available).fetch_add(bytes, std::memory_order_acq_rel);
}
inline void SubtractAvailable(MovraTrack* track, uint32_t bytes) {
    std::atomic_ref<uint32_t>(track->available).fetch_sub(bytes, std::memory_order_acq_rel);
}
// Only while the driver leaves the track alone (suspended, reset, opening).
inline void StoreAvailable(MovraTrack* track, uint32_t bytes) {
    std::atomic_ref<uint32_t>(track->available).store(bytes, std::memory_order_release);
}

inline uint8_t* LoadReadPos(MovraTrack* track) {
    return std::atomic_ref<uint8_t*>(track->readPos).load(std::memory_order_acquire);
}
inline void StoreReadPos(MovraTrack* track, uint8_t* position) {
    std::atomic_ref<uint8_t*>(track->readPos).store(position, std::memory_order_release);
}

inline uint32_t LoadRanDry(MovraTrack* track) {
    return std::atomic_ref<uint32_t>(track->ranDry).load(std::memory_order_acquire);
}
inline void StoreRanDry(MovraTrack* track, uint32_t value) {
    std::atomic_ref<uint32_t>(track->ranDry).store(value, std::memory_order_release);
}

}  // namespace movra::sound

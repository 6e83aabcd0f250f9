// Typed access to the two driver areas of a MovraTrack: each driver numbers
// its fields over the sixteen words (three of area 1, then thirteen of
// area 2) and keeps pointers and 32-bit values there.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::sound {

constexpr int kArea1Words = 3;
constexpr int kAreaWords = kArea1Words + 13;

inline uintptr_t& AreaWord(MovraTrack* track, int field) {
    return field < kArea1Words ? track->driverArea1[field] : track->driverArea2[field - kArea1Words];
}

inline uint32_t Word(MovraTrack* track, int field) { return static_cast<uint32_t>(AreaWord(track, field)); }
inline void SetWord(MovraTrack* track, int field, uint32_t value) { AreaWord(track, field) = value; }

// Counts that must not wrap take a whole word, which holds 64 bits here.
static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "the driver areas hold 64-bit counts");
inline uint64_t Word64(MovraTrack* track, int field) { return AreaWord(track, field); }
inline void SetWord64(MovraTrack* track, int field, uint64_t value) { AreaWord(track, field) = value; }

// Every word 0, as a driver starts a track.
inline void ClearAreas(MovraTrack* track) {
    for (int f = 0; f < kAreaWords; ++f) AreaWord(track, f) = 0;
}

template <class T>
T* Pointer(MovraTrack* track, int field) {
    return reinterpret_cast<T*>(AreaWord(track, field));
}
template <class T>
void SetPointer(MovraTrack* track, int field, T* value) {
    AreaWord(track, field) = reinterpret_cast<uintptr_t>(value);
}

}  // namespace movra::sound

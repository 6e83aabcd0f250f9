// Playback statistics kept while a file plays, and the data-rate figures
// worked out when a file is opened.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// Closes the running frame, blit and decode timers.
void StopFrameTimers(Movra* movra);

// Figures over a file's record sizes (sizes[0..n-1], n >= 1).
struct OpenStatistics {
    uint64_t total = 0;  // sum of all records
    uint32_t largestRecord = 0;
    uint32_t averageRecord = 0;
    uint32_t bestSecondBytes = 0;
    uint32_t bestSecondStart = 0;  // first frame of that second, from 1
};
// framesPerSecond: window length, at least 1. The windows examined start at
// entries 1 to n - 1 - framesPerSecond (not at 0, not at n - framesPerSecond).
OpenStatistics ComputeOpenStatistics(const uint32_t* sizes, uint32_t n, uint32_t framesPerSecond);

// Read-ahead ring size for extraBuffer (MOVRA_AUTO_BUFFER: automatic),
// rounded up to 4096 and at least 8192. 64-bit so a huge request cannot wrap.
uint64_t RingSizeFor(uint32_t extraBuffer, uint32_t bestSecondBytes, uint32_t period, uint64_t total);
// A file whose four fifths fit in the ring is preloaded instead.
inline bool PreloadInstead(uint64_t total, uint64_t ringSize) { return total * 4 / 5 <= ringSize; }

}  // namespace movra::stream

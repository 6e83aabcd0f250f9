// Memory of one open file, counted in its memInUse and memPeak. Kept below
// the stream and decode layers, which both allocate for the file.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::platform {

// Allocation counted in memInUse and memPeak.
void* AccountedAlloc(Movra* movra, uint32_t bytes);
// Frees a block taken with AccountedAlloc and subtracts its size.
void AccountedFree(Movra* movra, void* block, uint32_t bytes);

}  // namespace movra::platform

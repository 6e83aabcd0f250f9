// The output descriptor and the changed-rectangle walk.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::decode {

// Next run of changed map bytes as x, y, width, height; 0 when exhausted.
uint32_t NextChangedRun(MovraOutput* output, uint32_t* run);
uint32_t BuildChangedRect(Movra* movra, uint32_t mode, uint32_t* rectangle);
void MergeRects(uint32_t* rects, uint32_t index, uint32_t* count);

}  // namespace movra::decode

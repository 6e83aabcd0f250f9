// The output descriptor and the changed-rectangle walk.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::decode {

// Next run of changed map bytes as x, y, width, height (in picture pixels
// and stored rows, height always 4); 0 when the map is exhausted. The walk
// covers the block grid only (4 x blocksPerRow by 4 x blockRows).
uint32_t NextChangedRun(MovraOutput* output, uint32_t* run);
// The next rectangle (left, top, right, bottom in buffer coordinates) of
// the walk that rectState describes; 0 when there is none.
uint32_t BuildChangedRect(Movra* movra, uint32_t mode, uint32_t* rectangle);
// Joins the rectangle at rects[index] (index counts values, 4 a rectangle)
// with touching pending ones; count is the number of values and shrinks by
// 4 for every join.
void MergeRects(uint32_t* rects, uint32_t index, uint32_t* count);

}  // namespace movra::decode

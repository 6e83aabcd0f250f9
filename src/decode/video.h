// Video frame decoding straight into the caller's memory.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::decode {

// The library-wide current 16-bit colour table the 16-bit forms read.
uint16_t* CurrentColorTable();

// Decodes one frame's video data [video, videoEnd) through output. At least
// 16 readable bytes must follow videoEnd; the decoder never reads past
// them and stops (leaving the remaining blocks unchanged) when the data is
// used up before the grid is complete.
// store is written: its recent-value leaves follow the frame's values.
void MovraVideoDecode(const uint8_t* video, const uint8_t* videoEnd, uint8_t* store, MovraOutput* output);

}  // namespace movra::decode

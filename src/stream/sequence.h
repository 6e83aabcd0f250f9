// Frame sequencing: parsing the current record, looping.
#pragma once

#include "movra/movra.h"

namespace movra::stream {

// Locates the record's parts and decodes its palette chunk; at the end of
// the video continues with the ring frame or frame 0 / 1.
void ParseFrameRecord(Movra* movra);
// Decodes the current record's picture through the output descriptor (which
// must be set), the 16-bit colours first.
void DecodePicture(Movra* movra);

}  // namespace movra::stream

// Palette chunks.
#pragma once

#include "movra/movra.h"

namespace movra::decode {

// Decodes the current record's palette chunk (paletteChunk, bounded by
// recordEnd) into palette and sets paletteChanged / colorTableDirty; with
// no chunk in the record, paletteChanged = 0.
void DecodePalette(Movra* movra);

}  // namespace movra::decode

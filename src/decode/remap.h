// Colour remapping: the video's colours rewritten into the decoding trees
// as indices of another palette.
#pragma once

#include <cstdint>

namespace movra::decode {

// Rewrites the output halves of the colour, full-block and block-type
// trees of the store (see trees.h) from their key halves through map
// (256 entries: video palette index -> caller's palette index).
void RemapTreeColours(uint8_t* store, const uint8_t* map);

// The palette search of MovraRemapToPalette: map[i] is the index of the
// entry of palette (count entries, 1..256, laid out as flags say) nearest
// to colour i of videoPalette (256 x R, G, B).
void BuildRemapMap(const uint8_t* videoPalette, const uint8_t* palette, uint32_t count, uint32_t flags,
                   uint8_t* map);

}  // namespace movra::decode

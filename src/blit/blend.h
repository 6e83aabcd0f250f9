// The 256 x 256 blend tables of the smoothed blits: entry a * 256 + b is
// the mixture of palette entries a and b.
#pragma once

#include <cstdint>

namespace movra::blit {

// 16-bit colours of the mixture with halved components (x >> 1) + (y >> 1).
void BuildBlendTable555(uint16_t* table, const uint8_t* palette);
void BuildBlendTable565(uint16_t* table, const uint8_t* palette);
// Nearest palette index to the mixture; ties go to the lower red, then the
// lower index.
void BuildBlendTable8(uint8_t* table, const uint8_t* palette);

}  // namespace movra::blit

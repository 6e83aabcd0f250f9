// Palette chunks: keep, copy and new-colour commands against the previous
// palette, colours in 6-bit components.
#pragma once

#include <cstdint>
#include <vector>

namespace movra::encode {

// 6-bit component to the 8 bits a decoder shows: (x << 2) | (x >> 4).
inline uint8_t ExpandComponent(uint8_t x) { return static_cast<uint8_t>((x << 2) | (x >> 4)); }
// The nearest 6-bit component for an 8-bit one.
uint8_t NearestComponent(uint8_t c);
// Rounds every component of a 768-byte palette to what the format can
// show; returns the number of components that changed.
unsigned RoundPalette(uint8_t* palette768);

// The chunk that turns `previous` into `next` (768 bytes each, components
// already representable), with its length byte and padding: the fewest
// command bytes.
std::vector<uint8_t> EncodePaletteChunk(const uint8_t* previous, const uint8_t* next);

struct PaletteCommandCounts {
    unsigned keep = 0, copy = 0, fresh = 0;
};
// Command counts of a chunk made by EncodePaletteChunk.
PaletteCommandCounts CountPaletteCommands(const std::vector<uint8_t>& chunk);

}  // namespace movra::encode

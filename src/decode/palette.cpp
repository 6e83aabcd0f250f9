// Palette chunks: keep, copy and new-colour commands over the previous
// palette.
#include "decode/palette.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace movra::decode {
namespace {

constexpr uint32_t kEntries = 256;

// 6-bit component to 8 bits, so that 0 stays 0 and 63 becomes 255.
constexpr std::array<uint8_t, 64> MakeComponentTable() {
    std::array<uint8_t, 64> table{};
    for (uint32_t x = 0; x < 64; ++x) table[x] = static_cast<uint8_t>((x << 2) | (x >> 4));
    return table;
}
constexpr std::array<uint8_t, 64> kComponent = MakeComponentTable();

// Components above 63 are outside the format; they saturate.
uint8_t Component(uint8_t value) { return kComponent[value < 64 ? value : 63]; }

bool RecordHasPalette(const Movra* movra) {
    if (movra->paletteChunk == nullptr || movra->typeTable == nullptr) return false;
    const uint32_t records = movra->header.frameCount + (movra->header.flags & MVR_FLAG_RING_FRAME);
    if (movra->currentFrame >= records) return false;
    return (movra->typeTable[movra->currentFrame] & MVR_FRAME_PALETTE) != 0;
}

}  // namespace

void DecodePalette(Movra* movra) {
    if (movra == nullptr) return;
    if (!RecordHasPalette(movra)) {
        movra->paletteChanged = 0;
        return;
    }

    const uint8_t* p = movra->paletteChunk;
    const uint8_t* recordEnd = movra->recordEnd;
    if (recordEnd != nullptr && recordEnd <= p) {
        // Not even the length byte lies inside the record.
        movra->paletteChanged = 0;
        return;
    }
    // The chunk ends at its stated length, or at the record's end if that
    // comes first; no command is read past either.
    const uint8_t* end = p + 4u * p[0];
    if (recordEnd != nullptr && recordEnd < end) end = recordEnd;
    ++p;

    uint8_t previous[kEntries * 3];
    std::memcpy(previous, movra->palette, sizeof previous);
    uint8_t* palette = movra->palette;

    uint32_t i = 0;
    // A command cut off by the end of the chunk stops decoding; the entries
    // not reached keep their colours.
    while (i < kEntries && p < end) {
        const uint8_t b = *p;
        if (b & 0x80) {
            const uint32_t n = (b & 0x7Fu) + 1;
            const uint32_t count = n < kEntries - i ? n : kEntries - i;
            std::memcpy(palette + 3 * i, previous + 3 * i, 3 * count);
            i += n;
            p += 1;
        } else if (b & 0x40) {
            if (end - p < 2) break;
            const uint32_t n = (b & 0x3Fu) + 1;
            const uint32_t source = p[1];
            // Clipped to both ends of the table; entries whose source would
            // lie past 255 keep their previous colours.
            uint32_t count = n < kEntries - i ? n : kEntries - i;
            if (count > kEntries - source) count = kEntries - source;
            std::memcpy(palette + 3 * i, previous + 3 * source, 3 * count);
            i += n;
            p += 2;
        } else {
            if (end - p < 3) break;
            palette[3 * i] = Component(b);
            palette[3 * i + 1] = Component(p[1]);
            palette[3 * i + 2] = Component(p[2]);
            i += 1;
            p += 3;
        }
    }

    if (movra->paletteFrame >= 0 && static_cast<uint32_t>(movra->paletteFrame) == movra->currentFrame) {
        movra->paletteChanged = 0;
    } else {
        movra->paletteChanged = 1;
        movra->colorTableDirty = 1;
    }
}

}  // namespace movra::decode

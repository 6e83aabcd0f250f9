/*
 * Fills the 256 x 256 tables that turn a pair of palette entries into their mixture. The 16-bit
 * builders share one template that averages and packs each pair directly. The 8-bit builder can
 * only name existing entries, so it sorts the palette by red and searches it for each pair.
 * Palettes are read as 256 R, G, B byte triples, and the table needs room for 65536 entries.
 */
#include "blit/blend.h"

#include <algorithm>
#include <array>

namespace movra::blit {
namespace {

template <unsigned kRedShift, unsigned kGreenBits>
void BuildBlendTable16(uint16_t* table, const uint8_t* palette) {
    for (unsigned a = 0; a < 256; ++a) {
        const uint8_t* pa = palette + 3 * a;
        for (unsigned b = 0; b < 256; ++b) {
            const uint8_t* pb = palette + 3 * b;
            // Halving each component first keeps the sum within a byte.
            const unsigned r = (pa[0] >> 1) + (pb[0] >> 1);
            const unsigned g = (pa[1] >> 1) + (pb[1] >> 1);
            const unsigned bl = (pa[2] >> 1) + (pb[2] >> 1);
            table[a * 256 + b] =
                static_cast<uint16_t>(((r >> 3) << kRedShift) | ((g >> (8 - kGreenBits)) << 5) | (bl >> 3));
        }
    }
}

}  // namespace

void BuildBlendTable555(uint16_t* table, const uint8_t* palette) { BuildBlendTable16<10, 5>(table, palette); }
void BuildBlendTable565(uint16_t* table, const uint8_t* palette) { BuildBlendTable16<11, 6>(table, palette); }

void BuildBlendTable8(uint8_t* table, const uint8_t* palette) {
    // Candidates in order of red, then index: the walk stops once the red
    // distance alone can no longer beat the best match.
    std::array<uint16_t, 256> keys;
    // Red sits in the high byte and the index in the low one, so equal reds sort by index: red 16
    // at index 5 gives 4101.
    for (unsigned i = 0; i < 256; ++i) keys[i] = static_cast<uint16_t>(palette[3 * i] * 256u + i);
    std::sort(keys.begin(), keys.end());
    struct Candidate {
        int r, g, b;
        uint8_t index;
    };
    std::array<Candidate, 256> sorted;
    for (unsigned k = 0; k < 256; ++k) {
        const unsigned i = keys[k] & 0xFFu;
        sorted[k] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], static_cast<uint8_t>(i)};
    }

    for (unsigned a = 0; a < 256; ++a) {
        // An entry mixed with itself stays itself, even when a lower index holds the same colour.
        table[a * 256 + a] = static_cast<uint8_t>(a);
        const uint8_t* pa = palette + 3 * a;
        for (unsigned b = a + 1; b < 256; ++b) {
            const uint8_t* pb = palette + 3 * b;
            const int tr = (pa[0] + pb[0]) / 2, tg = (pa[1] + pb[1]) / 2, tb = (pa[2] + pb[2]) / 2;
            // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first candidate
            // is always taken.
            int best = 0x40000;
            uint8_t choice = 0;
            for (const Candidate& c : sorted) {
                const int dr = tr - c.r;
                if (dr * dr < best) {
                    const int dg = tg - c.g, db = tb - c.b;
                    const int d = dr * dr + dg * dg + db * db;
                    choice = d < best ? c.index : choice;
                    best = std::min(best, d);
                } else if (c.r >= tr) {
                    // Reds only grow from here, so dr * dr cannot shrink again. Below tr the walk
                    // must go on, as later reds may be nearer.
                    break;
                }
            }
            table[a * 256 + b] = table[b * 256 + a] = choice;
        }
    }
}

}  // namespace movra::blit

// Where the red, green and blue bytes of entry i stand in a palette given in
// the layout of the MOVRA_PAL_* flags: entry i starts at i * length.
#pragma once

#include <cstdint>
#include <utility>

#include "movra/movraplw.h"

namespace movra::blit {

struct PaletteLayout {
    uint32_t red = 0, green = 1, blue = 2, length = 3;
};

inline PaletteLayout PaletteLayoutOf(uint32_t flags) {
    PaletteLayout l;
    if (flags & MOVRA_PAL_FOUR) {
        l.length = 4;
        if (flags & MOVRA_PAL_PAD_FIRST) l.red = 1, l.green = 2, l.blue = 3;
    }
    if (flags & MOVRA_PAL_BGR) std::swap(l.red, l.blue);
    if (flags & MOVRA_PAL_WORDS) l.red *= 2, l.green *= 2, l.blue *= 2, l.length *= 2;
    return l;
}

}  // namespace movra::blit

// 16-bit colour tables: palette index to 5-5-5 or 5-6-5 pixel value.
#include <cstdint>

#include "movra/movra.h"

extern "C" void BuildColorTable555(uint16_t* table, const uint8_t* palette) {
    for (int i = 0; i < 256; ++i) {
        const unsigned r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
        // Keeps the top five bits of each component, red highest: 255, 128, 8 become 31, 16, 1,
        // packed as 0x7E01.
        table[i] = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    }
}

extern "C" void BuildColorTable565(uint16_t* table, const uint8_t* palette) {
    for (int i = 0; i < 256; ++i) {
        const unsigned r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
        // Green keeps six bits here, so red moves up one place: 255, 128, 8 give 0xFC01.
        table[i] = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
}

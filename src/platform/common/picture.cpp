/*
 * Reads single pixels of a picture as 0xRRGGBB whatever its pixel format and row order, clips
 * rectangles to a picture and checks audio formats. The pixel reader checks no bounds, so callers
 * must keep x and y inside the picture, for instance by clipping first.
 */
#include "platform/common/picture.h"

#include <algorithm>

#include "platform/audio.h"

namespace movra::platform {

bool AudioFormat::Valid() const {
    return sampleRate > 0 && (bitsPerSample == 8 || bitsPerSample == 16) && (channels == 1 || channels == 2);
}

namespace {

// A full 31 becomes 255 and 16 becomes 132, so white stays white where a plain shift would stop at
// 248.
uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

}  // namespace

uint32_t PictureRgb(const Picture& picture, uint32_t x, uint32_t y) {
    const uint32_t row = picture.bottomUp ? picture.height - 1 - y : y;
    const uint8_t* line = picture.pixels + static_cast<size_t>(row) * picture.pitch;
    switch (picture.format) {
        case PixelFormat::Indexed8: {
            // Indices without a table read as black.
            if (!picture.colorTable) return 0;
            const uint8_t* entry = picture.colorTable + 4u * line[x];
            return (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
        }
        case PixelFormat::Rgb555: {
            const uint32_t v = line[2 * x] | (uint32_t{line[2 * x + 1]} << 8);
            return (Widen5((v >> 10) & 31) << 16) | (Widen5((v >> 5) & 31) << 8) | Widen5(v & 31);
        }
        case PixelFormat::Rgb565: {
            const uint32_t v = line[2 * x] | (uint32_t{line[2 * x + 1]} << 8);
            return (Widen5((v >> 11) & 31) << 16) | (Widen6((v >> 5) & 63) << 8) | Widen5(v & 31);
        }
    }
    return 0;
}

// On false the rectangle keeps its old value.
bool ClipToPicture(const Picture& picture, Rect& rect) {
    const Rect inside = rect.Clip(Rect::Sized(picture.width, picture.height));
    if (inside.Empty()) return false;
    rect = inside;
    return true;
}

}  // namespace movra::platform

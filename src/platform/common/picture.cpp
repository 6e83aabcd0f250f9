#include "platform/common/picture.h"

#include <algorithm>

#include "platform/audio.h"

namespace movra::platform {

bool AudioFormat::Valid() const {
    return sampleRate > 0 && (bitsPerSample == 8 || bitsPerSample == 16) && (channels == 1 || channels == 2);
}

namespace {

uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

}  // namespace

uint32_t PictureRgb(const Picture& picture, uint32_t x, uint32_t y) {
    const uint32_t row = picture.bottomUp ? picture.height - 1 - y : y;
    const uint8_t* line = picture.pixels + static_cast<size_t>(row) * picture.pitch;
    switch (picture.format) {
        case PixelFormat::Indexed8: {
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

bool ClipToPicture(const Picture& picture, Rect& rect) {
    const Rect inside = rect.Clip(Rect::Sized(picture.width, picture.height));
    if (inside.Empty()) return false;
    rect = inside;
    return true;
}

void DrawPictureRect(const Picture& picture, Rect rect, uint32_t* canvas, uint32_t canvasWidth,
                     uint32_t canvasHeight, uint32_t canvasPitch) {
    if (!picture.pixels || !canvas || !ClipToPicture(picture, rect)) return;
    const uint64_t w = picture.width, h = picture.height;
    // The canvas pixels whose nearest picture pixel lies inside the rectangle.
    const auto first = [](uint64_t p, uint64_t from, uint64_t to) { return (p * to + from - 1) / from; };
    const uint32_t dx0 = static_cast<uint32_t>(first(static_cast<uint64_t>(rect.x), w, canvasWidth));
    const uint32_t dx1 = static_cast<uint32_t>(first(static_cast<uint64_t>(rect.x) + rect.width, w, canvasWidth));
    const uint32_t dy0 = static_cast<uint32_t>(first(static_cast<uint64_t>(rect.y), h, canvasHeight));
    const uint32_t dy1 = static_cast<uint32_t>(first(static_cast<uint64_t>(rect.y) + rect.height, h, canvasHeight));
    for (uint32_t dy = dy0; dy < dy1 && dy < canvasHeight; ++dy) {
        const uint32_t sy = static_cast<uint32_t>(dy * h / canvasHeight);
        uint32_t* out = canvas + static_cast<size_t>(dy) * canvasPitch;
        for (uint32_t dx = dx0; dx < dx1 && dx < canvasWidth; ++dx)
            out[dx] = PictureRgb(picture, static_cast<uint32_t>(dx * w / canvasWidth), sy);
    }
}

void DrawPicture(const Picture& picture, const Rect* rects, uint32_t count, uint32_t* canvas,
                 uint32_t canvasWidth, uint32_t canvasHeight, uint32_t canvasPitch) {
    if (count == 0 || !rects) {
        const Rect whole{0, 0, static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height)};
        DrawPictureRect(picture, whole, canvas, canvasWidth, canvasHeight, canvasPitch);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        DrawPictureRect(picture, rects[i], canvas, canvasWidth, canvasHeight, canvasPitch);
}

}  // namespace movra::platform

// Turning pictures into 0xRRGGBB pixels, shared by the backends.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace movra::platform {

// The colour of pixel (x, y) of the picture as 0xRRGGBB; 5- and 6-bit
// components are widened by repeating their high bits.
uint32_t PictureRgb(const Picture& picture, uint32_t x, uint32_t y);

// Clips the rectangle to the picture; false when nothing is left.
bool ClipToPicture(const Picture& picture, Rect& rect);

// Writes the picture's rectangle, scaled from the picture size to
// canvasWidth x canvasHeight (nearest pixel), into a canvas of 0xRRGGBB
// values with canvasPitch pixels per row.
void DrawPictureRect(const Picture& picture, Rect rect, uint32_t* canvas, uint32_t canvasWidth,
                     uint32_t canvasHeight, uint32_t canvasPitch);

// Every rectangle of a Present call, or the whole picture when count is 0.
void DrawPicture(const Picture& picture, const Rect* rects, uint32_t count, uint32_t* canvas,
                 uint32_t canvasWidth, uint32_t canvasHeight, uint32_t canvasPitch);

}  // namespace movra::platform

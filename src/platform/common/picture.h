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

}  // namespace movra::platform

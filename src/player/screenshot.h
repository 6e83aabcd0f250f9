// Saving the picture as shown as a PNG file.
#pragma once

#include <cstdint>
#include <string>

#include "movra/movraplw.h"

namespace movra::player {

// The file name for a screenshot of frame (counted from 1) of the named file.
std::string ScreenshotName(const std::string& fileName, uint32_t frame);
// Writes the buffer's picture through its colour table; false with error set.
bool SaveScreenshot(const GraphicsBuffer& buffer, const std::string& path, std::string& error);

}  // namespace movra::player

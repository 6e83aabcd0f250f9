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
// Saves as name into the current folder, or, when that can't be written,
// into the desktop's pictures folder. path says where it went (or where it
// was tried last); false with error set.
bool SaveScreenshotWhereWritable(const GraphicsBuffer& buffer, const std::string& name, std::string& path,
                                 std::string& error);
// The pictures folder: $XDG_PICTURES_DIR, else the one user-dirs.dirs names
// (in $XDG_CONFIG_HOME or ~/.config), else ~/Pictures; "" without a home.
std::string PicturesFolder();

}  // namespace movra::player

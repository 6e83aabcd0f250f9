// The program's icon (the shapes of data/icons/movraplay.svg), drawn at any
// size: the desktop install ships it as PNG files, and the player's window
// carries it.
#pragma once

#include <cstdint>
#include <vector>

namespace movra::platform {

// size x size pixels of red, green, blue, alpha (not premultiplied), rows
// top first; empty for a size outside 16 to 1024.
std::vector<uint8_t> DrawAppIcon(int size);

}  // namespace movra::platform

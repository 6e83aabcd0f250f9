/*
 * Names a screenshot after the played file and frame, and writes the picture as an RGB PNG.
 * SaveScreenshot expands the buffer's 8-bit indices through its colour table into a temporary
 * top-down image, then hands that to libpng.
 */
#include "player/screenshot.h"

#include <cstdio>
#include <vector>

#include <png.h>

namespace movra::player {

std::string ScreenshotName(const std::string& fileName, uint32_t frame) {
    std::string base = fileName;
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
    // A dot in first place is kept, so a name such as ".clip" doesn't become empty.
    // "clips/intro.avi" at frame 7 gives "intro-frame00007.png".
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    if (base.empty() || base[0] == ':') base = "selfplay";
    char number[16];
    std::snprintf(number, sizeof number, "%05u", frame);
    return base + "-frame" + number + ".png";
}

bool SaveScreenshot(const GraphicsBuffer& b, const std::string& path, std::string& error) {
    if (!b.pixels || b.width == 0 || b.height == 0) {
        error = "no picture to save";
        return false;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(b.width) * b.height * 3);
    for (uint32_t y = 0; y < b.height; ++y) {
        // PNG rows run top to bottom; in a bottom-up buffer of height 200, output row 0 is read
        // from row 199.
        const uint32_t row = b.bottomUp ? b.height - 1 - y : y;
        const uint8_t* src = b.pixels + static_cast<size_t>(row) * b.pitch;
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * b.width * 3;
        for (uint32_t x = 0; x < b.width; ++x) {
            const uint8_t* entry = b.colorTable + src[x] * 4;  // blue, green, red, 0
            dst[3 * x] = entry[2];
            dst[3 * x + 1] = entry[1];
            dst[3 * x + 2] = entry[0];
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = b.width;
    image.height = b.height;
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng the rows are tightly packed, as rgb is.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    return true;
}

}  // namespace movra::player

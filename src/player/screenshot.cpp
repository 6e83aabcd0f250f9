/*
 * Turns the buffer's palette pixels into an RGB image and writes it with libpng.
 * SaveScreenshotWhereWritable tries the current folder and then the one PicturesFolder finds from
 * the environment, the user-dirs file or the home folder; SaveScreenshot does the conversion for
 * both tries. ScreenshotName builds the file name separately.
 */
#include "player/screenshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <png.h>

namespace movra::player {
namespace {

// An unset variable and an empty one give the same answer, so callers test only for empty.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: a quoted path,
// relative to the home folder or starting with $HOME.
std::string PicturesFromUserDirs(const std::string& file, const std::string& home) {
    // A file that can't be opened yields no lines, and so the empty answer at the end.
    std::ifstream in(file);
    const std::string key = "XDG_PICTURES_DIR=";
    for (std::string line; std::getline(in, line);) {
        // The key must start the line, so commented-out entries don't match. The first match
        // decides, even when its value is empty.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With home /home/user, $HOME/Shots becomes /home/user/Shots.
        if (value.compare(0, 5, "$HOME") == 0) return home + value.substr(5);
        if (!value.empty() && value[0] != '/') return home + "/" + value;
        return value;
    }
    return "";
}

}  // namespace

std::string PicturesFolder() {
    if (std::string dir = Environment("XDG_PICTURES_DIR"); !dir.empty()) return dir;
    const std::string home = Environment("HOME");
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = home + "/.config";
    if (!config.empty())
        if (std::string dir = PicturesFromUserDirs(config + "/user-dirs.dirs", home); !dir.empty()) return dir;
    return home.empty() ? "" : home + "/Pictures";
}

bool SaveScreenshotWhereWritable(const GraphicsBuffer& buffer, const std::string& name, std::string& path,
                                 std::string& error) {
    char cwd[4096];
    // If the current folder can't be told, the bare name is tried, which is still relative to it.
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    path = here.empty() ? name : here + "/" + name;
    if (SaveScreenshot(buffer, path, error)) return true;
    const std::string pictures = PicturesFolder();
    // The same folder is not tried twice; path and error then keep the first attempt's values.
    if (pictures.empty() || pictures == here) return false;
    path = pictures + "/" + name;
    // A success here leaves the first attempt's message in error, so go by the return value.
    return SaveScreenshot(buffer, path, error);
}

std::string ScreenshotName(const std::string& fileName, uint32_t frame) {
    std::string base = fileName;
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
    // A leading dot is part of the name, not an extension: clips/intro.mvr at frame 42 gives
    // intro-frame00042.png, while .mvr keeps its name.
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
    // At the size it is shown (stretched by /W /H), each pixel the nearest
    // picture pixel, as the window draws it.
    const uint32_t width = b.displayWidth ? b.displayWidth : b.width;
    const uint32_t height = b.displayHeight ? b.displayHeight : b.height;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        // The 64-bit product can't overflow, and the result stays below b.height: 200 rows shown
        // as 400 map row 399 to 199.
        const auto sy = static_cast<uint32_t>(uint64_t{y} * b.height / height);
        // A bottom-up buffer stores its top row last.
        const uint32_t row = b.bottomUp ? b.height - 1 - sy : sy;
        const uint8_t* src = b.pixels + static_cast<size_t>(row) * b.pitch;
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            const auto sx = static_cast<uint32_t>(uint64_t{x} * b.width / width);
            const uint8_t* entry = b.colorTable + src[sx] * 4;  // blue, green, red, 0
            dst[3 * x] = entry[2];
            dst[3 * x + 1] = entry[1];
            dst[3 * x + 2] = entry[0];
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // The stride of 0 tells libpng that the rows are packed without padding, as rgb is laid out.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        error = image.message;
        return false;
    }
    return true;
}

}  // namespace movra::player

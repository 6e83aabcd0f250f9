/*
 * Runs X command-line tools against a given display and turns an xwd dump into plain RGB pixels
 * that tests can compare. CaptureWindow gets the dump as RunX's output string, reads its
 * big-endian header with Be32, then uses the header's masks and Shift to unpack each pixel. No
 * state is kept between calls.
 */
#include "player_sdl/xvfb.h"

#include <unistd.h>

#include "link/process.h"

namespace movra::player_test {
namespace {

// The cast to uint8_t stops bytes above 127 from being sign-extended. The caller must ensure that
// at + 3 lies inside the string.
uint32_t Be32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
           uint32_t(uint8_t(b[at + 3]));
}

// Counts the zero bits below the mask, so 0xFF00 gives 8. The test for zero ends the loop on an
// empty mask.
int Shift(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

bool HaveTool(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// args must hold at least the tool's name, which is split off to form the path.
std::string RunX(const std::string& display, const std::vector<std::string>& args, int* status) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const link_test::Run run = link_test::RunProgram("/usr/bin/" + args[0], rest, {"DISPLAY=" + display});
    if (status) *status = run.status;
    return run.out;
}

bool CaptureWindow(const std::string& display, const std::string& window, WindowImage& image, std::string& error) {
    int status = -1;
    const std::string b = RunX(display, {"xwd", "-silent", "-id", window}, &status);
    if (status != 0 || b.size() < 100) {
        error = "xwd failed";
        return false;
    }
    const uint32_t headerSize = Be32(b, 0), width = Be32(b, 16), height = Be32(b, 20), byteOrder = Be32(b, 28);
    const uint32_t bpp = Be32(b, 44), bytesPerLine = Be32(b, 48);
    const uint32_t red = Be32(b, 56), green = Be32(b, 60), blue = Be32(b, 64), colors = Be32(b, 76);
    // The colour table, 12 bytes an entry, lies between header and pixels.
    const size_t data = size_t{headerSize} + size_t{colors} * 12;
    if (bpp != 32 || data + size_t{bytesPerLine} * height > b.size()) {
        error = "unexpected xwd layout";
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are stepped by bytesPerLine, because they may be padded beyond width * 4.
            const size_t at = data + size_t{y} * bytesPerLine + size_t{x} * 4;
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                const uint32_t byte = uint8_t(b[at + i]);
                // Order 0 puts the lowest byte first: 33 22 11 00 becomes 0x00112233.
                v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
            }
            const uint32_t r = (v & red) >> Shift(red), g = (v & green) >> Shift(green), bl = (v & blue) >> Shift(blue);
            image.pixels[size_t{y} * width + x] = (r << 16) | (g << 8) | bl;
        }
    }
    return true;
}

}  // namespace movra::player_test

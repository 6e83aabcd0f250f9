// The X tools that drive and photograph windows on a test's own Xvfb server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/xvfb.h"

namespace movra::player_test {

using movra::test::Xvfb;

// Runs a tool with DISPLAY set; its standard output.
std::string RunX(const std::string& display, const std::vector<std::string>& args, int* status = nullptr);
bool HaveTool(const std::string& name);

// A window photographed with xwd, as 0xRRGGBB values.
struct WindowImage {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
bool CaptureWindow(const std::string& display, const std::string& window, WindowImage& image, std::string& error);

}  // namespace movra::player_test

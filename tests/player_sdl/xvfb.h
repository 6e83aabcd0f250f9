// An Xvfb server of the test's own, and the X tools that drive and
// photograph windows on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace movra::player_test {

class Xvfb {
public:
    Xvfb();  // starts a server on a free display; Running() tells whether it came up
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool Running() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }
    const std::string& Problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::string display_, problem_;
};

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

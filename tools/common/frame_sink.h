// Where decoded frames go: one interface, so that the single decode loop
// serves checking, benchmarking and every export format.
#pragma once

#include <cstdint>
#include <string>

namespace movra::tools {

struct FrameView {
    uint64_t index;          // position in playback order, from 0
    uint32_t record;         // the record it came from (frame count: ring frame)
    const uint8_t* palette;  // 768 bytes, R G B per entry
    const uint8_t* pixels;   // width x height indices, rows top-down
    uint32_t width;
    uint32_t height;         // shown height
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // On false, error says what went wrong (without the input's name).
    virtual bool Frame(const FrameView& frame, std::string& error) = 0;
    virtual bool Finish(std::string& error) {
        (void)error;
        return true;
    }
};

}  // namespace movra::tools

// Writes the frames as a YUV4MPEG2 stream, the format video encoders read:
// BT.601 colours in limited range, 4:2:0 with JPEG siting (each chroma
// sample the mean of a 2 x 2 block) or 4:4:4, square pixels, progressive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/frame_sink.h"

namespace movra::tools {

// One palette colour in BT.601 limited range (Y 16-235, Cb and Cr 16-240).
struct Yuv {
    uint8_t y, cb, cr;
};
Yuv Bt601Limited(uint8_t r, uint8_t g, uint8_t b);
// The mean of four chroma values, rounded.
inline uint8_t Mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return static_cast<uint8_t>((a + b + c + d + 2) / 4);
}

class Y4mSink : public FrameSink {
public:
    // periodHundredths: the file's frame period (not 0); chroma444: C444.
    Y4mSink(std::string out, uint32_t periodHundredths, bool chroma444);
    ~Y4mSink() override;
    bool Open(std::string& error);
    bool Frame(const FrameView& frame, std::string& error) override;
    bool Finish(std::string& error) override;

    // The stream header line (without its newline).
    static std::string Header(uint32_t width, uint32_t height, uint32_t periodHundredths, bool chroma444);

private:
    bool Write(const void* data, size_t n, std::string& error);
    std::string out_;
    uint32_t period_;
    bool chroma444_;
    std::FILE* file_ = nullptr;
    bool headerDone_ = false;
    std::vector<uint8_t> planes_;
};

}  // namespace movra::tools

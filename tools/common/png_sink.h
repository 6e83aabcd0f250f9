// Writes every frame as an indexed PNG file DIR/frame_NNNNN.png.
#pragma once

#include <string>

#include "common/frame_sink.h"

namespace movra::tools {

class PngDirSink : public FrameSink {
public:
    explicit PngDirSink(std::string directory);
    // Creates the directory when it does not exist yet.
    bool Open(std::string& error);
    bool Frame(const FrameView& frame, std::string& error) override;

    static std::string FileName(uint64_t index);

private:
    std::string directory_;
};

// Writes one 8-bit indexed picture with a 256-entry palette.
bool WriteIndexedPng(const std::string& path, const uint8_t* palette, const uint8_t* pixels, uint32_t width,
                     uint32_t height, std::string& error);

}  // namespace movra::tools

// The decode loop: every frame in playback order into an all-zero 8-bit
// top-down buffer of width x shown height, none ever skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/frame_sink.h"
#include "movra/movra.h"

namespace movra::tools {

// Pictures larger than this are refused rather than allocated.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

struct OpenSettings {
    uint32_t options = MOVRA_OPT_NEVER_SKIP;  // never any track bit
    uint32_t extraBuffer = MOVRA_AUTO_BUFFER;
};

// Opens path for decoding. On failure returns null and sets error to why.
Movra* OpenForDecoding(const std::string& path, const OpenSettings& settings, std::string& error);

class FramePlayer {
public:
    // movra must be freshly opened (record 0 parsed); the player does not own it.
    explicit FramePlayer(Movra* movra);

    // False (with error) when the picture is too large to hold.
    bool Prepare(std::string& error);
    // Decodes and hands count frames to sink, advancing between them (and
    // after the last one when advanceAfterLast, so that a following call
    // continues the loop). Stops at the first sink or read failure.
    bool Play(uint64_t count, FrameSink& sink, bool advanceAfterLast, std::string& error);

    uint64_t FramesShown() const { return shown_; }
    const std::vector<uint8_t>& Picture() const { return picture_; }

private:
    Movra* movra_;
    std::vector<uint8_t> picture_;
    uint64_t shown_ = 0;
    bool prepared_ = false;
};

// Opens path and plays it loops times into sink (loops x frame count frames).
bool PlayFile(const std::string& path, const OpenSettings& settings, uint32_t loops, FrameSink& sink,
              std::string& error);

}  // namespace movra::tools

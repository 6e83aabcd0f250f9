// A part of a file decoded through MovraSeek: count frames from a start
// frame into a sink, and the sound of the tracks asked for from the start
// frame's time, as long as those frames show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/frame_sink.h"
#include "movra/movra.h"

namespace movra::tools {

struct RangeRequest {
    uint32_t start = 0;
    uint64_t count = UINT64_MAX;  // clipped to the end of the file
    std::vector<int> tracks;
};

struct RangeResult {
    uint64_t frames = 0;
    std::vector<uint8_t> pcm[MOVRA_MAX_TRACKS];
};

// sink may be null (sound only). False with error on failure.
bool PlayRange(const std::string& path, const RangeRequest& request, FrameSink* sink, RangeResult& result,
               std::string& error);

}  // namespace movra::tools

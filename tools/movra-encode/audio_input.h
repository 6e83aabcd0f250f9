// Sound files for the encoder's tracks: read with libsndfile, converted to
// the track's rate (libsamplerate), channels and sample size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/audio_coder.h"

namespace movra::tools {

// What the user asked for a track; 0 fields keep the source's value.
struct TrackRequest {
    int bits = 16;        // 8 or 16
    int channels = 0;     // 0: the source's (at most 2), 1 or 2
    uint32_t rate = 0;    // 0: the source's
    bool compressed = true;
};

// Parses "16,stereo,22050,raw" style lists; false with a message on error.
bool ParseTrackRequest(const std::string& list, TrackRequest& out, std::string& error);

// Reads a whole file as the track the request describes.
bool LoadTrack(const std::string& path, const TrackRequest& request, encode::TrackFormat& format,
               std::vector<uint8_t>& pcm, std::string& error);

}  // namespace movra::tools

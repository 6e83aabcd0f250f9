// Writes a track's decoded sound as a WAV file in the track's own format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/track_audio.h"

namespace movra::tools {

// pcm as ExtractTrackPcm gives it: 8-bit unsigned or 16-bit little-endian
// signed samples, stereo interleaved left then right.
bool WriteWav(const std::string& path, const TrackFormat& format, const std::vector<uint8_t>& pcm,
              std::string& error);

}  // namespace movra::tools

// The decoded sound of one track: its chunks of records 0 to frame count
// - 1 one after the other, as the decompressor or the raw copy give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "movra/movra.h"

namespace movra::tools {

// More decoded sound than this per track is refused rather than allocated.
constexpr uint64_t kMaxTrackBytes = uint64_t{1} << 30;

struct TrackFormat {
    bool present = false;
    bool compressed = false;
    bool sixteenBit = false;
    bool stereo = false;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;  // 0 when the track cannot be played
};

TrackFormat DescribeTrackFormat(uint32_t formatWord);

// Amount of sound one chunk decodes to, the chunk clipped to its record:
// for a compressed chunk its decompressed size, for a raw chunk its
// length - 4. Returns false for a chunk too short to hold its fields.
struct ChunkView {
    const uint8_t* data = nullptr;  // after the length (and the decompressed size)
    const uint8_t* end = nullptr;   // end of the chunk, within the record
    uint32_t decodedSize = 0;
};
bool ViewAudioChunk(const Movra* movra, int track, ChunkView& view);

// Appends the decoded sound of one chunk (see ViewAudioChunk) to out;
// what a compressed chunk does not decode to becomes silence. work is the
// decompressor's 8192-byte tree area.
void DecodeAudioChunk(const Movra* movra, int track, const ChunkView& view, uint8_t* work,
                      std::vector<uint8_t>& out);

// Opens path and collects the decoded sound of track (0..6).
bool ExtractTrackPcm(const std::string& path, int track, std::vector<uint8_t>& pcm, std::string& error);

}  // namespace movra::tools

// Audio chunks: raw PCM, or per-chunk delta coding with byte trees.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace movra::encode {

struct TrackFormat {
    bool compressed = true;
    bool sixteenBit = true;
    bool stereo = false;
    uint32_t sampleRate = 22050;

    uint32_t FrameBytes() const { return (sixteenBit ? 2u : 1u) * (stereo ? 2u : 1u); }
    uint32_t BytesPerSecond() const { return sampleRate * FrameBytes(); }
    // The header's audio format word.
    uint32_t FormatWord() const {
        return (compressed ? 0x80000000u : 0u) | 0x40000000u | (sixteenBit ? 0x20000000u : 0u) |
               (stereo ? 0x10000000u : 0u) | (sampleRate & 0xFFFFFFu);
    }
    uint8_t Silence() const { return sixteenBit ? 0 : 0x80; }
};

// A whole chunk, length field included. `pcm` is in the track's format
// (8-bit unsigned or 16-bit little-endian signed, left channel first) and
// a whole number of sample frames; for a raw track a multiple of 4 bytes.
std::vector<uint8_t> EncodeAudioChunk(const TrackFormat& format, std::span<const uint8_t> pcm);

}  // namespace movra::encode

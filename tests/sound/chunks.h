// Small hand-made audio chunks shared by the sound tests.
#pragma once

#include <cstdint>
#include <vector>

#include "support/audio_writer.h"

namespace sound_test {

constexpr uint32_t kStereo16At22050 = 0xF0005622u;  // compressed, present, 16-bit, stereo, 22050 Hz
constexpr uint32_t kRaw8At11025 = 0x40002B11u;      // raw, present, 8-bit mono, 11025 Hz

// A compressed chunk of n bytes whose trees are single leaves of value 0:
// every sample frame repeats the initial values (fields in stream order).
inline std::vector<uint8_t> ConstantChunk(bool stereo, bool sixteen, const std::vector<uint8_t>& initial,
                                          uint32_t n) {
    movra::test::AudioBitSink s;
    s.Bit(1);
    s.Bit(stereo);
    s.Bit(sixteen);
    for (uint32_t k = 0; k < (1u << ((stereo ? 1 : 0) + (sixteen ? 1 : 0))); ++k) {
        s.Bit(1);
        movra::test::ByteTreeShape::SingleLeaf(0).Write(s);
    }
    for (uint8_t v : initial) s.Field(v, 8);
    return movra::test::CompressedChunk(n, s.Finish());
}

// 16-bit stereo: left 39, right 564 in every frame.
inline std::vector<uint8_t> LeadChunk(uint32_t n) { return ConstantChunk(true, true, {0x02, 0x34, 0x00, 0x27}, n); }

}  // namespace sound_test

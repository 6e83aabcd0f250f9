// Compressed chunks of every form, straight through the decompressor that
// both the rings and movra-extract --pcm use, against the sound they were
// made from: chunk lengths from one sample frame to a second of sound, so
// that the lookup tables come in every width.
#include <gtest/gtest.h>

#include "decode/audio.h"
#include "support/audio_writer.h"

namespace {

TEST(DecompressForms, EveryFormDecodesToTheSoundItWasMadeFrom) {
    alignas(16) static uint8_t work[8192];
    for (int form = 0; form < 4; ++form) {
        const bool stereo = (form & 1) != 0, sixteen = (form & 2) != 0;
        for (uint32_t frames : {1u, 2u, 7u, 200u, 4410u, 22050u}) {
            SCOPED_TRACE("stereo " + std::to_string(stereo) + ", 16-bit " + std::to_string(sixteen) + ", " +
                         std::to_string(frames) + " frames");
            const std::vector<uint8_t> pcm = movra::test::TestTone(stereo, sixteen, frames, frames + 3);
            const std::vector<uint8_t> stream = movra::test::EncodeAudioStream(stereo, sixteen, pcm);
            std::vector<uint8_t> ring(pcm.size() + 64, 0xEE);
            const uint32_t written =
                movra::decode::DecompressAudio(stream.data(), stream.data() + stream.size(),
                                               static_cast<uint32_t>(pcm.size()), work, ring.data(),
                                               ring.data() + ring.size(), ring.data());
            ASSERT_EQ(written, pcm.size());
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ring.begin()));
        }
    }
}

}  // namespace

namespace {

// A byte tree that is a chain: internal node i has the leaf i + 1 as its
// 1-child and internal node i + 1 as its 0-child, down to the leaf 0 at
// depth 70. Its encoding starts with 70 one bits; the code of value v >= 1
// is v - 1 zeros and a one, that of 0 is 70 zeros.
constexpr int kChain = 70;

movra::test::ByteTreeShape Chain() {
    movra::test::ByteTreeShape t;
    for (int i = 0; i < kChain; ++i) t.nodes.push_back({false, 0, i + 1, kChain + 1 + i});
    t.nodes.push_back({true, 0, -1, -1});
    for (int i = 0; i < kChain; ++i) t.nodes.push_back({true, static_cast<uint8_t>(i + 1), -1, -1});
    return t;
}

void PutChainCode(movra::test::AudioBitSink& sink, uint8_t v) {
    const int zeros = v == 0 ? kChain : v - 1;
    for (int i = 0; i < zeros; ++i) sink.Bit(0);
    if (v != 0) sink.Bit(1);
}

TEST(DecompressForms, DeepChainTreesDecode) {
    alignas(16) static uint8_t work[8192];
    const uint8_t deltas[] = {1, 2, 70, 0, 5, 69, 3, 0, 1};
    // Mono: the chain alone. Stereo: a complete tree of depth d first, so
    // that the chain's 70 one bits start at different bit positions.
    for (int d = -1; d <= 6; ++d) {
        const bool stereo = d >= 0;
        SCOPED_TRACE(stereo ? "8-bit stereo, left tree depth " + std::to_string(d) : std::string("8-bit mono"));
        const movra::test::ByteTreeShape first = movra::test::ByteTreeShape::Complete(stereo ? d : 0);
        movra::test::AudioBitSink sink;
        sink.Bit(1);  // present
        sink.Bit(stereo ? 1 : 0);
        sink.Bit(0);  // 8-bit
        sink.Bit(1);  // presence bits are not examined
        (stereo ? first : Chain()).Write(sink);
        if (stereo) {
            sink.Bit(1);
            Chain().Write(sink);
        }
        uint32_t left = 100, right = 7;
        std::vector<uint8_t> expected;
        if (stereo) sink.Field(right, 8);
        sink.Field(left, 8);
        auto put = [&] {
            expected.push_back(static_cast<uint8_t>(left));
            if (stereo) expected.push_back(static_cast<uint8_t>(right));
        };
        put();
        for (uint8_t delta : deltas) {
            if (stereo) {
                const auto l = static_cast<uint8_t>(delta % (1u << d));
                first.Encode(sink, l);
                left = (left + l) & 0xFF;
                PutChainCode(sink, delta);
                right = (right + delta) & 0xFF;
            } else {
                PutChainCode(sink, delta);
                left = (left + delta) & 0xFF;
            }
            put();
        }
        const std::vector<uint8_t> stream = sink.Finish();
        std::vector<uint8_t> ring(expected.size(), 0xEE);
        const uint32_t written = movra::decode::DecompressAudio(
            stream.data(), stream.data() + stream.size(), static_cast<uint32_t>(expected.size()), work, ring.data(),
            ring.data() + ring.size(), ring.data());
        ASSERT_EQ(written, expected.size());
        EXPECT_TRUE(ring == expected);
    }
}

}  // namespace

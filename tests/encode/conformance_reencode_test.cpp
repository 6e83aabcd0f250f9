// The conformance clips' expected frames (and sound) written again by this
// writer must read back exactly.
#include <gtest/gtest.h>

#include <cstring>

#include "writer/movra_encode.h"
#include "reference_decoder.h"
#include "test_util.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::encode::TrackFormat;

class ConformanceReencode : public ::testing::TestWithParam<const char*> {};

TEST_P(ConformanceReencode, FramesAndSoundReadBackExactly) {
    std::string base = GetParam();
    const enctest::ConformanceFrames cf(base);
    const std::vector<uint8_t>& frames = cf.frames;
    const uint32_t count = cf.count, flags = cf.flags;
    const size_t entry = cf.entry;
    ASSERT_EQ(frames.size(), entry * count);

    const MovieSettings s = cf.Settings();
    MovieEncoder enc(s);

    // The track as the conformance file had it, when there is one.
    std::vector<uint8_t> pcm = enctest::ReadFile(enctest::DataPath(base + ".track0.pcm"));
    std::vector<uint8_t> mvr = enctest::ReadFile(enctest::DataPath(base + ".mvr"));
    uint32_t format = mvr[72] | mvr[73] << 8 | mvr[74] << 16 | uint32_t{mvr[75]} << 24;
    if (format & 0x40000000u) {
        TrackFormat tf;
        tf.compressed = format & 0x80000000u;
        tf.sixteenBit = format & 0x20000000u;
        tf.stereo = format & 0x10000000u;
        tf.sampleRate = format & 0xFFFFFFu;
        enc.AddTrack(tf, pcm);
    }

    std::vector<std::vector<uint8_t>> stored;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = frames.data() + entry * i;
        std::vector<uint8_t> pic = cf.Picture(i);
        stored.push_back(pic);
        enc.AddFrame(pic.data(), e);
    }
    std::vector<uint8_t> file = enc.Finish();
    RecordProperty("bytes", std::to_string(file.size()));
    RecordProperty("original_bytes", std::to_string(mvr.size()));
    EXPECT_EQ(enc.Report().roundedPaletteComponents, 0u);
    refdec::Decoded d;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, d, error)) << error;
    ASSERT_EQ(d.header.frameCount, count);
    EXPECT_EQ(d.header.flags, flags);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(d.pictures[i], stored[i]) << "frame " << i;
        ASSERT_EQ(0, std::memcmp(d.palettes[i].data(), frames.data() + entry * i, 768)) << "palette " << i;
    }
    if (format & 0x40000000u) {
        // The sound comes back in order, as far as the records carry it.
        ASSERT_FALSE(d.sound[0].empty());
        size_t n = std::min(d.sound[0].size(), pcm.size());
        if (s.ringFrame) {
            // A ring file's sound wraps after one pass of the loop: the
            // ring frame and frames 1.. carry that much.
            size_t loop = 0;
            for (uint32_t r = 1; r < d.records; ++r) loop += d.chunkBytes[0][r];
            n = std::min(n, loop);
        }
        EXPECT_EQ(0, std::memcmp(d.sound[0].data(), pcm.data(), n));
        EXPECT_EQ(d.chunkBytes[0][0], d.header.lead[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ConformanceReencode,
                         ::testing::Values("tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"));

}  // namespace

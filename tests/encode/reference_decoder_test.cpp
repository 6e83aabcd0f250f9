// The checking reader must itself reproduce the conformance outputs before
// it can vouch for the writer.
#include <gtest/gtest.h>

#include <cstring>

#include "reference_decoder.h"
#include "test_util.h"

namespace {

// The parameter is the base name shared by a movie and its expected outputs.
class ReferenceDecoderConformance : public ::testing::TestWithParam<const char*> {};

TEST_P(ReferenceDecoderConformance, ReproducesExpectedFramesAndSound) {
    std::string base = GetParam();
    std::vector<uint8_t> file = enctest::ReadFile(enctest::DataPath(base + ".mvr"));
    std::vector<uint8_t> frames = enctest::ReadFile(enctest::DataPath(base + ".frames"));
    ASSERT_FALSE(file.empty());
    refdec::Decoded d;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, d, error)) << error;
    const auto& h = d.header;
    // Both modes show twice the stored height. Doubled repeats each stored row; interlaced puts
    // stored rows on even lines, and the odd lines are not compared.
    bool interlaced = (h.flags & 6u) == 2u, doubled = (h.flags & 6u) == 4u;
    uint32_t shownHeight = (interlaced || doubled) ? 2 * h.height : h.height;
    // Each expected frame is a palette followed by the picture as shown: 96x32 stored and doubled
    // takes 768 + 96 x 64 = 6912 bytes. The size check below keeps the comparisons inside the
    // file.
    size_t entry = 768 + size_t{h.width} * shownHeight;
    ASSERT_EQ(frames.size(), entry * h.frameCount);
    for (uint32_t i = 0; i < h.frameCount; ++i) {
        const uint8_t* e = frames.data() + entry * i;
        ASSERT_EQ(0, std::memcmp(e, d.palettes[i].data(), 768)) << "palette of frame " << i;
        for (uint32_t y = 0; y < h.height; ++y) {
            const uint8_t* row = d.pictures[i].data() + size_t{y} * h.width;
            uint32_t shown = (interlaced || doubled) ? 2 * y : y;
            ASSERT_EQ(0, std::memcmp(e + 768 + size_t{shown} * h.width, row, h.width)) << "frame " << i << " row " << y;
            if (doubled) {
                ASSERT_EQ(0, std::memcmp(e + 768 + size_t{shown + 1} * h.width, row, h.width));
            }
        }
    }
    for (int n = 0; n < 7; ++n) {
        // Only tracks with this format bit set have an expected PCM file. d.sound leaves out the
        // ring record, just as the frame loop does.
        if (!(h.audioFormat[n] & 0x40000000u)) continue;
        std::vector<uint8_t> pcm = enctest::ReadFile(enctest::DataPath(base + ".track" + std::to_string(n) + ".pcm"));
        EXPECT_EQ(pcm, d.sound[n]) << "track " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReferenceDecoderConformance,
                         ::testing::Values("tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"));

}  // namespace

// Damaged files: whatever the bytes, opening and playing never reads or
// writes outside a buffer, never hangs and never crashes (run it under the
// sanitizers). Deterministic: fixed seeds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "stream_support.h"

namespace movra::test {
namespace {

std::string Data(const std::string& file) { return std::string(MOVRA_TEST_DATA) + "/conformance/" + file; }

// Opens and plays up to 2 x frame count frames (at most 40) with an 8-bit
// output when the picture is small enough to allocate here.
void PlayDamaged(const Bytes& bytes, uint32_t options, uint32_t extraBuffer) {
    TempFile file(bytes);
    Movra* m = MovraOpen(file.path().c_str(), options, extraBuffer);
    if (m == nullptr) return;
    std::vector<uint8_t> pixels;
    const uint64_t area = uint64_t{m->header.width} * m->header.height;
    if (area != 0 && area <= (1u << 20)) {
        pixels.assign(area, 0);
        MovraSetOutputBuffer(m, 0, 0, m->header.width, m->header.height, pixels.data(), 0);
    }
    const uint64_t frames = std::min<uint64_t>(uint64_t{m->header.frameCount} * 2, 40);
    for (uint64_t f = 0; f < frames; ++f) {
        MovraFrameDecode(m);
        while (MovraNextChangedRect(m, 0) != 0) {
        }
        MovraAdvance(m);
        MovraFramePending(m);
    }
    MovraStatistics s{};
    MovraGetStatistics(m, &s);
    MovraClose(m);
}

class Damaged : public ::testing::TestWithParam<const char*> {};

TEST_P(Damaged, FlippedBytesAndCutFiles) {
    const Bytes original = ReadWholeFile(Data(GetParam()));
    ASSERT_FALSE(original.empty());
    std::minstd_rand random(12345);
    for (int round = 0; round < 150; ++round) {
        Bytes bytes = original;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header and tables, sometimes anywhere.
            const size_t limit = random() % 3 == 0 ? bytes.size() : std::min<size_t>(bytes.size(), 400);
            bytes[random() % limit] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        const uint32_t options = (random() % 2 == 0 ? MOVRA_OPT_TRACK0 : 0) |
                                 (random() % 3 == 0 ? MOVRA_OPT_PRELOAD : 0);
        PlayDamaged(bytes, options, random() % 2 == 0 ? 0 : MOVRA_AUTO_BUFFER);
    }
}

INSTANTIATE_TEST_SUITE_P(ConformanceFiles, Damaged,
                         ::testing::Values("tiny_8x8.mvr", "ring_raw8.mvr", "doubled_96x64.mvr",
                                           "anim_160x120.mvr"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace movra::test

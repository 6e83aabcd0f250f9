// The conformance files played through the stream layer into an 8-bit
// buffer, once and looped, streamed and preloaded: palettes and pictures
// must match the expected outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream_support.h"

namespace movra::test {
namespace {

// Opens each file, attaches an 8-bit output buffer, and compares every frame's palette and picture
// byte for byte with a recorded output. One parameterised test body serves all cases, which differ
// in file, buffer request and whether a second pass is played. The per-frame order is fixed:
// compare the palette, decode, compare the picture, advance.
struct PlayCase {
    const char* name;
    uint32_t extraBuffer;
    bool loop;
};

std::string Data(const std::string& file) { return std::string(MOVRA_TEST_DATA) + "/conformance/" + file; }

class ConformancePlay : public ::testing::TestWithParam<PlayCase> {};

TEST_P(ConformancePlay, MatchesTheExpectedFrames) {
    const PlayCase& c = GetParam();
    const Bytes expected = ReadWholeFile(Data(std::string(c.name) + (c.loop ? ".loop2.frames" : ".frames")));
    ASSERT_FALSE(expected.empty());
    Movra* m = MovraOpen(Data(std::string(c.name) + ".mvr").c_str(), 0, c.extraBuffer);
    ASSERT_NE(m, nullptr);
    const uint32_t width = m->header.width;
    const uint32_t shown = m->header.height;
    // One expected entry is a 768-byte palette followed by one byte per pixel, so an 8x8 file uses
    // 768 + 64 = 832 bytes per frame.
    const size_t entry = 768 + size_t{width} * shown;
    // Looping needs no open option: the test simply keeps advancing past the last frame, and the
    // expected file holds twice as many entries.
    const uint32_t frames = m->header.frameCount * (c.loop ? 2 : 1);
    // Must hold before the loop, because the comparisons index into the expected data without
    // further bounds checks.
    ASSERT_EQ(expected.size(), entry * frames);
    std::vector<uint8_t> pixels(size_t{width} * shown, 0);
    MovraSetOutputBuffer(m, 0, 0, width, shown, pixels.data(), 0);
    ASSERT_NE(m->output, nullptr);
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* want = expected.data() + f * entry;
        // A frame's palette is in place as soon as the frame becomes current, through open or
        // advance, so it is checked before decoding.
        ASSERT_EQ(std::memcmp(m->palette, want, 768), 0) << "palette of frame " << f;
        MovraFrameDecode(m);
        ASSERT_EQ(std::memcmp(pixels.data(), want + 768, pixels.size()), 0) << "picture of frame " << f;
        MovraAdvance(m);
    }
    EXPECT_EQ(m->readFailed, 0u);
    MovraClose(m);
}

const PlayCase kCases[] = {
    {"tiny_8x8", MOVRA_AUTO_BUFFER, false},      {"tiny_8x8", MOVRA_AUTO_BUFFER, true},
    {"anim_160x120", 0, false},                  {"anim_160x120", 0, true},
    {"anim_160x120", MOVRA_AUTO_BUFFER, true},   {"ring_raw8", 0, true},
    {"ring_raw8", 1u << 20, true},               {"doubled_96x64", 0, false},
    {"doubled_96x64", MOVRA_AUTO_BUFFER, true},
};

INSTANTIATE_TEST_SUITE_P(Files, ConformancePlay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlayCase>& p) {
                             // gtest requires unique names made of letters, digits and
                             // underscores. The last part names the buffer request, not the
                             // outcome: a small file can be preloaded even with a request of 0.
                             return std::string(p.param.name) + (p.param.loop ? "_loop" : "_once") + "_" +
                                    (p.param.extraBuffer == 0              ? "ring8192"
                                     : p.param.extraBuffer == MOVRA_AUTO_BUFFER ? "auto"
                                                                                 : "preload");
                         });

}  // namespace
}  // namespace movra::test

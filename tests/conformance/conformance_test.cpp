// Every conformance file decodes to its expected frames, looped frames and
// sound, byte for byte, whichever way the file is buffered.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/frame_player.h"
#include "common/frame_sinks.h"
#include "common/track_audio.h"

namespace {

using namespace movra::tools;

const std::string kDir = std::string(MOVRA_TEST_DATA) + "/conformance/";

// An entry of the expected file takes 768 palette bytes plus width times shownHeight picture
// bytes, so one frame of tiny_8x8 is 768 + 64 = 832 bytes.
struct Case {
    // Base name shared by the .mvr, .frames, .loop2.frames and .track0.pcm files. It also becomes
    // part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    uint32_t width;
    // Rows of the expected picture after any doubling: 128 for the 64 coded rows of doubled_96x64.
    uint32_t shownHeight;
    uint32_t frames;
    bool hasTrack0;
};

const Case kCases[] = {
    {"tiny_8x8", 8, 8, 3, false},
    {"anim_160x120", 160, 120, 20, true},
    {"ring_raw8", 128, 96, 10, true},  // frame count without the ring frame
    {"doubled_96x64", 96, 128, 8, true},
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which the frames test reports through
    // its size check.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Says where two frames files first differ: frame, palette or picture, offset.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, size_t entry) {
    // Only the common length can be compared. If it holds no difference, the sizes are reported
    // instead.
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (got[i] == want[i]) continue;
        // With entry 832, byte 1600 lies in frame 1 at offset 768, so it is named picture byte 0.
        const size_t frame = i / entry;
        const size_t offset = i % entry;
        char text[160];
        std::snprintf(text, sizeof text, "frame %zu, %s byte %zu: got %u, want %u", frame,
                      offset < 768 ? "palette" : "picture", offset < 768 ? offset : offset - 768, got[i], want[i]);
        return text;
    }
    return "sizes differ: got " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
}

struct Buffering {
    const char* label;
    uint32_t options;
    uint32_t extraBuffer;
};

// Automatic (streamed for the larger files), the smallest ring (every
// record crosses the ring edge), and everything preloaded.
const Buffering kBufferings[] = {
    {"auto", MOVRA_OPT_NEVER_SKIP, MOVRA_AUTO_BUFFER},
    {"ring8192", MOVRA_OPT_NEVER_SKIP, 0},
    {"preload", MOVRA_OPT_NEVER_SKIP | MOVRA_OPT_PRELOAD, MOVRA_AUTO_BUFFER},
};

class Conformance : public testing::TestWithParam<std::tuple<Case, Buffering>> {};

TEST_P(Conformance, FramesAndLoopMatchExpectedOutput) {
    const auto& [c, buffering] = GetParam();
    const size_t entry = 768 + size_t{c.width} * c.shownHeight;
    const OpenSettings settings{buffering.options, buffering.extraBuffer};
    // The .loop2 file holds both passes one after the other, so its expected size grows with
    // loops: 832 * 3 * 2 = 4992 bytes for tiny_8x8.
    for (uint32_t loops : {1u, 2u}) {
        SCOPED_TRACE("loops " + std::to_string(loops));
        const std::string expectedPath = kDir + c.name + (loops == 1 ? ".frames" : ".loop2.frames");
        const std::vector<uint8_t> want = ReadFile(expectedPath);
        // Checked before playing, so that a missing or cut-off expected file shows up as such,
        // with its path, and not as a decoding difference.
        ASSERT_EQ(want.size(), entry * c.frames * loops) << expectedPath;
        MemoryFramesSink sink;
        std::string error;
        ASSERT_TRUE(PlayFile(kDir + c.name + ".mvr", settings, loops, sink, error)) << error;
        // The plain comparison keeps the message to the first differing position instead of a dump
        // of vector contents. FirstDifference runs only when the check fails.
        EXPECT_TRUE(sink.bytes == want) << FirstDifference(sink.bytes, want, entry);
    }
}

TEST_P(Conformance, PlayingOnFromWhereALoopEndedRepeatsTheSecondPass) {
    // Three passes: the third must equal the second, since both start from
    // the state the previous pass left (ring frame or cleared palette).
    const auto& [c, buffering] = GetParam();
    const size_t entry = 768 + size_t{c.width} * c.shownHeight;
    std::string error;
    Movra* movra = OpenForDecoding(kDir + c.name + ".mvr", OpenSettings{buffering.options, buffering.extraBuffer},
                                   error);
    ASSERT_NE(movra, nullptr) << error;
    FramePlayer player(movra);
    // Each pass gets its own sink, since a single one would leave the passes joined together. The
    // first pass is kept out of the comparison because it starts from the freshly opened state.
    MemoryFramesSink first, second, third;
    // The flag is true for the two passes that another one follows and false for the last.
    ASSERT_TRUE(player.Play(c.frames, first, true, error)) << error;
    ASSERT_TRUE(player.Play(c.frames, second, true, error)) << error;
    ASSERT_TRUE(player.Play(c.frames, third, false, error)) << error;
    MovraClose(movra);
    EXPECT_TRUE(third.bytes == second.bytes) << FirstDifference(third.bytes, second.bytes, entry);
}

// Four files times three bufferings give twelve runs of each test, with names such as
// anim_160x120_ring8192.
INSTANTIATE_TEST_SUITE_P(Files, Conformance, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kBufferings)),
                         [](const testing::TestParamInfo<Conformance::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).label;
                         });

// Varies by file alone, because ExtractTrackPcm takes no buffering settings.
class ConformanceSound : public testing::TestWithParam<Case> {};

TEST_P(ConformanceSound, Track0MatchesExpectedPcm) {
    const Case& c = GetParam();
    std::vector<uint8_t> pcm;
    std::string error;
    const bool ok = ExtractTrackPcm(kDir + c.name + ".mvr", 0, pcm, error);
    if (!c.hasTrack0) {
        EXPECT_FALSE(ok);
        // The exact text matters: a file that failed to open would also return false, but must not
        // pass as an absent track.
        EXPECT_EQ(error, "track 0 is not present");
        return;
    }
    ASSERT_TRUE(ok) << error;
    const std::vector<uint8_t> want = ReadFile(kDir + c.name + ".track0.pcm");
    // The loop below indexes want by the length of pcm, so the sizes must agree before it starts.
    ASSERT_EQ(pcm.size(), want.size());
    size_t firstDiff = 0;
    while (firstDiff < pcm.size() && pcm[firstDiff] == want[firstDiff]) ++firstDiff;
    // firstDiff reaches the full size only when no byte differs; otherwise it is the offset to
    // look at.
    EXPECT_EQ(firstDiff, pcm.size()) << "first difference at byte " << firstDiff;
}

TEST_P(ConformanceSound, AbsentTracksAreRefused) {
    std::vector<uint8_t> pcm;
    std::string error;
    // Number 6 is absent from each listed file, including those that have track 0. A refusal must
    // also leave pcm empty.
    EXPECT_FALSE(ExtractTrackPcm(kDir + GetParam().name + ".mvr", 6, pcm, error));
    EXPECT_EQ(error, "track 6 is not present");
    EXPECT_TRUE(pcm.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, ConformanceSound, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace

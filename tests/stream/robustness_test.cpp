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

// Caps on what a header can make the decoder allocate: each is refused or
// bounded before anything is allocated.
Bytes TinyWithHeaderWord(size_t offset, uint32_t value) {
    Bytes bytes = ReadWholeFile(Data("tiny_8x8.mvr"));
    PutU32(bytes, offset, value);
    return bytes;
}

TEST(Caps, TracksAtRatesNoDevicePlaysAreRefused) {
    // Seven 16-bit stereo tracks: only the two at rates inside 1000..192000 open.
    Bytes bytes = ReadWholeFile(Data("tiny_8x8.mvr"));
    ASSERT_EQ(bytes.size(), 244u);
    const uint32_t rates[7] = {0xFFFFFF, 999, 1000, 192000, 192001, 0xFFFFFF, 500000};
    for (int t = 0; t < 7; ++t)
        PutU32(bytes, 72 + 4 * t, MVR_AUDIO_PRESENT | MVR_AUDIO_16BIT | MVR_AUDIO_STEREO | rates[t]);
    TempFile file(bytes);
    ::testing::internal::CaptureStderr();
    Movra* m = MovraOpen(file.path().c_str(), MOVRA_OPT_ALL_TRACKS, MOVRA_AUTO_BUFFER);
    const std::string out = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->options & MOVRA_OPT_ALL_TRACKS, MOVRA_OPT_TRACK(2) | MOVRA_OPT_TRACK(3));
    EXPECT_EQ(m->masterTrack, 2);
    for (uint32_t rate : {999u, 192001u, 0xFFFFFFu, 500000u})
        EXPECT_NE(out.find("Movra track sample rate out of range: " + std::to_string(rate) + "\n"),
                  std::string::npos)
            << out;
    // One second of 192 kHz 16-bit stereo and a little more: no 64 MB rings.
    EXPECT_LT(m->memPeak, 2u << 20);
    std::vector<uint8_t> pixels(64, 0);
    MovraSetOutputBuffer(m, 0, 0, 8, 8, pixels.data(), 0);
    for (int f = 0; f < 3; ++f) {
        MovraFrameDecode(m);
        MovraAdvance(m);
    }
    EXPECT_EQ(m->readFailed, 0u);
    MovraClose(m);

    // The file: every track at 0xFFFFFF plays as a file without sound.
    for (int t = 0; t < 7; ++t) PutU32(bytes, 72 + 4 * t, 0xF0FFFFFFu);
    TempFile silent(bytes);
    m = MovraOpen(silent.path().c_str(), MOVRA_OPT_ALL_TRACKS, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->options & MOVRA_OPT_ALL_TRACKS, 0u);
    EXPECT_EQ(m->masterTrack, -1);
    EXPECT_LT(m->memPeak, 256u << 10);
    MovraClose(m);
}

TEST(Caps, ZeroWidthOrHeightIsRefusedAtOpen) {
    for (size_t offset : {size_t{4}, size_t{8}}) {
        TempFile file(TinyWithHeaderWord(offset, 0));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER), nullptr);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("Movra picture size out of range\n"),
                  std::string::npos);
    }
}

TEST(Caps, ReadAheadRingIsNoLargerThanTheFilesRecords) {
    // 2000 records of 64 bytes whose size table claims 8 KB each (16 MB in
    // all) at 1 ms a frame: a second's worth would make a 4 MB ring.
    FileSpec spec = PatternFile(2000, 64);
    spec.framePeriod = 1;
    spec.sizeTable = std::vector<uint32_t>(2000, 8192);
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    EXPECT_LE(m->ringCapacity, 131072u);  // the 128000 bytes of records, rounded up
    EXPECT_LT(m->memPeak, 1u << 20);
    for (int f = 0; f < 40; ++f) {
        MovraFrameDecode(m);
        MovraAdvance(m);
    }
    MovraClose(m);

    // An honest file is buffered as before: the cap never binds.
    TempFile honest(BuildFile(PatternFile(2000, 64)));
    m = MovraOpen(honest.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ringCapacity, 12288u);  // the automatic minimum
    MovraClose(m);
}

}  // namespace
}  // namespace movra::test

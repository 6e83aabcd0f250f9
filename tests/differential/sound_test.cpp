// Sound of several tracks of different formats, taken out the way
// movra-extract --pcm does, against the reference reader and against the
// sound the file was made from.
#include <gtest/gtest.h>

#include "common/track_audio.h"
#include "movra_encode.h"
#include "play_util.h"
#include "reference_decoder.h"
#include "support/audio_writer.h"
#include "support/file_builder.h"

namespace movra::diff {
namespace {

struct SoundCase {
    const char* name;
    int32_t periodField;
    bool ring;
    uint32_t frames;
    std::vector<encode::TrackFormat> tracks;  // compressed, 16-bit, stereo, rate
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class WriterSoundTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(WriterSoundTest, EveryTrackDecodesAsTheReferenceReaderHearsIt) {
    const SoundCase& c = GetParam();
    encode::MovieSettings s;
    s.width = 8;
    s.height = 8;
    s.periodField = c.periodField;
    s.ringFrame = c.ring;
    s.leadMs = 200;
    encode::MovieEncoder enc(s);
    for (size_t n = 0; n < c.tracks.size(); ++n) {
        const encode::TrackFormat& f = c.tracks[n];
        enc.AddTrack(f, test::TestTone(f.stereo, f.sixteenBit, f.sampleRate / 2, static_cast<uint32_t>(n + 1)));
    }
    Palette pal{};
    for (uint32_t k = 0; k < c.frames; ++k) {
        Bytes picture(64);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 3 + k);
        enc.AddFrame(picture.data(), pal.data());
    }
    const Bytes file = enc.Finish();
    refdec::Decoded ref;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, ref, error)) << error;
    TempMovie movie(file);
    // Highest track first: the lowest is not what makes a track play.
    for (int k = static_cast<int>(c.tracks.size()) - 1; k >= 0; --k) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(tools::ExtractTrackPcm(movie.path(), k, pcm, error)) << "track " << k << ": " << error;
        EXPECT_TRUE(pcm == ref.sound[static_cast<size_t>(k)])
            << "track " << k << ": " << pcm.size() << " bytes, reference " << ref.sound[static_cast<size_t>(k)].size();
        if (c.ring) {
            EXPECT_GT(ref.allSound[static_cast<size_t>(k)].size(), pcm.size()) << "track " << k;
        }
    }
}

using F = encode::TrackFormat;
const SoundCase kSoundCases[] = {
    {"mixed_formats", -6666, false, 6,
     {F{false, false, false, 11025}, F{true, true, true, 22050}, F{true, false, true, 8000}, F{false, true, false, 16000},
      F{true, false, false, 8000}, F{true, true, false, 11025}, F{false, true, true, 8000}}},
    // Under a byte of sound per frame: most compressed chunks decode to 0 bytes.
    {"empty_chunks", -10, false, 9, {F{true, false, false, 8000}, F{true, true, true, 4000}}},
    {"ring_frame", 80, true, 5, {F{true, true, true, 22050}, F{false, false, false, 11025}}},
    {"period_zero", 0, false, 4, {F{true, true, false, 8000}, F{false, false, true, 8000}}},
    {"period_positive", 50, false, 4, {F{true, false, true, 11025}}},
};

INSTANTIATE_TEST_SUITE_P(Writer, WriterSoundTest, ::testing::ValuesIn(kSoundCases),
                         [](const ::testing::TestParamInfo<SoundCase>& p) { return std::string(p.param.name); });

// A hand-laid file whose records carry sound for only some of the tracks.
TEST(HandSound, RecordsWithoutChunksForSomeTracksAddNothingToThem) {
    constexpr uint32_t kRaw8 = MVR_AUDIO_PRESENT | 11025;
    constexpr uint32_t kPacked16Stereo = MVR_AUDIO_COMPRESSED | MVR_AUDIO_PRESENT | MVR_AUDIO_16BIT | MVR_AUDIO_STEREO | 8000;
    constexpr uint32_t kPacked8Stereo = MVR_AUDIO_COMPRESSED | MVR_AUDIO_PRESENT | MVR_AUDIO_STEREO | 8000;
    test::FileSpec spec;
    spec.treeBlock = test::SingleDescriptorTreeBlock((5u << 8) | 0xFF);  // solid runs of 2048, colour 5
    spec.treeSizes = {12, 12, 12, 16};
    spec.audioFormat = {kRaw8, kPacked16Stereo, 0, kPacked8Stereo, 0, 0, 0};
    spec.leadSize = {400, 800, 0, 400, 0, 0, 0};
    // Which tracks each record carries (0, 1, 3): rows are records.
    const bool carries[5][3] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, false},
                                {true, true, true}};
    std::array<Bytes, 7> expected;
    for (uint32_t r = 0; r < 5; ++r) {
        std::array<Bytes, 7> audio;
        if (carries[r][0]) {
            const Bytes pcm = test::TestTone(false, false, 40 + 4 * r, r + 1);
            audio[0] = test::RawChunk(pcm);
            expected[0].insert(expected[0].end(), pcm.begin(), pcm.end());
        }
        if (carries[r][1]) {
            // Record 2's chunk decodes to nothing but still brings its trees.
            const Bytes pcm = r == 2 ? Bytes{} : test::TestTone(true, true, 30 + r, r + 7);
            audio[1] = test::CompressedChunk(true, true, pcm);
            expected[1].insert(expected[1].end(), pcm.begin(), pcm.end());
        }
        if (carries[r][2]) {
            const Bytes pcm = test::TestTone(true, false, 25 + 3 * r, r + 3);
            audio[3] = test::CompressedChunk(true, false, pcm);
            expected[3].insert(expected[3].end(), pcm.begin(), pcm.end());
        }
        const Bytes palette = r == 0 ? test::PaletteSetEntry(5, 63, 0, 0) : Bytes{};
        spec.records.push_back(test::MakeRecord(palette, audio, Bytes(4, 0)));
    }
    const Bytes file = test::BuildFile(spec);
    refdec::Decoded ref;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, ref, error)) << error;
    TempMovie movie(file);
    for (int k : {3, 1, 0}) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(tools::ExtractTrackPcm(movie.path(), k, pcm, error)) << error;
        EXPECT_TRUE(pcm == expected[static_cast<size_t>(k)]) << "track " << k;
        EXPECT_TRUE(pcm == ref.sound[static_cast<size_t>(k)]) << "track " << k;
    }
}

}  // namespace
}  // namespace movra::diff

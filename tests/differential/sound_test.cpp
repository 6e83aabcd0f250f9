// Sound of several tracks of different formats, taken out the way
// movra-extract --pcm does, against the reference reader and against the
// sound the file was made from.
#include <gtest/gtest.h>

#include <map>

#include "common/track_audio.h"
#include "writer/movra_encode.h"
#include "play_util.h"
#include "reference_decoder.h"
#include "support/audio_writer.h"
#include "support/bitstream_writer.h"
#include "sound/track_sync.h"

namespace movra::diff {
namespace {

// Checks sound by two routes that both start from a file the test makes itself. The parameterised
// tests encode a movie for each SoundCase and hold the reference reader's output against either
// the PCM taken out track by track or the bytes that reach the sound rings during two passes. For
// the ring route, Drain stands in as the sound driver: it must be installed before the movie is
// opened, gathers bytes in static storage through the library's callbacks, and gives its results
// once the movie is closed. The last test builds records byte by byte, so that a record can carry
// chunks for some tracks and not for others.
struct SoundCase {
    const char* name;
    int32_t periodField;
    bool ring;
    uint32_t frames;
    std::vector<encode::TrackFormat> tracks;  // compressed, 16-bit, stereo, rate
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SoundCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

// An 8 x 8 film with the case's timing and 200 ms of sound ahead.
encode::MovieSettings SettingsFor(const SoundCase& c) {
    encode::MovieSettings s;
    // The tests pass 64-byte pictures to AddFrame, which is 8 x 8, so a new size here needs new
    // buffers there.
    s.width = 8;
    s.height = 8;
    s.periodField = c.periodField;
    s.ringFrame = c.ring;
    s.leadMs = 200;
    return s;
}

// Each of the case's tracks, half a second of a tone of its own.
void AddTracks(encode::MovieEncoder& enc, const SoundCase& c) {
    for (size_t n = 0; n < c.tracks.size(); ++n) {
        const encode::TrackFormat& f = c.tracks[n];
        // The last argument differs per track (n + 1), so a mix-up between two tracks of the same
        // format would still show.
        enc.AddTrack(f, test::TestTone(f.stereo, f.sixteenBit, f.sampleRate / 2, static_cast<uint32_t>(n + 1)));
    }
}

class WriterSoundTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(WriterSoundTest, EveryTrackDecodesAsTheReferenceReaderHearsIt) {
    const SoundCase& c = GetParam();
    encode::MovieEncoder enc(SettingsFor(c));
    AddTracks(enc, c);
    Palette pal{};
    // The frames are added after the tracks, and the sound for all of them is supplied up front
    // rather than with each frame.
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
        // The extracted PCM leaves out the ring frame's sound, while allSound includes it, so
        // allSound must be strictly longer when there is a ring frame.
        if (c.ring) {
            EXPECT_GT(ref.allSound[static_cast<size_t>(k)].size(), pcm.size()) << "track " << k;
        }
    }
}

using F = encode::TrackFormat;
// The fields of F are compressed, 16-bit, stereo and rate, in that order. A case needs at least
// one track and at most seven: the ring test computes trackCount - 1 unsigned and indexes arrays
// of 7. The first case fills all seven.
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

// Every case runs through both TEST_P bodies. The names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Writer, WriterSoundTest, ::testing::ValuesIn(kSoundCases),
                         [](const ::testing::TestParamInfo<SoundCase>& p) { return std::string(p.param.name); });

// Lists up to 8 bytes before position at and 8 from it on. For at = 3 that is bytes 0 to 10; the
// clamp keeps at - 8 from wrapping below zero. When one side is a prefix of the other, its line
// simply ends early.
std::string DumpAround(const Bytes& a, const Bytes& b, size_t at) {
    std::string out = "\n heard:";
    const size_t from = at > 8 ? at - 8 : 0;
    for (size_t i = from; i < at + 8 && i < a.size(); ++i) out += " " + std::to_string(a[i]);
    out += "\n wanted:";
    for (size_t i = from; i < at + 8 && i < b.size(); ++i) out += " " + std::to_string(b[i]);
    return out;
}

// A sound driver that plays everything at once: each service takes all
// the bytes available in every open ring and keeps them, per track.
struct Drain {
    // The driver callbacks are plain function pointers without a context argument, so their state
    // lives in function-local statics shared by all cases. An entry here means the track is open,
    // and Service visits exactly these entries.
    static std::map<MovraTrack*, Bytes>& Heard() {
        static std::map<MovraTrack*, Bytes> heard;
        return heard;
    }
    static std::map<MovraTrack*, uint32_t>& Played() {
        static std::map<MovraTrack*, uint32_t> played;
        return played;
    }
    // Kept in the order the tracks are closed, which the ring test compares with ascending track
    // order.
    static std::vector<std::pair<MovraTrack*, Bytes>>& Closed() {
        static std::vector<std::pair<MovraTrack*, Bytes>> closed;
        return closed;
    }
    static void Service() {
        for (auto& [t, bytes] : Heard()) {
            // The count is read once, and exactly that many bytes are copied and later subtracted,
            // so the two always agree.
            const uint32_t n = sound::LoadAvailable(t);
            uint8_t* p = sound::LoadReadPos(t);
            for (uint32_t i = 0; i < n; ++i) {
                bytes.push_back(*p++);
                // ringEnd is one past the last byte. Wrapping straight after the step means the
                // stored position never equals ringEnd.
                if (p == t->ringEnd) p = t->ringStart;
            }
            // The position moves before the count falls, so the count does not offer room that the
            // position has yet to pass.
            sound::StoreReadPos(t, p);
            sound::SubtractAvailable(t, n);
            Played()[t] += n;
        }
    }
    static uint32_t Open(MovraTrack* t, uint32_t) {
        // Indexing alone creates the empty entry, which is what makes Service start draining this
        // track.
        Heard()[t];
        Played()[t] = 0;
        return 1;
    }
    static void Close(MovraTrack* t) {
        // Takes what is still in the rings first, or the last bytes of the track would be missing
        // from the comparison.
        Service();
        Closed().emplace_back(t, Heard()[t]);
        // Once erased, the pointer is not followed by Service again, and a later track at the same
        // address starts with no bytes.
        Heard().erase(t);
        Played().erase(t);
    }
    static uint32_t PlayedBytes(MovraTrack* t) { return Played()[t]; }
    // Only the played count restarts. The bytes heard stay, because the comparison covers the
    // whole playback.
    static void Reset(MovraTrack* t) { Played()[t] = 0; }
    static void Suspend(MovraTrack*) {}
    static uint32_t Resume(MovraTrack*) { return 1; }
    static uint32_t VolumePan(MovraTrack*, uint32_t, uint32_t) { return 1; }
    static bool Install() {
        // Static, so the address handed to the library stays valid after this returns. The
        // initialisers are positional and must follow the field order of SoundDriver.
        static const SoundDriver driver{&Service, &Open, &Close, &PlayedBytes, &Reset, &Suspend, &Resume, &VolumePan};
        MovraInstallSoundDriver(&driver);
        // Install runs again for every case, so the result tells whether this driver is the one in
        // the table, not whether this call put it there.
        return MovraSoundDriverTable()->SoundService == &Service;
    }
};

// The sound the rings receive while a file plays twice with some of its
// tracks: per record of the playback, nothing when the lowest played track
// has no sound in it, else every played track's chunk.
TEST_P(WriterSoundTest, RingsReceiveTheChunksOfEveryRecordPlayed) {
    const SoundCase& c = GetParam();
    ASSERT_TRUE(Drain::Install()) << "another sound driver is installed";
    encode::MovieEncoder enc(SettingsFor(c));
    AddTracks(enc, c);
    Palette pal{};
    Bytes picture(64, 1);
    for (uint32_t k = 0; k < c.frames; ++k) enc.AddFrame(picture.data(), pal.data());
    const Bytes file = enc.Finish();
    refdec::Decoded ref;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, ref, error)) << error;
    // Each record's decoded sound, per track.
    std::array<std::vector<Bytes>, 7> pieces;
    for (size_t k = 0; k < c.tracks.size(); ++k) {
        size_t at = 0;
        // Cuts the track's continuous sound at the decoded length of each chunk. Lengths 10, 0, 12
        // would give bytes 0-9, an empty piece and bytes 10-21; keeping the empty piece makes the
        // index equal the record number.
        for (uint32_t bytes : ref.chunkBytes[k]) {
            pieces[k].emplace_back(ref.allSound[k].begin() + static_cast<ptrdiff_t>(at),
                                   ref.allSound[k].begin() + static_cast<ptrdiff_t>(at + bytes));
            at += bytes;
        }
    }
    TempMovie movie(file);
    const auto trackCount = static_cast<uint32_t>(c.tracks.size());
    // All tracks; all but the lowest; only the highest.
    const uint32_t firstTracks[] = {0, trackCount > 1 ? 1u : 0u, trackCount - 1};
    // Seven tracks give starts 0, 1 and 6; two give 0, 1, 1; a single track repeats the same round
    // three times.
    for (uint32_t first : firstTracks) {
        SCOPED_TRACE("tracks from " + std::to_string(first));
        uint32_t options = MOVRA_OPT_NEVER_SKIP;
        for (uint32_t k = first; k < trackCount; ++k) options |= MOVRA_OPT_TRACK(k);
        // Closed is shared by all rounds, so the previous round's tracks must go before this one
        // opens.
        Drain::Closed().clear();
        Movra* m = MovraOpen(movie.path().c_str(), options, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m, nullptr);
        std::vector<MovraTrack*> played;
        // The pointers are collected now because m is gone after MovraClose; from then on they are
        // only compared, not followed.
        for (uint32_t k = first; k < trackCount; ++k) played.push_back(m->tracks[k]);
        std::array<Bytes, 7> expected;
        const uint32_t shown = 2 * c.frames;
        for (uint32_t i = 0; i < shown; ++i) {
            // Read before decoding and advancing, so it names the record about to be heard. With a
            // ring frame it can equal c.frames: 5 frames shown twice run 0-4, then 5, 1-4, so
            // pieces needs an entry for the ring record too.
            const uint32_t r = m->currentFrame;
            if (!pieces[first][r].empty()) {
                for (uint32_t k = first; k < trackCount; ++k)
                    expected[k].insert(expected[k].end(), pieces[k][r].begin(), pieces[k][r].end());
            }
            MovraFrameDecode(m);
            Drain::Service();
            // No advance after the last shown frame, since it would move on to a record that
            // expected does not count.
            if (i + 1 < shown) MovraAdvance(m);
        }
        MovraClose(m);
        ASSERT_EQ(Drain::Closed().size(), played.size());
        for (size_t j = 0; j < played.size(); ++j) {
            const uint32_t k = first + static_cast<uint32_t>(j);
            ASSERT_NE(played[j], nullptr) << "track " << k << " did not open";
            EXPECT_EQ(Drain::Closed()[j].first, played[j]);
            const Bytes& heard = Drain::Closed()[j].second;
            // Ends at the first differing byte, or at the shorter length when one side is a prefix
            // of the other.
            size_t diff = 0;
            while (diff < heard.size() && diff < expected[k].size() && heard[diff] == expected[k][diff]) ++diff;
            EXPECT_TRUE(heard == expected[k]) << "track " << k << ": " << heard.size() << " bytes, expected "
                                              << expected[k].size() << ", first difference at " << diff
                                              << DumpAround(heard, expected[k], diff);
        }
    }
}

// A hand-laid file whose records carry sound for only some of the tracks.
TEST(HandSound, RecordsWithoutChunksForSomeTracksAddNothingToThem) {
    // A format word combines the flags and the sample rate in one value.
    constexpr uint32_t kRaw8 = MVR_AUDIO_PRESENT | 11025;
    constexpr uint32_t kPacked16Stereo = MVR_AUDIO_COMPRESSED | MVR_AUDIO_PRESENT | MVR_AUDIO_16BIT | MVR_AUDIO_STEREO | 8000;
    constexpr uint32_t kPacked8Stereo = MVR_AUDIO_COMPRESSED | MVR_AUDIO_PRESENT | MVR_AUDIO_STEREO | 8000;
    Layout spec;
    // Trees 0-2 absent; the type tree one leaf: solid runs of 2048 in colour 5.
    test::TreePlans trees;
    for (int t = 0; t < 3; ++t) trees[static_cast<size_t>(t)].present = false;
    // The single leaf has a code of length 0, so decoding it takes no bits. Its value is 0x05FF,
    // with the colour in the high byte; one run of 2048 more than covers the 4 blocks of the
    // default 8 x 8 picture.
    trees[MVR_TREE_TYPE].leaves = {{(5u << 8) | 0xFF, {0, 0}}};
    trees[MVR_TREE_TYPE].markers[1] = 1;
    trees[MVR_TREE_TYPE].markers[2] = 2;
    const test::TreeBlock block = test::WriteTreeBlock(trees);
    spec.treeBlock.assign(block.bytes.begin(), block.bytes.begin() + block.size);
    spec.treeSizes = {12, 12, 12, block.sizes[MVR_TREE_TYPE]};
    spec.audioFormat = {kRaw8, kPacked16Stereo, 0, kPacked8Stereo, 0, 0, 0};
    spec.lead = {400, 800, 0, 400, 0, 0, 0};
    // Which tracks each record carries (0, 1, 3): rows are records.
    const bool carries[5][3] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, false},
                                {true, true, true}};
    std::array<Bytes, 7> expected;
    for (uint32_t r = 0; r < 5; ++r) {
        std::array<Bytes, 7> audio;
        if (carries[r][0]) {
            // Lengths vary with the record, so a chunk credited to the wrong one shows up: track 0
            // gets 40, 44 and 56 samples from records 0, 1 and 4.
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
        // Record 0: entry 5 red (keep 5, new colour, keep 128, keep 122), length byte 2.
        Bytes bytes = r == 0 ? Bytes{2, 0x84, 0x3F, 0x00, 0x00, 0xFF, 0xF9, 0x00} : Bytes{};
        uint8_t type = r == 0 ? MVR_FRAME_PALETTE : 0;
        for (size_t k = 0; k < audio.size(); ++k) {
            // This looks at the whole chunk, not its PCM, so record 2's chunk without samples is
            // still written and flagged. Chunks go in by ascending track, each with its own type
            // bit; record 3 ends up with type 0 and only video bytes.
            if (audio[k].empty()) continue;
            bytes.insert(bytes.end(), audio[k].begin(), audio[k].end());
            type = static_cast<uint8_t>(type | (MVR_FRAME_AUDIO0 << k));
        }
        bytes.insert(bytes.end(), 4, 0);  // video data: no bits are read
        spec.records.emplace_back(type, bytes);
    }
    const Bytes file = LayOut(spec);
    refdec::Decoded ref;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, ref, error)) << error;
    TempMovie movie(file);
    // Checked against both the tones put in and the reference reader, so an error shared by the
    // two decoders would still be caught.
    for (int k : {3, 1, 0}) {
        std::vector<uint8_t> pcm;
        ASSERT_TRUE(tools::ExtractTrackPcm(movie.path(), k, pcm, error)) << error;
        EXPECT_TRUE(pcm == expected[static_cast<size_t>(k)]) << "track " << k;
        EXPECT_TRUE(pcm == ref.sound[static_cast<size_t>(k)]) << "track " << k;
    }
}

}  // namespace
}  // namespace movra::diff

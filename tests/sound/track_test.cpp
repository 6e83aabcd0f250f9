// Track setup, the per-frame audio of DecodeFrameAudio and its rings.
#include <gtest/gtest.h>

#include <cstring>

#include "chunks.h"
#include "decode/audio.h"
#include "hand_movra.h"
#include "platform/clock.h"
#include "sound/driver_table.h"
#include "stream/tracks.h"
#include "test_driver.h"

namespace {

using sound_test::HandMovra;
using sound_test::LeadChunk;

// Checks the audio side of the decoder on tracks set up by hand: what opening a track puts in its
// fields, what one frame's chunks add to its ring, and what closing gives back. The tests build a
// HandMovra and open tracks with AddTrack; those about decoding then pass chunks through
// SetRecord, run Decode, and compare the track's counters and ring bytes. Driver and clock belong
// to the whole process, so SetUp puts both into a known state before each test. The clock stands
// at 1000 ms, so the test driver takes no sound by itself, and tests that need a drained ring move
// the fields themselves.
class TrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        sound_test::InstallTestDriver();
        // With another driver in the table, Config and Calls would have no bearing on the decoder,
        // so a mismatch is fatal here and the test body is not run.
        ASSERT_EQ(MovraSoundDriverTable()->SoundOpenTrack, sound_test::TestDriverTable().SoundOpenTrack);
        sound_test::ResetTestDriver();
        movra::platform::UseVirtualClock(true);
        movra::platform::SetVirtualTime(1000);
    }
    void TearDown() override { movra::platform::UseVirtualClock(false); }
};

TEST_F(TrackTest, OpenTrackSetsUpRingAndClock) {
    HandMovra h(7100);
    const uint32_t before = h.movra->memInUse;
    ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 94464 + 3));
    const MovraTrack* t = h.Track(0);
    EXPECT_EQ(t->bytesPerSecond, 88200u);
    // The period counts units of 10 microseconds, so a frame lasts 71 ms and takes 88200 * 0.071 =
    // 6262.2 bytes. The field holds this in 1024ths of a byte, cut to a whole number, so that the
    // fraction is not lost on every frame.
    EXPECT_EQ(t->frameBytes1024, 6412492u);
    EXPECT_EQ(t->ringSize, 102400u);  // 88200 + 12524, rounded up to 4096
    EXPECT_EQ(t->ringEnd - t->ringStart, 102400);
    EXPECT_EQ(t->readPos, t->ringStart);
    EXPECT_EQ(t->writePos, t->ringStart);
    EXPECT_EQ(t->leadBytes, 94464u);  // low two bits cleared
    // Half a second of sound in the same 1024ths: 44100 * 1024.
    EXPECT_EQ(t->lateFraction, 45158400u);
    EXPECT_EQ(t->dueFraction, 0u);
    EXPECT_EQ(t->dueBase, 0u);
    EXPECT_EQ(t->sampleRate, 22050u);
    EXPECT_EQ(t->sixteenBit, 1u);
    EXPECT_EQ(t->stereo, 1u);
    EXPECT_EQ(h.movra->masterTrack, 0);
    EXPECT_EQ(movra::sound::OpenTrackCount(), 1u);
    ASSERT_NE(movra::stream::AudioWorkBuffer(), nullptr);
    // The work buffer is shared by all open tracks, so its 8192 bytes are added only because this
    // is the first one.
    EXPECT_EQ(h.movra->memInUse, before + sizeof(MovraTrack) + 102400 + 8192);
    EXPECT_EQ(sound_test::Calls().open, 1u);
}

TEST_F(TrackTest, RingSizesAndUnplayableTracks) {
    struct Case {
        uint32_t format, period;
        bool opens;
        uint32_t bytesPerSecond, ringSize;
    };
    // The ring holds one second plus two frames of sound, rounded up to 4096 and at least 8192:
    // 1000 + 142 rounds to 4096 and is then raised to 8192. In the format word bit 30 marks a
    // present track and the low bits hold the sample rate, so 0x80005622 fails although its rate
    // is a good 22050.
    const Case cases[] = {
        {0x40002B11u, 8000, true, 11025, 16384},      // 11025 + 1764 -> 16384
        {0xC0001F40u, 10000, true, 8000, 12288},      // 8000 + 1600 -> 12288
        {0x400003E8u, 7100, true, 1000, 8192},        // never below 8192
        {0x60005622u, 0, true, 44100, 45056},         // period 0: one second only
        {0x80005622u, 7100, false, 0, 0},             // no present bit
        {0xF0000000u, 7100, false, 0, 0},             // sample rate 0
        {0x40000064u, 7100, false, 0, 0},             // 100 Hz: no device plays it
        {0xF002EE01u, 7100, false, 0, 0},             // 192001 Hz likewise
    };
    for (const Case& c : cases) {
        HandMovra h(c.period);
        const uint32_t before = h.movra->memInUse;
        EXPECT_EQ(h.AddTrack(0, c.format, 4000), c.opens) << std::hex << c.format;
        if (!c.opens) {
            EXPECT_EQ(h.movra->masterTrack, -1);
            EXPECT_EQ(movra::sound::OpenTrackCount(), 0u);
            // The slot of a refused track is null, so the checks below must not be reached.
            continue;
        }
        EXPECT_EQ(h.Track(0)->bytesPerSecond, c.bytesPerSecond) << std::hex << c.format;
        EXPECT_EQ(h.Track(0)->ringSize, c.ringSize) << std::hex << c.format;
        EXPECT_GT(h.movra->memInUse, before);
    }
}

TEST_F(TrackTest, LowestOpenedTrackIsTheMaster) {
    sound_test::Config().refuse = true;
    HandMovra h;
    const uint32_t before = h.movra->memInUse;
    EXPECT_FALSE(h.AddTrack(1, sound_test::kRaw8At11025, 0));
    // A refused track gives back its ring (the work buffer stays).
    EXPECT_EQ(h.movra->memInUse, before + movra::decode::kAudioWorkSize);
    sound_test::Config().refuse = false;
    ASSERT_TRUE(h.AddTrack(3, sound_test::kRaw8At11025, 0));
    ASSERT_TRUE(h.AddTrack(5, sound_test::kRaw8At11025, 0));
    // The refused track 1 does not count, although its number is lower.
    EXPECT_EQ(h.movra->masterTrack, 3);
    EXPECT_EQ(movra::sound::OpenTrackCount(), 2u);
}

TEST_F(TrackTest, CloseTracksFreesEverythingWithTheLastTrack) {
    {
        // Two structures at once, since the count of open tracks and the work buffer are shared
        // between them. The closing brace destroys both, which has to close b's track and cope
        // with a, whose track is already gone.
        HandMovra a, b;
        ASSERT_TRUE(a.AddTrack(0, sound_test::kRaw8At11025, 0));
        ASSERT_TRUE(b.AddTrack(0, sound_test::kRaw8At11025, 0));
        movra::stream::CloseTracks(a.movra);
        EXPECT_EQ(a.movra->masterTrack, -1);
        EXPECT_EQ(a.movra->tracks[0], nullptr);
        EXPECT_EQ(movra::sound::OpenTrackCount(), 1u);
        EXPECT_NE(movra::stream::AudioWorkBuffer(), nullptr);  // b still plays
        EXPECT_EQ(sound_test::Calls().close, 1u);
    }
    EXPECT_EQ(movra::sound::OpenTrackCount(), 0u);
    EXPECT_EQ(movra::stream::AudioWorkBuffer(), nullptr);
    EXPECT_EQ(sound_test::OpenTracks(), 0u);
}

TEST_F(TrackTest, FirstChunkBuffersTheLead) {
    HandMovra h(7100);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 94464));
    h.SetRecord({{0, LeadChunk(94464)}});
    h.Decode();
    const MovraTrack* t = h.Track(0);
    EXPECT_EQ(t->available, 94464u);
    EXPECT_EQ(t->totalWritten, 94464u);
    EXPECT_EQ(t->writePos, t->ringStart + 94464);
    EXPECT_EQ(t->emptyFrame, 0u);
    int16_t first[2];
    std::memcpy(first, t->ringStart, 4);
    EXPECT_EQ(first[0], 39);
    EXPECT_EQ(first[1], 564);
    // The clock moved on by one frame and is behind the sound written.
    EXPECT_EQ(t->dueFraction, 6412492u);
    EXPECT_EQ(t->dueBase, 0u);
    // lateFraction moves on with dueFraction and so stays half a second above it.
    EXPECT_EQ(t->lateFraction, 45158400u + 6412492u);
    EXPECT_EQ(h.movra->audioPending, 1u);
}

TEST_F(TrackTest, RawChunkWrapsAtRingEnd) {
    HandMovra h(8000);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kRaw8At11025, 0));
    MovraTrack* t = h.Track(0);
    // Both positions move together while available is 0, which keeps the ring consistent: empty,
    // with 400 bytes left before its end.
    t->writePos = t->readPos = t->ringEnd - 400;
    std::vector<uint8_t> pcm(1000);
    // The pattern repeats after 256 bytes and the split comes at 400, so a second part copied from
    // the chunk's start by mistake would not match.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + 1);
    h.SetRecord({{0, movra::test::RawChunk(pcm)}});
    h.Decode();
    EXPECT_EQ(std::memcmp(t->ringEnd - 400, pcm.data(), 400), 0);
    EXPECT_EQ(std::memcmp(t->ringStart, pcm.data() + 400, 600), 0);
    EXPECT_EQ(t->ringStart[600], 0x80);  // the rest of the ring is still silence
    EXPECT_EQ(t->writePos, t->ringStart + 600);
    EXPECT_EQ(t->available, 1000u);
}

TEST_F(TrackTest, NoSoundAtAllWithoutAChunkForTheMaster) {
    HandMovra h(8000);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kRaw8At11025, 0));
    ASSERT_TRUE(h.AddTrack(1, sound_test::kRaw8At11025, 0));
    const std::vector<uint8_t> pcm(400, 0x11);
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<uint8_t>>> chunks;
    };
    // Track 0 was opened first and is the master. In both cases track 1 has a full chunk of its
    // own, which must be dropped because the master brings no sound. The cases run on the same
    // structure, so a byte let through by the first would also show in the second.
    const Case cases[] = {
        {"no chunk for the master", {{1, movra::test::RawChunk(pcm)}}},
        {"an empty master chunk", {{0, movra::test::RawChunk({})}, {1, movra::test::RawChunk(pcm)}}},
    };
    for (const Case& c : cases) {
        h.SetRecord(c.chunks);
        h.Decode();
        EXPECT_EQ(h.Track(0)->emptyFrame, 1u) << c.name;
        EXPECT_EQ(h.Track(1)->available, 0u) << c.name;
        EXPECT_EQ(h.Track(1)->totalWritten, 0u) << c.name;
    }
    // With a master chunk, both tracks take their own.
    h.SetRecord({{0, movra::test::RawChunk(std::vector<uint8_t>(8, 0x22))}, {1, movra::test::RawChunk(pcm)}});
    h.Decode();
    EXPECT_EQ(h.Track(0)->emptyFrame, 0u);
    EXPECT_EQ(h.Track(0)->available, 8u);
    EXPECT_EQ(h.Track(1)->available, 400u);
}

TEST_F(TrackTest, RunningDryPadsTheNextChunkToTheLead) {
    HandMovra h(7100);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 94464));
    MovraTrack* t = h.Track(0);
    h.SetRecord({{0, LeadChunk(94464)}});
    h.Decode();
    // The device played everything and found the ring empty.
    t->readPos = t->writePos;
    t->available = 0;
    // The device's part of an exchange that takes two frames: the next Decode pads and sets
    // ranDrySeen, and the one after it clears both fields.
    t->ranDry = 1;
    const uint32_t dueBase = t->dueBase;
    uint8_t* start = t->writePos;
    std::memset(t->ringStart, 0x55, t->ringSize);  // stale bytes

    h.SetRecord({{0, sound_test::ConstantChunk(true, true, {0x01, 0x00, 0x02, 0x00}, 6260)}});
    h.Decode();
    // The silence brings the chunk up to the lead: 94464 - 6260 = 88204 bytes, written before the
    // chunk's own sound.
    EXPECT_EQ(t->silenceInserts, 1u);
    EXPECT_EQ(t->available, 94464u);
    EXPECT_EQ(t->totalWritten, 94464u + 88204u + 6260u);
    // The silence was never part of the video's sound, so the due position moves by the same
    // amount; otherwise the pictures would run ahead of the sound by the length of the padding.
    EXPECT_EQ(t->dueBase, dueBase + 88204u);
    EXPECT_EQ(t->ranDrySeen, 1u);
    const std::vector<uint8_t> silence = sound_test::RingBytes(t, start, 88204);
    EXPECT_EQ(silence, std::vector<uint8_t>(88204, 0));
    uint8_t* sound = start + 88204;
    // Writing began at offset 94464, so the sound starts at 94464 + 88204 = 182668, which wraps to
    // 80268 in a ring of 102400.
    if (sound >= t->ringEnd) sound -= t->ringSize;
    const std::vector<uint8_t> frame = sound_test::RingBytes(t, sound, 4);
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x01}));  // left 0x0200, right 0x0100

    // The next frame acknowledges the report and pads nothing.
    t->readPos = t->writePos;
    t->available = 0;
    h.SetRecord({{0, sound_test::ConstantChunk(true, true, {0, 0, 0, 0}, 6260)}});
    h.Decode();
    EXPECT_EQ(t->ranDry, 0u);
    EXPECT_EQ(t->ranDrySeen, 0u);
    // The ring is empty again, but the report was already answered, so it must not cause a second
    // padding.
    EXPECT_EQ(t->silenceInserts, 1u);
    EXPECT_EQ(t->available, 6260u);
}

TEST_F(TrackTest, PaddingNeedsEarlierSoundAndRoom) {
    struct Case {
        const char* name;
        bool firstChunk;       // something was written before
        uint32_t available;    // when the report arrives
        uint32_t expectFill;
    };
    // The wanted fill is the lead less the chunk, 88204 bytes, whatever the ring still holds. It
    // is then cut to the room left after the chunk: in the second case 102400 - 95140 - 6260 =
    // 1000. In the third the chunk alone takes all the room, and a fill of 0 must not count as an
    // insert.
    const Case cases[] = {
        {"nothing written yet", false, 0, 0},
        {"fill cut to the room left", true, 102400 - 6260 - 1000, 1000},
        {"no room at all", true, 102400 - 6260, 0},
    };
    for (const Case& c : cases) {
        HandMovra h(7100);
        ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 94464));
        MovraTrack* t = h.Track(0);
        if (c.firstChunk) {
            // One sample frame is enough to make totalWritten nonzero, which is what allows
            // padding later.
            h.SetRecord({{0, LeadChunk(4)}});
            h.Decode();
        }
        t->available = c.available;
        t->ranDry = 1;
        const uint32_t before = t->totalWritten;
        h.SetRecord({{0, LeadChunk(6260)}});
        h.Decode();
        EXPECT_EQ(t->totalWritten - before, c.expectFill + 6260) << c.name;
        EXPECT_EQ(t->silenceInserts, c.expectFill != 0 ? 1u : 0u) << c.name;
        EXPECT_LE(t->available, t->ringSize) << c.name;
    }
}

TEST_F(TrackTest, ChunkWithoutSoundLeavesSilenceNotStaleBytes) {
    HandMovra h(7100);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 0));
    MovraTrack* t = h.Track(0);
    // Zeros found after the decode must then have been written by it, not left from the ring's
    // setup.
    std::memset(t->ringStart, 0x55, t->ringSize);
    h.SetRecord({{0, movra::test::AbsentAudioChunk(500)}});
    h.Decode();
    EXPECT_EQ(t->available, 500u);
    EXPECT_EQ(t->totalWritten, 500u);
    EXPECT_EQ(t->writePos, t->ringStart + 500);
    EXPECT_EQ(sound_test::RingBytes(t, t->ringStart, 500), std::vector<uint8_t>(500, 0));
    EXPECT_EQ(t->ringStart[500], 0x55);
}

TEST_F(TrackTest, MalformedChunksNeverLeaveTheRing) {
    const std::vector<uint8_t> tone = movra::test::TestTone(true, true, 1000, 5);
    const std::vector<uint8_t> good = movra::test::CompressedChunk(true, true, tone);
    struct Case {
        const char* name;
        std::vector<uint8_t> chunk;
        uint32_t available;     // before the frame
        long recordCut;         // record ends this many bytes into the chunk (0: after it)
        uint32_t expectAdded;   // bytes the ring gains
        uint32_t expectSound;   // leading bytes equal to tone
    };
    std::vector<uint8_t> oddSize = good;
    // Bytes 4 to 7 of a compressed chunk hold the decoded size, low byte first. The compressed
    // data stays intact, so only the claimed size is wrong.
    oddSize[4] = static_cast<uint8_t>(tone.size() - 3);  // 3997: not whole frames
    oddSize[5] = static_cast<uint8_t>((tone.size() - 3) >> 8);
    std::vector<uint8_t> tooBig = good;
    tooBig[6] = 0x10;  // about 1 MB, larger than the ring
    movra::test::AudioBitSink wide;
    wide.Bit(1);
    wide.Bit(0);
    wide.Bit(0);
    wide.Bit(1);
    movra::test::ByteTreeShape::Complete(9).Write(wide);
    // The ring gains the claimed size, cut to the room and to whole frames of 4 bytes, even where
    // the data gives out: a room of 1002 takes 1000, and a claim of 3997 gives 3996. Only a chunk
    // too short to hold its size field adds nothing. For the stream cut in half just the first
    // frame is compared, as how far decoding gets is not fixed here.
    const Case cases[] = {
        {"ring nearly full: whole frames only", good, 102400 - 1002, 0, 1000, 1000},
        {"size not whole frames", oddSize, 0, 0, 3996, 3996},
        {"size beyond the ring", tooBig, 0, 0, 102400, 4000},
        {"byte tree over its area", movra::test::CompressedChunk(1000, wide.Finish()), 0, 0, 1000, 0},
        {"stream cut by the record end", good, 0, static_cast<long>(good.size() / 2), 4000, 4},
        {"chunk shorter than its fields", good, 0, 6, 0, 0},
    };
    for (const Case& c : cases) {
        HandMovra h(7100);
        ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 0));
        MovraTrack* t = h.Track(0);
        std::memset(t->ringStart, 0x55, t->ringSize);
        // Only the count changes; writePos stays at the ring's start, so every case writes from
        // offset 0 and merely has less room.
        t->available = c.available;
        h.SetRecord({{0, c.chunk}});
        // SetRecord sets recordEnd, so the cut has to come after it and before Decode.
        if (c.recordCut != 0) h.movra->recordEnd = h.movra->audioChunk[0] + c.recordCut;
        h.Decode();
        EXPECT_EQ(t->available - c.available, c.expectAdded) << c.name;
        // A full ring brings writePos back to the start, hence the remainder: 102400 % 102400 is
        // 0.
        EXPECT_EQ(t->writePos - t->ringStart, c.expectAdded % t->ringSize) << c.name;
        const std::vector<uint8_t> got = sound_test::RingBytes(t, t->ringStart, c.expectAdded);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.expectSound, tone.begin())) << c.name;
        // Whatever did not decode is silence; nothing after it was touched.
        if (c.expectAdded < t->ringSize) {
            // With a full ring this index would lie past the end, so that case is left out. When
            // nothing was added it is the first byte that must be untouched.
            EXPECT_EQ(t->ringStart[c.expectAdded], 0x55) << c.name;
            if (c.expectSound == 0 && c.expectAdded != 0) {
                EXPECT_EQ(got, std::vector<uint8_t>(c.expectAdded, 0)) << c.name;
            }
        }
    }
}

TEST_F(TrackTest, RawChunkPastTheRecordIsCutToIt) {
    HandMovra h(8000);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kRaw8At11025, 0));
    std::vector<uint8_t> chunk = movra::test::RawChunk(std::vector<uint8_t>(1000, 0x33));
    chunk[1] = 0x40;  // length 0x4000 + ...: far past the record
    h.SetRecord({{0, chunk}});
    h.movra->recordEnd = h.movra->audioChunk[0] + 500;
    h.Decode();
    // The 500 bytes left in the record include the 4-byte length, which leaves 496 of samples.
    EXPECT_EQ(h.Track(0)->available, 496u);
    EXPECT_EQ(h.Track(0)->ringStart[495], 0x33);
    EXPECT_EQ(h.Track(0)->ringStart[496], 0x80);
}

}  // namespace

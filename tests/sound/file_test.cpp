// Whole files with sound: opened, played and looped through the public
// interface, with the test driver as the device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chunks.h"
#include "platform/clock.h"
#include "sound/driver_table.h"
#include "support/file_builder.h"
#include "test_driver.h"

namespace {

namespace platform = movra::platform;
using movra::test::Bytes;

using FileTest = sound_test::DriverTest;

// 16-bit stereo 22050 Hz, period 71 ms, lead 94464, then 6260 bytes per
// frame; pictures are skip runs (no bits read).
movra::test::FileSpec LeadFileSpec(uint32_t frames) {
    movra::test::FileSpec spec;
    spec.width = 8;
    spec.height = 8;
    // The magnitude counts units of 10 microseconds: 7100 of them make 71 ms.
    spec.framePeriod = -7100;
    spec.audioFormat[0] = sound_test::kStereo16At22050;
    spec.leadSize[0] = 94464;
    spec.treeBlock = movra::test::SingleDescriptorTreeBlock(0x00FE);
    spec.treeSizes = movra::test::kSingleDescriptorTreeSizes;
    for (uint32_t f = 0; f < frames; ++f) {
        std::array<Bytes, 7> audio{};
        // Frame 0 carries the whole lead, about 1.07 s at 88200 bytes per second. A later chunk
        // covers one period: 71 ms are 6262.2 bytes, cut to whole 4-byte stereo samples, 6260.
        audio[0] = sound_test::LeadChunk(f == 0 ? 94464 : 6260);
        spec.records.push_back(movra::test::MakeRecord({}, audio, Bytes(8, 0)));
    }
    return spec;
}

// unique_ptr calls this only for a non-null pointer, and also when a failed ASSERT leaves a test
// early.
struct Closer {
    void operator()(Movra* m) const { MovraClose(m); }
};
using Handle = std::unique_ptr<Movra, Closer>;

Handle Open(const movra::test::TempFile& file, uint32_t options) {
    return Handle(MovraOpen(file.path().c_str(), options, MOVRA_AUTO_BUFFER));
}

// The refusal has to be set before the file opens, because tracks are opened inside MovraOpen. A
// refused track does not fail the open: its slot is emptied, its option bit cleared, and frames
// are then timed by the clock alone.
TEST_F(FileTest, RefusedTracksLeaveTheFileOnTheTimerClock) {
    sound_test::Config().refuse = true;
    movra::test::TempFile file(movra::test::BuildFile(LeadFileSpec(3)));
    Handle m = Open(file, MOVRA_OPT_TRACK0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sound_test::Calls().open, 1u);
    EXPECT_EQ(m->masterTrack, -1);
    EXPECT_EQ(m->tracks[0], nullptr);
    EXPECT_EQ(m->options & MOVRA_OPT_ALL_TRACKS, 0u);
    EXPECT_EQ(movra::sound::OpenTrackCount(), 0u);
    MovraFrameDecode(m.get());
    MovraAdvance(m.get());
    EXPECT_EQ(MovraFramePending(m.get()), 1u);  // first wait: 71 ms from now
    platform::StepVirtualTime(70);
    EXPECT_EQ(MovraFramePending(m.get()), 1u);
    platform::StepVirtualTime(1);
    EXPECT_EQ(MovraFramePending(m.get()), 0u);
    EXPECT_EQ(MovraSetSound(m.get(), 0), 1u);
    MovraStatistics stats{};
    MovraGetStatistics(m.get(), &stats);
    EXPECT_EQ(stats.soundSkips, 0u);
}

TEST_F(FileTest, FramesFollowThePlayedSound) {
    movra::test::TempFile file(movra::test::BuildFile(LeadFileSpec(4)));
    Handle m = Open(file, MOVRA_OPT_TRACK0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->masterTrack, 0);
    EXPECT_NE(m->options & MOVRA_OPT_TRACK0, 0u);
    EXPECT_EQ(MovraFrameDecode(m.get()), 0);
    EXPECT_EQ(m->tracks[0]->available, 94464u);
    MovraAdvance(m.get());
    // Frame 1 is due when 6262 bytes have been played: after 71 ms.
    EXPECT_EQ(MovraFramePending(m.get()), 1u);
    // 70 ms play 6174 bytes, 88 short of the due position. The next millisecond adds 88 and
    // carries the fraction, which gives exactly 6262.
    platform::StepVirtualTime(70);
    EXPECT_EQ(MovraFramePending(m.get()), 1u);
    platform::StepVirtualTime(1);
    EXPECT_EQ(MovraFramePending(m.get()), 0u);
    EXPECT_EQ(MovraFrameDecode(m.get()), 0);
    EXPECT_EQ(m->tracks[0]->totalWritten, 94464u + 6260u);
}

TEST_F(FileTest, LateFramesAreSkippedUnlessNeverSkip) {
    for (uint32_t extra : {0u, MOVRA_OPT_NEVER_SKIP}) {
        movra::test::TempFile file(movra::test::BuildFile(LeadFileSpec(3)));
        Handle m = Open(file, MOVRA_OPT_TRACK0 | extra);
        ASSERT_NE(m, nullptr);
        uint8_t pixels[64] = {};
        MovraSetOutputBuffer(m.get(), 0, 0, 8, 8, pixels, 0);
        ASSERT_NE(m->output, nullptr);
        EXPECT_EQ(MovraFrameDecode(m.get()), 0);
        MovraAdvance(m.get());
        // Cleared by hand so that a 1 after the next decode shows the picture was decoded; a
        // skipped picture leaves it 0.
        m->rectState = 0;
        // Frame 1's late position is half a second after its due position:
        // (45158400 + 2 x 6412492) >> 10 = 56624 bytes; 700 ms play 61740.
        platform::StepVirtualTime(700);
        // 61740 bytes are past the late mark but within the 94464-byte lead, so the frame is late
        // without the track running dry. The result is 1 whether or not the picture is skipped,
        // and both ways the frame counts as decoded and its sound is used up.
        EXPECT_EQ(MovraFrameDecode(m.get()), 1) << extra;
        EXPECT_EQ(m->framesSkipped, extra == 0 ? 1u : 0u);
        EXPECT_EQ(m->rectState, extra == 0 ? 0u : 1u);
        EXPECT_EQ(m->framesDecoded, 2u);
        EXPECT_EQ(m->audioPending, 0u);
    }
}

TEST_F(FileTest, LoopingBackToFrameZeroResetsTheTracks) {
    movra::test::TempFile file(movra::test::BuildFile(LeadFileSpec(2)));
    Handle m = Open(file, MOVRA_OPT_TRACK0);
    ASSERT_NE(m, nullptr);
    MovraTrack* t = m->tracks[0];
    MovraFrameDecode(m.get());
    MovraAdvance(m.get());
    platform::StepVirtualTime(100);
    MovraFrameDecode(m.get());
    EXPECT_EQ(sound_test::Calls().reset, 0u);
    MovraAdvance(m.get());  // past the last frame: frame 0 again
    EXPECT_EQ(m->currentFrame, 0u);
    EXPECT_EQ(sound_test::Calls().reset, 1u);
    // At most 8820 bytes played in 100 ms, so most of the lead was still queued; the reset drops
    // it.
    EXPECT_EQ(t->available, 0u);
    EXPECT_EQ(t->readPos, t->writePos);
    EXPECT_EQ(t->totalWritten, 0u);
    EXPECT_EQ(t->dueFraction, 0u);
    EXPECT_EQ(t->dueBase, 0u);
    // Positions are kept in 1/1024 byte: 88200 x 512 stands for 44100 bytes, half a second of
    // sound.
    EXPECT_EQ(t->lateFraction, 88200u * 512u);
    EXPECT_EQ(sound_test::PlayedBytes(t), 0u);
    // Frame 0 brings its lead again.
    MovraFrameDecode(m.get());
    EXPECT_EQ(t->available, 94464u);
    EXPECT_EQ(t->totalWritten, 94464u);
}

// The open track count spans both files. The other file never decodes a frame; its open track is
// enough to hold back the reset, so m returns to frame 0 with its written total intact.
TEST_F(FileTest, NoResetWhileAnotherFilePlaysSound) {
    movra::test::TempFile file(movra::test::BuildFile(LeadFileSpec(2)));
    Handle other = Open(file, MOVRA_OPT_TRACK0);
    Handle m = Open(file, MOVRA_OPT_TRACK0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(movra::sound::OpenTrackCount(), 2u);
    MovraFrameDecode(m.get());
    MovraAdvance(m.get());
    MovraFrameDecode(m.get());
    MovraAdvance(m.get());
    EXPECT_EQ(m->currentFrame, 0u);
    EXPECT_EQ(sound_test::Calls().reset, 0u);
    EXPECT_EQ(m->tracks[0]->totalWritten, 94464u + 6260u);
}

TEST_F(FileTest, RunningDryCountsAsSoundSkip) {
    movra::test::TempFile file(movra::test::BuildFile(LeadFileSpec(4)));
    Handle m = Open(file, MOVRA_OPT_TRACK0);
    ASSERT_NE(m, nullptr);
    MovraFrameDecode(m.get());
    MovraAdvance(m.get());
    platform::StepVirtualTime(2000);  // the device wants more than the lead
    // 2000 ms ask for 176400 bytes and the ring holds 94464. The driver takes what there is and
    // sets ranDry, which the next decode acts on.
    SoundPoll();
    EXPECT_EQ(m->tracks[0]->ranDry, 1u);
    MovraFrameDecode(m.get());
    EXPECT_EQ(m->tracks[0]->silenceInserts, 1u);
    // Frame 1 brings only 6260 bytes; silence makes up the rest of the lead.
    EXPECT_EQ(m->tracks[0]->available, 94464u);
    MovraAdvance(m.get());
    MovraFrameDecode(m.get());
    MovraStatistics stats{};
    MovraGetStatistics(m.get(), &stats);
    // Still one after a further decode: a dry spell counts once, not once per frame.
    EXPECT_EQ(stats.soundSkips, 1u);
}

// A conformance file played in real time: the device gets exactly the
// track's sound, nothing dropped and no silence inserted.
TEST_F(FileTest, ConformanceSoundReachesTheDeviceIntact) {
    for (const char* name : {"anim_160x120", "doubled_96x64", "ring_raw8"}) {
        sound_test::ResetTestDriver();
        const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/" + name;
        const Bytes expected = movra::test::ReadWholeFile(base + ".track0.pcm");
        Handle m(MovraOpen((base + ".mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER));
        ASSERT_NE(m, nullptr) << name;
        ASSERT_EQ(m->masterTrack, 0) << name;
        MovraTrack* t = m->tracks[0];
        for (uint32_t f = 0; f < m->header.frameCount; ++f) {
            MovraFrameDecode(m.get());
            // Advancing past the last frame would loop to frame 0 and reset the track, dropping
            // sound not yet played.
            if (f + 1 == m->header.frameCount) break;
            MovraAdvance(m.get());
            // The guard gives up after 10 s of virtual time, so a frame that never falls due
            // cannot hang the test.
            for (int guard = 0; MovraFramePending(m.get()) != 0 && guard < 10000; ++guard)
                platform::StepVirtualTime(1);
        }
        // Let the device play out what is left.
        while (t->available != 0) {
            // The last step may ask for more than is left and set ranDry. No decode follows, so no
            // silence goes in.
            platform::StepVirtualTime(10);
            SoundPoll();
        }
        EXPECT_EQ(t->silenceInserts, 0u) << name;
        // Has to be read while the file is open: closing the track erases the driver's record of
        // it.
        const std::vector<uint8_t>& taken = sound_test::Taken(t);
        EXPECT_EQ(taken.size(), expected.size()) << name;
        EXPECT_TRUE(taken == expected) << name;
    }
}

}  // namespace

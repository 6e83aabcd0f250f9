// The sound clock kept in the master track, and switching the sound off
// and on.
#include <gtest/gtest.h>

#include <cstring>

#include "chunks.h"
#include "hand_movra.h"
#include "platform/clock.h"
#include "stream/sound_clock.h"
#include "test_driver.h"

namespace {

using sound_test::HandMovra;
using sound_test::LeadChunk;
namespace platform = movra::platform;

// Half a second at 88200 bytes per second is 44100 bytes. Times 1024 that gives 45158400, the same
// as 88200 * 512, because the fractions count 1/1024 bytes.
constexpr uint32_t kHalfSecond = 88200u * 512u;  // lateFraction - dueFraction

class ClockTest : public sound_test::DriverTest {
protected:
    // A 16-bit stereo 22050 Hz file with period 7100 and a lead of 94464,
    // frame 0 decoded.
    void OpenLeadFile(HandMovra& h) {
        // The chunk is as long as the lead, 94464 bytes, or about 1071 ms at 88.2 bytes per ms.
        ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 94464));
        h.SetRecord({{0, LeadChunk(94464)}});
        h.Decode();
    }
    // Empties the ring without any time passing, so that chunk after chunk can be decoded while
    // the clock stands still. Neither totalWritten nor the due fields are touched, so the
    // positions under test move only by decoding.
    static void Drain(MovraTrack* t) {
        t->readPos = t->writePos;
        t->available = 0;
    }
};

TEST_F(ClockTest, DueAndLatePositionsMoveOnByAFramePerFrame) {
    HandMovra h(7100);
    OpenLeadFile(h);
    MovraTrack* t = h.Track(0);
    // One frame of period 7100 lasts 71 ms, which is 6262.2 bytes or 6412492 units after rounding
    // down. Frame 0 has already added one such step.
    uint64_t expectedDue = 6412492;  // in 1/1024 bytes, unfolded
    bool folded = false;
    for (int frame = 1; frame < 60; ++frame) {
        Drain(t);
        h.SetRecord({{0, LeadChunk(6260)}});
        h.Decode();
        expectedDue += 6412492;
        // The gap must survive the fold too, so both fractions have to drop by the same amount.
        EXPECT_EQ(t->lateFraction - t->dueFraction, kHalfSecond) << frame;
        EXPECT_EQ(uint64_t{t->dueBase} * 1024 + t->dueFraction, expectedDue) << frame;
        if (t->dueBase != 0 && !folded) {
            // The first fold comes once dueFraction passes 256000 bytes.
            EXPECT_EQ(frame, 40);
            EXPECT_EQ(t->dueBase, 256000u);
            // 0x0FA00000 is 256000 * 1024. Counting frame 0, frame 40 is the 41st step: 40 steps
            // give 256499680, still below the limit, and 41 give 262912172, which leaves 768172
            // after the fold.
            EXPECT_EQ(t->dueFraction, 41u * 6412492u - 0x0FA00000u);
            folded = true;
        }
    }
    EXPECT_TRUE(folded);
}

TEST_F(ClockTest, ClockNeverRunsAheadOfTheSoundDelivered) {
    HandMovra h(7100);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 0));
    MovraTrack* t = h.Track(0);
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        h.SetRecord({{0, LeadChunk(1000)}});
        h.Decode();
        // 6262 bytes were due but only 1000 more came.
        EXPECT_EQ(t->dueFraction, 0u) << frame;
        // The due position is pulled back to the bytes delivered so far, with no fraction left
        // over, rather than running on by 6262 a frame.
        EXPECT_EQ(t->dueBase, 1000u * frame) << frame;
        EXPECT_EQ(t->lateFraction, kHalfSecond) << frame;
    }
    // A frame without sound for the master: the clock still resyncs.
    h.SetRecord({});
    h.Decode();
    EXPECT_EQ(t->emptyFrame, 1u);
    EXPECT_EQ(t->dueBase, 3000u);
    EXPECT_EQ(t->dueFraction, 0u);
}

TEST_F(ClockTest, PictureIsLateOnceHalfASecondBehind) {
    HandMovra h(7100);
    OpenLeadFile(h);
    MovraTrack* t = h.Track(0);
    // Late position: (45158400 + 6412492) >> 10 = 50362 bytes; 88.2 bytes per ms.
    platform::StepVirtualTime(570);  // 50274 played
    EXPECT_EQ(movra::stream::VideoIsLate(h.movra), 0);
    // The due position of 6262 bytes was passed long ago, but the flag is still set:
    // SoundFramePending has not been asked yet.
    EXPECT_EQ(h.movra->audioPending, 1u);
    platform::StepVirtualTime(2);  // 50450 played
    EXPECT_EQ(movra::stream::VideoIsLate(h.movra), 1);
    EXPECT_EQ(h.movra->audioPending, 0u);

    // The position is still past the late mark, so the two answers of 0 come from the flags alone.
    // emptyFrame is cleared again so that soundOff is tested by itself.
    t->emptyFrame = 1;
    EXPECT_EQ(movra::stream::VideoIsLate(h.movra), 0);
    t->emptyFrame = 0;
    h.movra->soundOff = 1;
    EXPECT_EQ(movra::stream::VideoIsLate(h.movra), 0);
}

TEST_F(ClockTest, NextFrameWaitsForItsSoundToBePlayed) {
    HandMovra h(7100);
    OpenLeadFile(h);
    // Due position 6262: pending while fewer than 6254 bytes were played.
    platform::StepVirtualTime(70);  // 6174 played
    EXPECT_EQ(movra::stream::SoundFramePending(h.movra), 1u);
    platform::StepVirtualTime(1);  // 6262 played
    EXPECT_EQ(movra::stream::SoundFramePending(h.movra), 0u);
    EXPECT_EQ(h.movra->audioPending, 0u);
    // Due once, due until the next frame is decoded.
    platform::SetVirtualTime(1000);
    EXPECT_EQ(movra::stream::SoundFramePending(h.movra), 0u);

    HandMovra fast(0);  // period 0: the sound clock never holds a frame
    ASSERT_TRUE(fast.AddTrack(1, sound_test::kStereo16At22050, 94464));
    fast.SetRecord({{1, LeadChunk(94464)}});
    fast.Decode();
    EXPECT_EQ(fast.movra->audioPending, 0u);
    EXPECT_EQ(movra::stream::SoundFramePending(fast.movra), 0u);
}

TEST_F(ClockTest, SoundOffDropsTheBufferedSound) {
    HandMovra h(7100);
    OpenLeadFile(h);
    MovraTrack* t = h.Track(0);
    platform::StepVirtualTime(100);
    // Brings the track up to date with what the driver has played before the sound goes off.
    SoundPoll();  // 8820 bytes played
    h.movra->currentFrame = 5;
    EXPECT_EQ(MovraSetSound(h.movra, 0), 1u);
    EXPECT_EQ(h.movra->soundOff, 1u);
    EXPECT_EQ(h.movra->soundOffFrame, 5u);
    EXPECT_EQ(sound_test::Calls().suspend, 1u);
    EXPECT_EQ(t->available, 0u);
    EXPECT_EQ(t->readPos, t->writePos);
    // The 85644 bytes not yet played are taken back out of the total, 94464 - 8820, so it again
    // equals the bytes played.
    EXPECT_EQ(t->totalWritten, 8820u);
    // Off twice changes nothing more.
    EXPECT_EQ(MovraSetSound(h.movra, 0), 1u);
    EXPECT_EQ(sound_test::Calls().suspend, 1u);

    // While off, frames take no sound and nothing is late or pending.
    const uint32_t due = t->dueFraction;
    h.SetRecord({{0, LeadChunk(6260)}});
    h.Decode();
    EXPECT_EQ(t->available, 0u);
    EXPECT_EQ(t->dueFraction, due);
    // At 88.2 bytes per ms this would be 441000 bytes, far beyond both the due and the late
    // position.
    platform::StepVirtualTime(5000);
    EXPECT_EQ(movra::stream::VideoIsLate(h.movra), 0);
    EXPECT_EQ(movra::stream::SoundFramePending(h.movra), 0u);
}

TEST_F(ClockTest, SoundOnRestartsWithALeadOfLeadBytes) {
    struct Case {
        const char* name;
        int32_t on;
        bool frameWhileOff;
        // Needs both on = 1 and an unchanged frame number; otherwise the lead is silence.
        bool replay;  // the last lead of decoded sound comes back
    };
    const Case cases[] = {
        {"same frame, on 1", 1, false, true},
        {"same frame, on -1", -1, false, false},
        {"a frame went by", 1, true, false},
    };
    for (const Case& c : cases) {
        HandMovra h(7100);
        OpenLeadFile(h);
        MovraTrack* t = h.Track(0);
        // Any frame but 0 will do, since at frame 0 no lead is put back.
        h.movra->currentFrame = 3;
        t->ranDry = 1;
        ASSERT_EQ(MovraSetSound(h.movra, 0), 1u);
        if (c.frameWhileOff) h.movra->currentFrame = 4;
        platform::StepVirtualTime(50);
        const uint32_t played = sound_test::PlayedBytes(t);
        // Read after switching off, which lowers the total to the bytes played.
        const uint32_t totalBefore = t->totalWritten;
        ASSERT_EQ(MovraSetSound(h.movra, c.on), 1u) << c.name;
        EXPECT_EQ(h.movra->soundOff, 0u) << c.name;
        EXPECT_EQ(t->available, 94464u) << c.name;
        EXPECT_EQ(t->readPos, t->writePos - 94464) << c.name;
        EXPECT_EQ(t->totalWritten, totalBefore + 94464u) << c.name;
        EXPECT_EQ(t->dueFraction, 0u) << c.name;
        // The clock restarts from the bytes played, not from the total written, so the new lead
        // lies wholly ahead of it.
        EXPECT_EQ(t->dueBase, played) << c.name;
        EXPECT_EQ(t->lateFraction, kHalfSecond) << c.name;
        EXPECT_EQ(t->ranDry, 0u) << c.name;
        EXPECT_EQ(sound_test::Calls().resume, 1u) << c.name;
        const std::vector<uint8_t> lead = sound_test::RingBytes(t, t->readPos, 94464);
        int16_t frame[2];
        // Offset 1000 is a multiple of the 4-byte sample frame, so the left value comes first.
        std::memcpy(frame, lead.data() + 1000, 4);
        if (c.replay) {
            EXPECT_EQ(frame[0], 39) << c.name;
            EXPECT_EQ(frame[1], 564) << c.name;
        } else {
            EXPECT_EQ(lead, std::vector<uint8_t>(94464, 0)) << c.name;
        }
        // The resume count is checked as 1 in each case, so the counters must start afresh.
        sound_test::ResetTestDriver();
    }
}

TEST_F(ClockTest, SoundOnAtFrameZeroRestoresNothing) {
    HandMovra h(7100);
    OpenLeadFile(h);
    MovraTrack* t = h.Track(0);
    ASSERT_EQ(MovraSetSound(h.movra, 0), 1u);
    ASSERT_EQ(MovraSetSound(h.movra, 1), 1u);
    EXPECT_EQ(t->available, 0u);
    EXPECT_EQ(t->readPos, t->writePos);
    // The due position keeps its value from decoding frame 0, as no restart took place.
    EXPECT_EQ(t->dueFraction, 6412492u);
}

TEST_F(ClockTest, FailedResumeKeepsTheSoundOff) {
    HandMovra h(7100);
    OpenLeadFile(h);
    h.movra->currentFrame = 2;
    ASSERT_EQ(MovraSetSound(h.movra, 0), 1u);
    sound_test::Config().resumeFails = true;
    // A failed resume must leave soundOff set, or the retry below would find the sound already on
    // and do nothing.
    EXPECT_EQ(MovraSetSound(h.movra, 1), 0u);
    EXPECT_EQ(h.movra->soundOff, 1u);
    sound_test::Config().resumeFails = false;
    EXPECT_EQ(MovraSetSound(h.movra, 1), 1u);
    EXPECT_EQ(h.movra->soundOff, 0u);
}

TEST_F(ClockTest, SetSoundWithoutTracks) {
    EXPECT_EQ(MovraSetSound(nullptr, 1), 0u);
    HandMovra h(7100);
    EXPECT_EQ(MovraSetSound(h.movra, 0), 1u);
    // With no track to silence the call still reports success, but soundOff stays 0 and the driver
    // is not called.
    EXPECT_EQ(h.movra->soundOff, 0u);
    EXPECT_EQ(sound_test::Calls().service, 0u);
}

}  // namespace

// The decoder's sound clock against a driver whose played count the test
// sets: the rules of the clock that the drivers' tests rely on.
#include <gtest/gtest.h>

#include "common/sound_fixture.h"
#include "platform/clock.h"

namespace {

using namespace sound_test;

// The sound clock of these tests: Played() returns this number as it stands, so the clock stands
// still until a test writes a new count here.
uint32_t g_played = 0;

void Service() {}
uint32_t Open(MovraTrack*, uint32_t) { return 1; }
void Close(MovraTrack*) {}
uint32_t Played(MovraTrack*) { return g_played; }
void Reset(MovraTrack*) {}
void Suspend(MovraTrack*) {}
uint32_t Resume(MovraTrack*) { return 1; }
uint32_t VolumePan(MovraTrack*, uint32_t, uint32_t) { return 0; }
// The entries fill the driver table by position. Open and Resume answer 1, so switching the sound
// on again succeeds without a device.
const SoundDriver kScripted = {Service, Open, Close, Played, Reset, Suspend, Resume, VolumePan};

class SoundClock : public ::testing::Test {
protected:
    void SetUp() override {
        MovraInstallSoundDriver(&kScripted);
        ASSERT_EQ(MovraSoundDriverTable()->SoundPlayedBytes, &Played);
        movra::platform::UseVirtualClock(true);
        movra::platform::SetVirtualTime(1000);
        g_played = 0;
        m = MovraOpen(ConformanceFile("anim_160x120.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->masterTrack, 0);
        t = m->tracks[0];
    }
    void TearDown() override {
        MovraClose(m);
        movra::platform::UseVirtualClock(false);
    }
    // dueFraction counts in 1/1024 of a byte, and the shift drops the part below a whole byte: a
    // dueBase of 10000 with a fraction of 2560 gives 10002.
    static uint32_t Due(const MovraTrack* track) { return track->dueBase + (track->dueFraction >> 10); }
    // Decodes and advances with the sound always far enough.
    void PlayFrames(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            MovraFrameDecode(m);
            MovraAdvance(m);
            // Eight bytes past the due point ends the wait, yet stays far below the late point
            // half a second on, so the next decode is not late.
            g_played = Due(t) + 8;
            ASSERT_EQ(MovraFramePending(m), 0u);
        }
    }

    Movra* m = nullptr;
    MovraTrack* t = nullptr;
};

TEST_F(SoundClock, SwitchingTheSoundOnRestartsTheClockFromThePlayedCount) {
    PlayFrames(4);
    g_played = 10000;  // what the device has played when the pause ends
    ASSERT_EQ(MovraSetSound(m, 0), 1u);
    ASSERT_EQ(MovraSetSound(m, 1), 1u);
    EXPECT_EQ(t->dueBase, 10000u);
    EXPECT_EQ(t->dueFraction, 0u);
    // Half a second of sound in 1/1024 byte units: at 11025 bytes a second, 11025 * 512 is
    // 5644800, or 5512 whole bytes.
    EXPECT_EQ(t->lateFraction - t->dueFraction, t->bytesPerSecond * 512u);
    // The next picture waits for its frame of sound after that point.
    MovraFrameDecode(m);
    MovraAdvance(m);
    EXPECT_EQ(MovraFramePending(m), 1u) << "a picture ahead of the sound";
    // The restart left dueFraction at 0, so one advance puts the due point a single frame of sound
    // after 10000. The 8 taken off is the allowed earliness.
    g_played = 10000 + (t->frameBytes1024 >> 10) - 8;
    EXPECT_EQ(MovraFramePending(m), 0u);
}

TEST_F(SoundClock, TheWaitIgnoresTheClockWhileTheSoundIsOff) {
    PlayFrames(2);
    MovraFrameDecode(m);
    MovraAdvance(m);
    g_played = 0;
    EXPECT_EQ(MovraFramePending(m), 1u);
    ASSERT_EQ(MovraSetSound(m, 0), 1u);
    EXPECT_EQ(MovraFramePending(m), 0u) << "every frame is due while the sound is off";
    g_played = 0xFFFFFF00u;
    EXPECT_EQ(MovraFrameDecode(m), 0u) << "and none is late";
}

TEST_F(SoundClock, AFrameIsDueEightBytesEarly) {
    PlayFrames(3);
    MovraFrameDecode(m);
    MovraAdvance(m);
    const uint32_t due = Due(t);
    // One byte short of the threshold: with due at 2000, a count of 1991 still waits and 1992 does
    // not.
    g_played = due - 9;
    EXPECT_EQ(MovraFramePending(m), 1u);
    g_played = due - 8;
    EXPECT_EQ(MovraFramePending(m), 0u);
}

TEST_F(SoundClock, AFrameAtItsDueTimeIsNotLateOnlyHalfASecondAfterIs) {
    PlayFrames(3);
    const uint32_t due = Due(t);  // when the next frame is due
    // The late point includes the coming frame, while due was taken without it, so the gap is one
    // frame plus half a second. With 1102.5 bytes a frame at 11025 bytes a second, that is 6615
    // bytes.
    const uint32_t late = t->dueBase + ((t->lateFraction + t->frameBytes1024) >> 10);
    ASSERT_EQ(late - due, (t->frameBytes1024 + t->bytesPerSecond * 512u) >> 10);
    for (const auto& [played, expected] : {std::pair{due, 0}, std::pair{late - 1, 0}, std::pair{late, 1}}) {
        SCOPED_TRACE(testing::Message() << "played " << played << ", due " << due << ", late " << late);
        // Each case decodes the same frame, as nothing calls MovraAdvance in between. The copy is
        // there for its three clock fields, which are put back so that one case cannot shift the
        // due and late points of the next.
        MovraTrack saved = *t;
        const uint32_t frame = m->currentFrame;
        g_played = played;
        EXPECT_EQ(MovraFrameDecode(m), expected);
        // The same frame again from the same clock.
        t->dueFraction = saved.dueFraction;
        t->lateFraction = saved.lateFraction;
        t->dueBase = saved.dueBase;
        ASSERT_EQ(m->currentFrame, frame);
    }
}

}  // namespace

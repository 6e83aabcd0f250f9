// The timer-driven buffer driver on the headless backend's virtual clock:
// its timer runs when AdvanceTime moves the clock; StepVirtualTime moves
// the clock alone, for tests that call the service themselves.
#include <gtest/gtest.h>

#include <algorithm>

#include "buffer/install.h"
#include "common/sound_fixture.h"
#include "platform/clock.h"
#include "sound/driver_table.h"
#include "sound/track_sync.h"

namespace {

using namespace sound_test;
using movra::platform::StepVirtualTime;
using movra::platform::TimeGetTime;
namespace headless = movra::platform::headless;
namespace sound = movra::sound;

// Pushes bytes into a track's ring, lets the driver's service copy them into a sound buffer and
// compares what the headless backend recorded as played. The service runs either from the driver's
// timer, when AdvanceTime moves the clock, or by a direct call after StepVirtualTime, which keeps
// the timer out of the way. The driver is installed once for the process, so its window handle and
// timer carry over between tests; SetUp therefore notes the number of running timers, and tests
// compare against that.
class BufferDriver : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        firstInstall = FirstBufferInstall();
        timersBefore = headless::RunningTimers();
    }
    // Keeps t.opened in step with the driver's answer, so a refused track does not count as open.
    // Close below resets it.
    bool Open(TestTrack& t, uint32_t flags = 0) {
        t.opened = d.SoundOpenTrack(&t.track, flags) != 0;
        return t.opened;
    }
    void Close(TestTrack& t) {
        d.SoundCloseTrack(&t.track);
        t.opened = false;
    }
    // A service that is not held back by the 10 ms throttle.
    void Service() {
        // The step must come first: a call less than 10 ms after the last working one returns
        // without copying. Those 10 ms also play, so tests count their time from the end of this
        // call.
        StepVirtualTime(10);
        d.SoundService();
    }
    // Records are numbered in the order the buffers were made, so a resumed track plays into a new
    // one. With no buffer made, at() throws instead of reading past the end.
    std::vector<uint8_t> Played(size_t record = 0) { return headless::AudioRecords().at(record).played; }

    // A reference to the shared table, not a copy, because it is bound when the fixture is built,
    // before SetUp installs the driver.
    const SoundDriver& d = *MovraSoundDriverTable();
    bool firstInstall = false;
    size_t timersBefore = 0;
};

// Only the first install in the process can show the fresh case, so its answer is kept and checked
// here whichever test ran first.
TEST_F(BufferDriver, InstallsAndAnswersTrueAgain) {
    EXPECT_TRUE(firstInstall);
    EXPECT_TRUE(sound::InstallDirectSoundDriver(nullptr)) << "this driver is the installed one";
    EXPECT_EQ(d.SoundOpenTrack, MovraSoundDriverTable()->SoundOpenTrack);
}

// Half of 88200 is 44100, rounded up to 11 * 4096 = 45056; half of 11025 is 5512, which takes two
// blocks.
TEST_F(BufferDriver, BuffersAreHalfASecondInWhole4K) {
    EXPECT_EQ(sound::BufferDriverSize(88200), 45056u);  // 22050 Hz 16-bit stereo
    EXPECT_EQ(sound::BufferDriverSize(11025), 8192u);   // 11025 Hz 8-bit mono
    TestTrack t(22050, true, true);
    ASSERT_TRUE(Open(t));
    const auto records = headless::AudioRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].soundBuffer);
    EXPECT_EQ(records[0].format.BytesPerSecond(), 88200u);
}

TEST_F(BufferDriver, StartsOnlyOnceDataCameAndWritesWholeFourByteFrames) {
    TestTrack t(11025, false, false);
    DebugCapture debug;
    ASSERT_TRUE(Open(t));
    EXPECT_EQ(debug.Lines(), "Using DirectSound\nDirectSound using HWND: 0\n");
    EXPECT_EQ(headless::RunningTimers(), timersBefore + 1);

    // Playing an empty buffer would put silence ahead of the first sound and move the start away
    // from offset 0, so a service without data must leave it stopped.
    Service();
    StepVirtualTime(100);
    EXPECT_TRUE(Played().empty()) << "no data: still stopped";
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);

    const auto data = Ramp(1001);
    t.Push(data);
    Service();
    EXPECT_EQ(t.Available(), 1u) << "1000 of 1001 bytes written";
    StepVirtualTime(50);  // 551 bytes at 11025 per second
    const auto played = Played();
    ASSERT_EQ(played.size(), 551u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), data.begin())) << "from offset 0";
}

// The buffer holds 8192 bytes, about 743 ms, so 2000 ms of sound need several refills. Playing
// from 75 ms on gives 1925 ms, or some 21223 bytes, and the 30000 pushed last beyond that, so the
// ring must not be reported dry.
TEST_F(BufferDriver, TheTimerKeepsTheBufferFilled) {
    TestTrack t(11025, false, false, 32768);
    ASSERT_TRUE(Open(t));
    const auto data = Ramp(30000);
    t.Push(data);
    headless::AdvanceTime(2000);  // the timer alone, every 75 ms
    const auto played = Played();
    ASSERT_GE(played.size(), 21000u);  // from the first tick at 75 ms on
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + 21000, data.begin()));
    EXPECT_EQ(t.track.ranDry, 0u);
}

// The tail runs from dataEnd up to but not including silenceEnd, in a buffer of 8192. Here it is
// 2048 bytes long: from 7000 it ends at 9048 - 8192 = 856, so cursors 7000 to 8191 and 0 to 855
// lie in it and 4000 does not.
TEST_F(BufferDriver, SilenceTailsAreFoundAlsoWhenTheyWrap) {
    struct Case {
        uint32_t dataEnd, silenceEnd, cursor;
        bool reached;
    };
    const Case cases[] = {
        {100, 2148, 99, false},  {100, 2148, 100, true},  {100, 2148, 2147, true},  {100, 2148, 2148, false},
        {7000, 856, 6999, false}, {7000, 856, 7000, true}, {7000, 856, 8191, true},  {7000, 856, 0, true},
        {7000, 856, 855, true},   {7000, 856, 856, false}, {7000, 856, 4000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sound::BufferDriverTailReached(c.dataEnd, c.silenceEnd, c.cursor), c.reached)
            << c.dataEnd << " " << c.silenceEnd << " " << c.cursor;
}

TEST_F(BufferDriver, ARingRunDryPlaysOutIntoSilenceThenRestartsFromTheStart) {
    TestTrack t(11025, false, false);  // buffer of 8192
    ASSERT_TRUE(Open(t));
    const auto first = Ramp(2000, 1);
    t.Push(first);
    Service();
    // The service has emptied the ring, but its 2000 bytes are still to be heard. The report waits
    // until the sound has played out.
    EXPECT_EQ(t.track.ranDry, 0u);
    headless::AdvanceTime(1200);  // plays out, a tail of silence, then stops and rewinds
    EXPECT_EQ(t.track.ranDry, 1u);
    const size_t stoppedAt = Played().size();
    headless::AdvanceTime(300);
    EXPECT_EQ(Played().size(), stoppedAt) << "stopped";

    // The decoder clears this flag in real use; the test does it in its place before bringing new
    // data.
    t.track.ranDry = 0;
    const auto second = Ramp(3000, 50);
    t.Push(second);
    headless::AdvanceTime(1000);
    const auto played = Played();
    // The record grows only while the buffer plays, so the second run of data must start right at
    // stoppedAt, with nothing but 0x80 between the end of the first and that point.
    ASSERT_GT(played.size(), stoppedAt + second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + 2000, played.begin() + static_cast<std::ptrdiff_t>(stoppedAt),
                            [](uint8_t b) { return b == 0x80; }));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), played.begin() + static_cast<std::ptrdiff_t>(stoppedAt)))
        << "the next data play from offset 0, right after the stop";
}

// At 12 ms the cursor gives 12 * 11.025 = 132 bytes. 3 ms later it is not read again, and 33 bytes
// are added by the clock. After 21 ms the sum would be 231, but only 200 were written.
TEST_F(BufferDriver, PlayedBytesExtrapolateWithinTheThrottleButNeverPassTheWrittenOnes) {
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    t.Push(Ramp(200));
    Service();
    StepVirtualTime(12);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 132u) << "from the cursor";
    StepVirtualTime(3);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 132u + 33u) << "cursor value unchanged: on at the byte rate";
    StepVirtualTime(6);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 200u) << "at most what was written";
    StepVirtualTime(100);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 200u) << "never decreasing";

    // A reset starts the count again, and with the buffer stopped the passing time must not be
    // added to it.
    d.SoundResetTrack(&t.track);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);
    StepVirtualTime(30);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);
}

// At 0xFFFFFFFB a next service time of 0 still lies 5 ms ahead, though a plain comparison would
// call it past. It is also a real time, so 0 cannot stand for no time set.
TEST_F(BufferDriver, TheThrottleSurvivesTheClockWrapAndAStartAtZero) {
    // From 0xFFFFFFF6 the next service time is 0; from 0xFFFFFFF8 it is 2.
    for (const uint32_t start : {0xFFFFFFF6u, 0xFFFFFFF8u, 0u}) {
        SCOPED_TRACE(start);
        movra::platform::SetVirtualTime(start);
        TestTrack t(11025, false, false);
        ASSERT_TRUE(Open(t));
        t.Push(Ramp(4000));
        // Called directly, since Service() would move the clock 10 ms off the chosen start.
        d.SoundService();  // works, and holds off the next 10 ms
        EXPECT_EQ(t.Available(), 0u);
        t.Push(Ramp(4000));
        StepVirtualTime(5);
        d.SoundService();
        EXPECT_EQ(t.Available(), 4000u) << "held off";
        StepVirtualTime(15);
        // 20 ms after the first service the throttle is over. The buffer of 8192 has room for the
        // second 4000 bytes beside the first, so the ring can empty completely.
        d.SoundService();
        EXPECT_EQ(t.Available(), 0u) << "the service works again after 10 ms";
        Close(t);
    }
}

// Old sound sits in two places when the reset comes: 0x11 in the buffer and 0x22 in the ring. Both
// must go, so the reader is moved up to writePos and the first byte heard afterwards is 0x33.
TEST_F(BufferDriver, ResetEmptiesTheRingSoNoOldByteIsPlayed) {
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    t.Push(3000, 0x11);
    Service();
    StepVirtualTime(50);
    t.Push(2000, 0x22);
    d.SoundResetTrack(&t.track);
    EXPECT_EQ(t.Available(), 0u);
    EXPECT_EQ(sound::LoadReadPos(&t.track), t.track.writePos);
    const size_t before = Played().size();
    headless::AdvanceTime(500);
    EXPECT_EQ(Played().size(), before) << "stopped, and nothing left to start with";
    t.Push(500, 0x33);
    headless::AdvanceTime(100);
    const auto played = Played();
    ASSERT_GT(played.size(), before);
    EXPECT_EQ(played[before], 0x33);
}

// One timer and one sound object serve the open tracks together. They go with the last track, and
// the next open makes them again, which the repeated debug lines show.
TEST_F(BufferDriver, ClosingTheLastTrackStopsTheTimerAndReleasesTheObject) {
    TestTrack a(11025, false, false), b(22050, true, true);
    ASSERT_TRUE(Open(a));
    ASSERT_TRUE(Open(b));
    EXPECT_EQ(headless::RunningTimers(), timersBefore + 1);
    Close(a);
    EXPECT_EQ(headless::RunningTimers(), timersBefore + 1);
    Close(b);
    EXPECT_EQ(headless::RunningTimers(), timersBefore);
    TestTrack c(11025, false, false);
    DebugCapture debug;
    ASSERT_TRUE(Open(c));
    EXPECT_EQ(debug.Lines(), "Using DirectSound\nDirectSound using HWND: 0\n") << "a new object";
}

// The first attempt asks for global focus; when that is refused, the open must still succeed and
// play: 20 ms are 220 bytes.
TEST_F(BufferDriver, ABufferRefusedWithGlobalFocusIsMadeWithout) {
    headless::SetAudioRefusesGlobalFocus(true);
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    t.Push(Ramp(500));
    Service();
    StepVirtualTime(20);
    EXPECT_EQ(Played().size(), 220u);
}

TEST_F(BufferDriver, ARefusedBufferFailsTheOpenAndIsReported) {
    headless::SetAudioOpenFails(true);
    TestTrack t(11025, false, false);
    DebugCapture debug;
    EXPECT_FALSE(Open(t));
    EXPECT_EQ(debug.Lines(),
              "Using DirectSound\nDirectSound using HWND: 0\nUnable to create sound buffer - Error #: 1\n");
    // The failed open was the only one, so it must not leave a timer running without a track.
    EXPECT_EQ(headless::RunningTimers(), timersBefore);
}

TEST_F(BufferDriver, TheWindowIsRememberedAndReportedOnceThereIsAnObject) {
    {
        DebugCapture debug;
        sound::SetDirectSoundWindow(4660);
        EXPECT_EQ(debug.Lines(), "") << "no object yet";
    }
    {
        TestTrack t(11025, false, false);
        DebugCapture debug;
        ASSERT_TRUE(Open(t));
        sound::SetDirectSoundWindow(4661);
        EXPECT_EQ(debug.Lines(), "Using DirectSound\nDirectSound using HWND: 4660\nDirectSound using HWND: 4661\n");
    }
    // The window outlives the tracks, and other tests expect HWND 0 in their debug lines.
    sound::SetDirectSoundWindow(0);
}

// Both scales are linear in hundredths of a decibel: 16384 of 32768 is -5000, and volumes above
// 32768 count as full. Pan has its centre at 32768.
TEST_F(BufferDriver, PanAndVolumeInHundredthsOfADecibelAsLinearGains) {
    EXPECT_EQ(sound::BufferDriverPan(0), -10000);
    EXPECT_EQ(sound::BufferDriverPan(32768), 0);
    EXPECT_EQ(sound::BufferDriverPan(65536), 10000);
    EXPECT_EQ(sound::BufferDriverVolume(32768), 0);
    EXPECT_EQ(sound::BufferDriverVolume(70000), 0);
    EXPECT_EQ(sound::BufferDriverVolume(0), -10000);
    EXPECT_EQ(sound::BufferDriverVolume(16384), -5000);

    struct Case {
        int32_t volume, pan;
        uint16_t left, right;
    };
    // A gain is 65535 * 10^(x / 2000). A positive pan is taken off the left side and a negative
    // one off the right, on top of the volume: -2000 with pan -2000 gives 6554 left and, at -4000,
    // 655 right.
    const Case gains[] = {
        {0, 0, 65535, 65535},         {-600, 0, 32845, 32845},  // -6 dB: half
        {0, -600, 65535, 32845},      {0, 2000, 6554, 65535},   // 20 dB off the left
        {-10000, 0, 1, 1},            {-2000, -2000, 6554, 655},
    };
    for (const Case& c : gains) {
        uint16_t left = 0, right = 0;
        sound::BufferDriverGains(c.volume, c.pan, left, right);
        EXPECT_EQ(left, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(right, c.right) << c.volume << " " << c.pan;
    }

    TestTrack both(11025, false, false), none(11025, false, false);
    ASSERT_TRUE(Open(both, MOVRA_OPT_SOUND_PAN | MOVRA_OPT_SOUND_VOLUME));
    ASSERT_TRUE(Open(none));
    // Half volume is -5000 and pan 0 is -10000, so the left side gets -5000 and the right -15000,
    // which rounds to 0.
    EXPECT_EQ(d.SoundSetVolumePan(&both.track, 16384, 0), 0u);
    EXPECT_EQ(d.SoundSetVolumePan(&none.track, 16384, 0), 0u);
    const auto records = headless::AudioRecords();
    EXPECT_EQ(records[0].volumeLeft, 207u);  // -50 dB
    EXPECT_EQ(records[0].volumeRight, 0u);   // -150 dB
    EXPECT_EQ(records[1].volumeLeft, 65535u) << "a buffer made without the controls is left alone";
    EXPECT_EQ(records[1].volumeRight, 65535u);
}

// Resuming a track that has its buffer changes nothing, so a repeated call makes no second one. A
// failed resume leaves the track without a buffer and can be tried again.
TEST_F(BufferDriver, SuspendLetsTheBufferGoAndResumeMakesOneNew) {
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 1u);
    EXPECT_EQ(headless::AudioRecords().size(), 1u) << "it has a buffer already";
    d.SoundSuspendTrack(&t.track);
    EXPECT_FALSE(headless::AudioRecords()[0].open);
    t.Push(Ramp(400));
    Service();
    EXPECT_EQ(t.Available(), 400u) << "a track without a buffer is left alone";
    headless::SetAudioOpenFails(true);
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 0u);
    headless::SetAudioOpenFails(false);
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 1u);
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 1u);
    ASSERT_EQ(headless::AudioRecords().size(), 2u);
    // The 400 bytes pushed during the suspension waited in the ring and go into the new buffer, so
    // the second record plays them.
    Service();
    StepVirtualTime(20);
    EXPECT_EQ(Played(1).size(), 220u);
}

}  // namespace

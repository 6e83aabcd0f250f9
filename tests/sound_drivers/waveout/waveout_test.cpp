// The wave-out driver on the headless backend's virtual clock, track by
// track, through the process-wide driver table.
#include <gtest/gtest.h>

#include "common/sound_fixture.h"
#include "platform/clock.h"
#include "sound/track_sync.h"
#include "sound/driver_table.h"
#include "sound/waveout.h"
#include "waveout/install.h"

namespace {

using namespace sound_test;
using movra::platform::SetVirtualTime;
using movra::platform::StepVirtualTime;
using movra::platform::TimeGetTime;
namespace headless = movra::platform::headless;

// Feeds sample bytes into a track's ring, calls the driver's service routine, steps the virtual
// clock and reads back what the headless device recorded as played. All driver calls go through
// the table reference, while the helpers keep a track's opened flag in step with its opens and
// closes. Every successful open first plays four silent probe bytes, so played data is compared
// from offset 4. Time moves only when a test steps it or when the probe waits for its bytes, which
// makes elapsed milliseconds and byte positions exact.
class WaveOut : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        firstInstall = FirstWaveOutInstall();
        // A fatal failure in SetUp makes gtest skip the test body, so no test calls through empty
        // driver slots.
        ASSERT_TRUE(movra::sound::DriverInstalled());
    }
    bool Open(TestTrack& t) {
        t.opened = d.SoundOpenTrack(&t.track, 0) != 0;
        return t.opened;
    }
    void Close(TestTrack& t) {
        d.SoundCloseTrack(&t.track);
        t.opened = false;
    }
    // The at() call throws when no device with that index was opened, so a wrong index fails the
    // test instead of reading out of range. Devices are numbered in the order they were opened.
    std::vector<uint8_t> Played(size_t record = 0) { return headless::AudioRecords().at(record).played; }

    // Bound when the fixture is constructed, before SetUp installs the driver. This works because
    // it refers to the shared table itself, so slots filled later are visible through it.
    const SoundDriver& d = *MovraSoundDriverTable();
    bool firstInstall = false;
};

// The install outlives each test, so the fixture carries the result of the first one. A further
// call must return false because the table is already taken.
TEST_F(WaveOut, InstallsOnceAndStays) {
    EXPECT_TRUE(firstInstall);
    EXPECT_FALSE(movra::sound::InstallWaveOutDriver());
}

// The size is a quarter of the byte rate, rounded up to a multiple of 4096. For 88200 that is
// 22050, which needs six pages, 24576; for 16388 it is 4097, one byte over a page, hence 8192.
TEST_F(WaveOut, BlocksAreAQuarterSecondInWhole4K) {
    EXPECT_EQ(movra::sound::WaveOutBlockSize(88200), 24576u);  // 22050 Hz 16-bit stereo
    EXPECT_EQ(movra::sound::WaveOutBlockSize(11025), 4096u);   // 11025 Hz 8-bit mono
    EXPECT_EQ(movra::sound::WaveOutBlockSize(16384), 4096u);   // exactly 4096
    EXPECT_EQ(movra::sound::WaveOutBlockSize(16388), 8192u);
}

TEST_F(WaveOut, OpenProbesThenTheFirstServiceReportsRanDryAndWritesFromFourBytes) {
    TestTrack t(22050, true, true);
    DebugCapture debug;
    ASSERT_TRUE(Open(t));
    EXPECT_EQ(debug.Lines(), "Using standard waveOut\n");
    const auto records = headless::AudioRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].format.sampleRate, 22050u);
    EXPECT_EQ(records[0].format.bitsPerSample, 16u);
    EXPECT_EQ(records[0].format.channels, 2u);
    EXPECT_EQ(records[0].played, std::vector<uint8_t>(4, 0));  // the probe, silence
    EXPECT_GT(TimeGetTime(), kStart);                          // the probe moved the virtual clock itself

    d.SoundService();  // both blocks are free after the open
    EXPECT_EQ(t.track.ranDry, 1u);
    // Cleared before each visit so that the next check sees only what that visit reported.
    t.track.ranDry = 0;
    t.Push(Ramp(3));
    d.SoundService();
    EXPECT_EQ(t.Available(), 3u) << "3 bytes are not written";
    EXPECT_EQ(t.track.ranDry, 1u);
    // Appends the value 4 behind the three bytes still waiting, so the ring now holds 1, 2, 3, 4
    // and reaches the smallest amount the driver writes.
    t.Push(Ramp(1, 4));
    t.track.ranDry = 0;
    d.SoundService();
    EXPECT_EQ(t.Available(), 0u) << "4 bytes are";
    EXPECT_EQ(t.track.ranDry, 1u) << "both blocks were done at the visit that wrote one";
    StepVirtualTime(10);
    EXPECT_EQ(Played(), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 4u);
}

// The 20000 bytes make four full blocks of 4096 and a last one of 3616. Each service call fills at
// most one free block, so the amount left in the ring shows exactly which calls found one.
TEST_F(WaveOut, OneBlockPerCallInAlternationAtMostABlockEach) {
    TestTrack t(11025, false, false);  // blocks of 4096 bytes, 371 ms each
    ASSERT_TRUE(Open(t));
    const auto data = Ramp(20000);
    t.Push(data);
    d.SoundService();
    EXPECT_EQ(t.Available(), 20000u - 4096u);
    d.SoundService();
    EXPECT_EQ(t.Available(), 20000u - 8192u);
    d.SoundService();
    EXPECT_EQ(t.Available(), 20000u - 8192u) << "both blocks queued";
    t.track.ranDry = 0;
    // 4096 bytes at 11025 bytes per second last about 371.5 ms, so 372 ms is just enough to free
    // the first block while the second is still playing. That is why the refill reports no ranDry.
    StepVirtualTime(372);  // block A has played
    d.SoundService();
    EXPECT_EQ(t.Available(), 20000u - 3 * 4096u);
    EXPECT_EQ(t.track.ranDry, 0u);
    // Long enough for both queued blocks to finish, so the next two calls can take 4096 bytes and
    // then the final 3616.
    StepVirtualTime(2000);
    d.SoundService();
    d.SoundService();
    StepVirtualTime(2000);
    for (int i = 0; i < 4; ++i) d.SoundService();
    StepVirtualTime(2000);
    // Four probe bytes followed by the pushed data in its original order: nothing lost, repeated
    // or swapped between the two blocks.
    const auto played = Played();
    ASSERT_EQ(played.size(), 4u + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), played.begin() + 4));
}

TEST_F(WaveOut, RingReadsWrapAndNeverStopOnTheEnd) {
    struct Case {
        uint32_t start;    // read offset
        uint32_t count;    // bytes available
        uint32_t readEnd;  // read offset afterwards
    };
    // Starting at 8092, 100 bytes end exactly at the ring's end, and the offset must become 0
    // rather than 8192. From 8142 the read takes 50 bytes, wraps and takes 50 more. The full ring
    // of 8192 returns to its starting offset, so there only the available count shows that the
    // data was taken.
    const Case cases[] = {{8192 - 100, 100, 0}, {8192 - 50, 100, 50}, {0, 8192, 0}, {10, 30, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << ", " << c.count << " bytes");
        TestTrack t(11025, false, false, 8192);
        // Both positions move together before the push, so the ring is still empty and the data
        // begins at the chosen offset.
        t.track.readPos = t.track.writePos = t.ring.data() + c.start;
        const auto data = Ramp(c.count, 7);
        t.Push(data);
        ASSERT_TRUE(Open(t));
        d.SoundService();
        d.SoundService();  // a count above one block takes both
        EXPECT_EQ(t.Offset(movra::sound::LoadReadPos(&t.track)), c.readEnd);
        EXPECT_EQ(t.Available(), 0u);
        StepVirtualTime(1000);
        // Each round opens a new device, so the last record is the one belonging to this case.
        const auto played = headless::AudioRecords().back().played;
        ASSERT_EQ(played.size(), 4u + c.count);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), played.begin() + 4));
        Close(t);
    }
}

// A span is a run of blocks queued without a gap; its position is bytes times elapsed time over
// its whole-millisecond length, cut off at its end. After 100 ms the first span of 4096 bytes
// gives 4096 * 100 / 371 = 1104.
TEST_F(WaveOut, PlayedBytesFollowTheSpansAndRestartAtZeroAfterAReset) {
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u) << "nothing written yet";
    t.Push(4096, 0x81);
    d.SoundService();  // a span of 4096 bytes, 371 ms
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);
    StepVirtualTime(100);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 4096u * 100 / 371);
    t.Push(4096, 0x82);
    // The second block arrives while the first still plays, so it extends the span and keeps its
    // start time. The same 100 ms now give 8192 * 100 / 743 = 1102, slightly less than before
    // because the lengths are rounded down.
    d.SoundService();  // queued behind: one span of 8192 bytes, 743 ms
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 8192u * 100 / 743);
    StepVirtualTime(900);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 8192u) << "stops at the span's end";
    t.Push(100, 0x83);
    // The earlier span ended at 743 ms and 1000 ms have passed, so this write starts a new span.
    // Its 100 bytes last 9 ms, and after 4 ms they add 44 to the 8192 already played.
    d.SoundService();  // the span played out: a new one on top of 8192
    StepVirtualTime(4);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 8192u + 100 * 4 / 9);
    d.SoundResetTrack(&t.track);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);
    // Time passing after the reset must not move the position, since no span is left to measure.
    StepVirtualTime(50);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);
}

// The wait for the probe is bounded, and it advances the virtual clock itself; otherwise this test
// would never return. The failed open must also close the device it had already opened.
TEST_F(WaveOut, ADeviceThatNeverPlaysFailsTheOpenAfterASecond) {
    headless::SetAudioStalls(true);
    TestTrack t(22050, true, true);
    DebugCapture debug;
    EXPECT_FALSE(Open(t));
    EXPECT_EQ(debug.Lines(), "Using standard waveOut\n") << "nothing printed for the probe";
    const uint32_t waited = TimeGetTime() - kStart;
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1002u);
    ASSERT_EQ(headless::AudioRecords().size(), 1u);
    EXPECT_FALSE(headless::AudioRecords()[0].open);
}

TEST_F(WaveOut, ARefusedOpenIsReportedWithTheBackendsCode) {
    headless::SetAudioOpenFails(true);
    TestTrack t(22050, true, true);
    DebugCapture debug;
    EXPECT_FALSE(Open(t));
    EXPECT_EQ(debug.Lines(), "Using standard waveOut\nWaveOut open failed - error #: 1\n");
    EXPECT_TRUE(headless::AudioRecords().empty());
}

// Suspend closes the device and resume opens a new one, which appears as a second record. Resuming
// an open track is a successful no-op. While no device is open, service must leave both the ring
// and ranDry untouched, so the 500 bytes pushed meanwhile are still there to play later.
TEST_F(WaveOut, SuspendResumeReopensOnceAndAFailedResumeLeavesTheTrackAlone) {
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 1u) << "already open";
    EXPECT_EQ(headless::AudioRecords().size(), 1u) << "no second device";

    d.SoundSuspendTrack(&t.track);
    EXPECT_FALSE(headless::AudioRecords()[0].open);
    headless::SetAudioOpenFails(true);
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 0u);
    t.Push(Ramp(500));
    t.track.ranDry = 0;
    d.SoundService();  // no device: nothing taken, nothing reported
    EXPECT_EQ(t.Available(), 500u);
    EXPECT_EQ(t.track.ranDry, 0u);
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), 0u);

    headless::SetAudioOpenFails(false);
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 1u);
    EXPECT_EQ(d.SoundResumeTrack(&t.track), 1u);
    const auto records = headless::AudioRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].open);
    d.SoundService();
    StepVirtualTime(100);
    // The reopened device is probed again, so its record also starts with four silent bytes. The
    // 500 data bytes need about 45 ms, well inside the 100 ms step.
    EXPECT_EQ(Played(1).size(), 4u + 500u);
}

TEST_F(WaveOut, TimesSurviveTheClockWrapAndASpanMayStartAtZero) {
    {
        SCOPED_TRACE("probe deadline across the wrap");
        headless::SetAudioStalls(true);
        // 256 ms before the 32-bit clock wraps. A deadline 1000 ms later has the value 744, which
        // a plain comparison would take as already past; the unsigned difference still gives 1000.
        SetVirtualTime(0xFFFFFF00u);
        TestTrack t(11025, false, false);
        EXPECT_FALSE(Open(t));
        EXPECT_EQ(TimeGetTime() - 0xFFFFFF00u, 1000u);
        headless::SetAudioStalls(false);
    }
    {
        SCOPED_TRACE("a span written at time 0");
        // One millisecond before the wrap, so the probe ends with the clock at exactly 0. Zero is
        // then a real start time and cannot double as a mark for no span.
        SetVirtualTime(0xFFFFFFFFu);
        TestTrack t(11025, false, false);
        ASSERT_TRUE(Open(t));  // the probe moves the clock to 0
        ASSERT_EQ(TimeGetTime(), 0u);
        t.Push(4096, 0x90);
        d.SoundService();
        StepVirtualTime(100);
        EXPECT_EQ(d.SoundPlayedBytes(&t.track), 4096u * 100 / 371);
    }
    {
        SCOPED_TRACE("a span that ends after the wrap");
        SetVirtualTime(0xFFFFFF00u);
        TestTrack t(11025, false, false);
        ASSERT_TRUE(Open(t));
        t.Push(8192, 0x90);
        d.SoundService();  // 371 ms from 0xFFFFFF01
        d.SoundService();  // queued behind: 743 ms
        // This reading is taken before the wrap and the next one after it, at 500 ms into the
        // span. That must give 8192 * 500 / 743 = 5512, with no jump back.
        StepVirtualTime(200);
        EXPECT_EQ(d.SoundPlayedBytes(&t.track), 8192u * 200 / 743);
        StepVirtualTime(300);
        EXPECT_EQ(d.SoundPlayedBytes(&t.track), 8192u * 500 / 743);
        StepVirtualTime(1000);
        EXPECT_EQ(d.SoundPlayedBytes(&t.track), 8192u);
    }
}

TEST_F(WaveOut, VolumeAndPanBecomeChannelVolumesOfTheDevice) {
    struct Case {
        uint32_t volume, pan;
        uint16_t left, right;
    };
    // The side the pan leans to keeps the clamped volume and the other is scaled down. With volume
    // 32768 and pan 49152, left is 32768 * (65536 - 49152) / 32768 = 16384. At pan 65535 the same
    // sum leaves just under 2, cut to 1.
    const Case cases[] = {
        {70000, 0, 65535, 0},         // clamped, full left
        {70000, 32768, 65535, 65535}, // centre
        {32768, 16384, 32768, 16384},
        {32768, 49152, 16384, 32768},
        {65535, 65535, 1, 65535},     // nearly full right
        {0, 32768, 0, 0},
    };
    TestTrack t(11025, false, false);
    ASSERT_TRUE(Open(t));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << ", pan " << c.pan);
        EXPECT_EQ(d.SoundSetVolumePan(&t.track, c.volume, c.pan), 0u);
        const auto record = headless::AudioRecords()[0];
        EXPECT_EQ(record.volumeLeft, c.left);
        EXPECT_EQ(record.volumeRight, c.right);
    }
    d.SoundSuspendTrack(&t.track);
    EXPECT_NE(d.SoundSetVolumePan(&t.track, 100, 100), 0u) << "no device to set";
}

// Removes tracks from the middle, the head and the end of the driver's list, since each place
// needs different relinking. The last opened track is the head.
TEST_F(WaveOut, CloseUnlinksTheTrackAndLeavesTheOthersPlaying) {
    TestTrack a(11025, false, false), b(11025, false, false), c(11025, false, false);
    ASSERT_TRUE(Open(a));
    ASSERT_TRUE(Open(b));
    ASSERT_TRUE(Open(c));
    Close(b);  // from the middle of the list
    EXPECT_FALSE(headless::AudioRecords()[1].open);
    a.Push(100, 0x90);
    c.Push(100, 0x91);
    // A single call visits every open track: both remaining rings are emptied even though the
    // track between them is gone.
    d.SoundService();
    EXPECT_EQ(a.Available(), 0u);
    EXPECT_EQ(c.Available(), 0u);
    Close(c);  // the head
    Close(a);  // the last one
    d.SoundCloseTrack(&b.track);  // nothing open: nothing to do
    d.SoundService();
}

}  // namespace

// Playback statistics: frame timers, the slowest frames, the record.
#include <gtest/gtest.h>

#include "stream/statistics.h"
#include "stream_support.h"

namespace movra::test {
namespace {

using platform::StepVirtualTime;

// Playback may read from the file until it is closed, so TearDown closes m_ while file_ still
// exists.
class Statistics : public VirtualClockTest {
protected:
    Movra* Open(const FileSpec& spec, uint32_t options = 0, uint32_t extraBuffer = 8192) {
        file_ = std::make_unique<TempFile>(BuildFile(spec));
        m_ = MovraOpen(file_->path().c_str(), options, extraBuffer);
        return m_;
    }
    void TearDown() override {
        MovraClose(m_);
        VirtualClockTest::TearDown();
    }
    // Decode, spend ms, advance: a frame time of ms.
    void Frame(uint32_t ms) {
        // The decode starts the frame and decode timers and the advance stops them, so the clock
        // has to move between the two calls.
        MovraFrameDecode(m_);
        StepVirtualTime(ms);
        MovraAdvance(m_);
    }
    // Not a plain read: MovraGetStatistics also stops running timers, so a call between decode and
    // advance ends that frame's time early.
    MovraStatistics Take() {
        MovraStatistics s{};
        MovraGetStatistics(m_, &s);
        return s;
    }
    std::unique_ptr<TempFile> file_;
    Movra* m_ = nullptr;
};

// No frame has been timed, so both slowest slots report 1000 for frame 1. The period field of 100
// ms comes back in hundredths of a millisecond, 10000.
TEST_F(Statistics, BeforeTheFirstDecode) {
    ASSERT_NE(Open(PatternFile(40, 1000)), nullptr);
    platform::SetVirtualTime(123456);
    const MovraStatistics s = Take();
    EXPECT_EQ(s.playTime, 123456u);  // playStart is still 0
    EXPECT_EQ(s.period, 10000u);
    EXPECT_EQ(s.framesDecoded, 0u);
    EXPECT_EQ(s.slowestTime, 1000u);
    EXPECT_EQ(s.secondSlowestTime, 1000u);
    EXPECT_EQ(s.slowestFrame, 1u);
    EXPECT_EQ(s.secondSlowestFrame, 1u);
    EXPECT_EQ(s.deviceSpeed, 0u);  // no time spent reading on this clock
    EXPECT_EQ(s.soundSkips, 0u);
    EXPECT_EQ(s.averageRecord, 1000u);
    EXPECT_EQ(s.ringCapacity, 8192u);
    EXPECT_EQ(s.memPeak, m_->memPeak);
    EXPECT_GE(s.memPeak, m_->memInUse);
}

// Reported frame numbers count from 1, so frame 1 at 50 ms appears as 2 and frame 2 at 40 ms as 3.
// The two slots go from 50/30 to 50/40, and the 10 ms frame changes neither.
TEST_F(Statistics, SlowestAndSecondSlowest) {
    ASSERT_NE(Open(PatternFile(40, 1000)), nullptr);
    const uint32_t start = platform::TimeGetTime();
    Frame(30);  // frame 0
    Frame(50);  // frame 1: the slowest, frame 0 moves down
    Frame(40);  // frame 2: second slowest now
    Frame(10);
    const MovraStatistics s = Take();
    EXPECT_EQ(s.slowestTime, 50u);
    EXPECT_EQ(s.slowestFrame, 2u);
    EXPECT_EQ(s.secondSlowestTime, 40u);
    EXPECT_EQ(s.secondSlowestFrame, 3u);
    EXPECT_EQ(s.framesDecoded, 4u);
    EXPECT_EQ(s.playTime, platform::TimeGetTime() - start);
    // Nothing presented: the decode timer runs until each advance.
    EXPECT_EQ(s.decodeTime, 130u);
    EXPECT_EQ(s.blitTime, 0u);
}

// All three times belong to frame 0. The 50 replaces the 30 without moving it down and the 20 is
// not taken as second, so that slot keeps its initial 1000.
TEST_F(Statistics, AOneFrameLoopIsNeverItsOwnSecondSlowest) {
    ASSERT_NE(Open(PatternFile(1, 64)), nullptr);
    Frame(30);
    ASSERT_EQ(m_->currentFrame, 0u);  // looped back
    Frame(50);
    Frame(20);
    const MovraStatistics s = Take();
    EXPECT_EQ(s.slowestTime, 50u);
    EXPECT_EQ(s.slowestFrame, 1u);
    EXPECT_EQ(s.secondSlowestTime, 1000u);
    EXPECT_EQ(s.secondSlowestFrame, 1u);
}

TEST_F(Statistics, TakingStatisticsClosesTheRunningTimers) {
    ASSERT_NE(Open(PatternFile(40, 1000)), nullptr);
    MovraFrameDecode(m_);
    StepVirtualTime(25);
    MovraStatistics s = Take();
    EXPECT_EQ(s.slowestTime, 25u);
    EXPECT_EQ(s.decodeTime, 25u);
    EXPECT_EQ(m_->frameStart, 0u);
    EXPECT_EQ(m_->decodeStart, 0u);
    // Closed once: the advance adds nothing more.
    StepVirtualTime(100);
    MovraAdvance(m_);
    s = Take();
    EXPECT_EQ(s.decodeTime, 25u);
    EXPECT_EQ(s.slowestTime, 25u);
}

TEST_F(Statistics, BlitTimeRunsFromItsStartToTheAdvance) {
    ASSERT_NE(Open(PatternFile(40, 1000)), nullptr);
    MovraFrameDecode(m_);
    StepVirtualTime(10);
    // What the first changed-rectangle call does when presenting starts.
    m_->blitStart = platform::TimeGetTime();
    // Books 10 ms as decoding. With decodeStart cleared, the advance adds the next 15 ms to the
    // blit time alone, while the frame timer keeps running and reaches 25.
    m_->decodeTime += m_->blitStart - m_->decodeStart;
    m_->decodeStart = 0;
    StepVirtualTime(15);
    MovraAdvance(m_);
    const MovraStatistics s = Take();
    EXPECT_EQ(s.decodeTime, 10u);
    EXPECT_EQ(s.blitTime, 15u);
    EXPECT_EQ(s.slowestTime, 25u);
}

TEST_F(Statistics, PreloadedFileHasNoRing) {
    ASSERT_NE(Open(PatternFile(4, 100), MOVRA_OPT_PRELOAD), nullptr);
    Frame(5);
    const MovraStatistics s = Take();
    EXPECT_EQ(s.ringCapacity, 0u);
    EXPECT_EQ(s.ringPeak, 0u);
    EXPECT_EQ(s.readTime, 0u);
    EXPECT_EQ(s.aheadTime, 0u);
}

TEST_F(Statistics, ReadTimesAndDeviceSpeed) {
    MovraSetReadRate(102400);
    Movra* m = Open(PatternFile(40, 1000), MOVRA_OPT_SIMULATE_READ_RATE);
    // Reset before the assertion, so a failed open can't leave the rate set for later tests. The
    // block read ahead still takes 40 ms, so the rate in force at the open stays with m.
    MovraSetReadRate(0);
    ASSERT_NE(m, nullptr);
    const uint32_t openRead = m->readTime;
    EXPECT_GT(openRead, 0u);
    EXPECT_EQ(m->openTime, openRead);
    MovraAdvance(m);
    while (MovraFramePending(m) != 0) StepVirtualTime(1);  // the first wait reads one block ahead
    const MovraStatistics s = Take();
    EXPECT_EQ(s.openTime, openRead);
    EXPECT_EQ(s.readTime, m->readTime - openRead);  // only what came after the open
    EXPECT_EQ(s.aheadTime, 40u);                    // 4096 bytes at 102400 per second
    // The speed includes the reads of the open, unlike s.readTime. The sums are 64 bits wide
    // because bytes * 1000 can exceed 32 bits.
    const uint64_t bytes = uint64_t{m->readBytes} + m->aheadBytes;
    const uint64_t ms = uint64_t{m->readTime} + m->aheadTime;
    EXPECT_EQ(s.deviceSpeed, bytes * 1000 / ms);
    EXPECT_NEAR(s.deviceSpeed, 102400.0, 102400.0 * 0.05);
    EXPECT_EQ(s.ringPeak, m->ringPeak);
}

// Every start field is 0, meaning stopped. Treating 0 as a real start would add the whole clock
// reading to the totals.
TEST(StopFrameTimers, ReadsNothingWhenNoTimerRuns) {
    Movra m{};
    m.slowestTime = 7;
    stream::StopFrameTimers(&m);
    EXPECT_EQ(m.slowestTime, 7u);
    EXPECT_EQ(m.blitTime, 0u);
    EXPECT_EQ(m.decodeTime, 0u);
}

}  // namespace
}  // namespace movra::test

// Frame sequencing: the timer clock, looping through the ring frame or
// back to frame 0, palettes on the way.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream/reader.h"
#include "stream_support.h"

namespace movra::test {
namespace {

using platform::SetVirtualTime;
using platform::StepVirtualTime;

class TimerClock : public VirtualClockTest {
protected:
    void Open(int32_t periodField, uint32_t extraBuffer = 16384) {
        FileSpec spec = PatternFile(60, 1000);
        spec.framePeriod = periodField;
        file_ = std::make_unique<TempFile>(BuildFile(spec));
        m_ = MovraOpen(file_->path().c_str(), 0, extraBuffer);
        ASSERT_NE(m_, nullptr);
    }
    void TearDown() override {
        MovraClose(m_);
        VirtualClockTest::TearDown();
    }
    // One frame shown: decode, advance (the new record clears the latch).
    void Show() {
        MovraFrameDecode(m_);
        MovraAdvance(m_);
    }
    std::unique_ptr<TempFile> file_;
    Movra* m_ = nullptr;
};

TEST_F(TimerClock, FirstWaitSchedulesOnePeriodAhead) {
    Open(-7100);
    EXPECT_EQ(m_->nextDue, 0xFFFFFFFFu);
    SetVirtualTime(2000);
    Show();
    const uint32_t ringBefore = m_->ringBytes;
    EXPECT_EQ(MovraFramePending(m_), 1u);
    EXPECT_EQ(m_->nextDue, 200000u + 7100u);
    // Each pending answer reads one block ahead.
    EXPECT_EQ(m_->ringBytes, ringBefore + 4096u);
    SetVirtualTime(2070);
    EXPECT_EQ(MovraFramePending(m_), 1u);
    EXPECT_EQ(m_->ringBytes, ringBefore + 8192u);
}

TEST_F(TimerClock, ThreeCasesOfADueFrame) {
    struct Case {
        const char* what;
        uint32_t lateMs;     // how late (ms) the due frame is found
        uint32_t nextDue;    // in hundredths of a millisecond
        bool nextAtOnce;     // the following frame is due immediately
    };
    const Case cases[] = {
        {"found due on time: restart from now", 0, 207100 + 7100, false},
        {"within a period: restart from now", 50, 212100 + 7100, false},
        {"one to two periods late: catch up one frame", 100, 207100 + 7100, true},
        {"exactly two periods late: still catching up", 142, 207100 + 7100, true},
        {"beyond two periods: the time is given up", 200, 227100 + 7100, false},
    };
    for (const Case& c : cases) {
        Open(-7100);
        SetVirtualTime(2000);
        Show();
        ASSERT_EQ(MovraFramePending(m_), 1u);  // due at 2071 ms
        // 2071 ms is 207100; lateMs past it (integer ms: 2071 + lateMs).
        SetVirtualTime(2071 + c.lateMs);
        EXPECT_EQ(MovraFramePending(m_), 0u) << c.what;
        EXPECT_EQ(m_->nextDue, c.nextDue) << c.what;
        EXPECT_EQ(m_->dueLatch, 1u) << c.what;
        // Latched: due until the next record is parsed.
        EXPECT_EQ(MovraFramePending(m_), 0u) << c.what;
        Show();
        EXPECT_EQ(m_->dueLatch, 0u) << c.what;
        EXPECT_EQ(MovraFramePending(m_), c.nextAtOnce ? 0u : 1u) << c.what;
        MovraClose(m_);
        m_ = nullptr;
    }
}

TEST_F(TimerClock, FramesFoundDueWithinAPeriodKeepAFixedDistance) {
    Open(-7100);
    SetVirtualTime(5000);
    Show();
    ASSERT_EQ(MovraFramePending(m_), 1u);
    uint32_t due = m_->nextDue;
    for (int f = 0; f < 20; ++f) {
        // Poll every millisecond until the frame is due.
        while (MovraFramePending(m_) != 0) StepVirtualTime(1);
        const uint32_t now = platform::TimeGetTime() * 100;
        EXPECT_GE(now, due);
        EXPECT_LT(now - due, 7100u);
        EXPECT_EQ(m_->nextDue, now + 7100u);
        due = m_->nextDue;
        Show();
    }
}

TEST_F(TimerClock, PeriodZeroRunsAsFastAsAsked) {
    Open(0);
    EXPECT_EQ(m_->period, 0u);
    EXPECT_EQ(MovraFramePending(m_), 1u);  // the first wait
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(MovraFramePending(m_), 0u);
        EXPECT_EQ(m_->dueLatch, 0u);
    }
    Show();
    EXPECT_EQ(MovraFramePending(m_), 0u);
}

TEST_F(TimerClock, TheClockMayWrap) {
    Open(-7100);
    // 42949670 ms x 100 is just below 2^32; the next due time wraps.
    SetVirtualTime(42949670);
    ASSERT_EQ(MovraFramePending(m_), 1u);
    EXPECT_EQ(m_->nextDue, static_cast<uint32_t>(4294967000ull + 7100));
    SetVirtualTime(42949672);
    EXPECT_EQ(MovraFramePending(m_), 1u);  // not due yet, although the wrapped value is smaller
    SetVirtualTime(42949741);
    EXPECT_EQ(MovraFramePending(m_), 0u);
}

// Records with palette chunks: frame 0 sets entry 0 red, frame 1 entry 1
// green, the ring frame entry 2 blue; the others carry none.
FileSpec PaletteFile(bool ring) {
    FileSpec spec = PatternFile(4, 64, ring);
    spec.records[0] = MakeRecord(PaletteSetEntry(0, 63, 0, 0), {}, PatternVideo(0, 64));
    spec.records[1] = MakeRecord(PaletteSetEntry(1, 0, 63, 0), {}, PatternVideo(1, 64));
    if (ring) spec.records[4] = MakeRecord(PaletteSetEntry(2, 0, 0, 63), {}, PatternVideo(4, 64));
    return spec;
}

struct Seen {
    uint32_t frame;        // currentFrame
    uint32_t video;        // frame number found in the video data
    uint32_t changed;      // paletteChanged
    std::vector<uint8_t> entries;  // palette entries 0 to 2
};

std::vector<Seen> Play(Movra* m, int frames) {
    std::vector<Seen> seen;
    for (int i = 0; i < frames; ++i) {
        seen.push_back({m->currentFrame, PatternFrameOf(m->videoData), m->paletteChanged,
                        std::vector<uint8_t>(m->palette, m->palette + 9)});
        MovraFrameDecode(m);
        MovraAdvance(m);
    }
    return seen;
}

const std::vector<uint8_t> kRed{255, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kRedGreen{255, 0, 0, 0, 255, 0, 0, 0, 0};
const std::vector<uint8_t> kRedGreenBlue{255, 0, 0, 0, 255, 0, 0, 0, 255};

class Looping : public ::testing::TestWithParam<uint32_t> {};  // extraBuffer: streamed or preloaded

TEST_P(Looping, BackToFrameZeroClearsThePalette) {
    TempFile file(BuildFile(PaletteFile(false)));
    Movra* m = MovraOpen(file.path().c_str(), 0, GetParam());
    ASSERT_NE(m, nullptr);
    const auto seen = Play(m, 9);
    const std::vector<Seen> expected = {
        {0, 0, 1, kRed},      {1, 1, 1, kRedGreen}, {2, 2, 0, kRedGreen}, {3, 3, 0, kRedGreen},
        {0, 0, 1, kRed},  // cleared, then record 0's palette again
        {1, 1, 1, kRedGreen}, {2, 2, 0, kRedGreen}, {3, 3, 0, kRedGreen}, {0, 0, 1, kRed},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].frame, expected[i].frame) << i;
        EXPECT_EQ(seen[i].video, expected[i].video) << i;
        EXPECT_EQ(seen[i].changed, expected[i].changed) << i;
        EXPECT_EQ(seen[i].entries, expected[i].entries) << i;
    }
    MovraClose(m);
}

TEST_P(Looping, FrameZerosPaletteLastDeliveredIsNoChange) {
    FileSpec spec = PaletteFile(false);
    spec.records[1] = VideoRecord(PatternVideo(1, 64));  // only frame 0 has a palette
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(), 0, GetParam());
    ASSERT_NE(m, nullptr);
    const auto seen = Play(m, 6);
    EXPECT_EQ(seen[0].changed, 1u);
    EXPECT_EQ(seen[4].frame, 0u);
    EXPECT_EQ(seen[4].changed, 0u);
    EXPECT_EQ(seen[4].entries, kRed);
    MovraClose(m);
}

TEST_P(Looping, ThroughTheRingFrameToFrameOne) {
    TempFile file(BuildFile(PaletteFile(true)));
    Movra* m = MovraOpen(file.path().c_str(), 0, GetParam());
    ASSERT_NE(m, nullptr);
    const auto seen = Play(m, 10);
    const std::vector<Seen> expected = {
        {0, 0, 1, kRed},          {1, 1, 1, kRedGreen},     {2, 2, 0, kRedGreen},
        {3, 3, 0, kRedGreen},     {4, 4, 1, kRedGreenBlue},  // the ring frame, palette kept
        {1, 1, 1, kRedGreenBlue}, {2, 2, 0, kRedGreenBlue}, {3, 3, 0, kRedGreenBlue},
        {4, 4, 1, kRedGreenBlue}, {1, 1, 1, kRedGreenBlue},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].frame, expected[i].frame) << i;
        EXPECT_EQ(seen[i].video, expected[i].video) << i;
        EXPECT_EQ(seen[i].changed, expected[i].changed) << i;
        EXPECT_EQ(seen[i].entries, expected[i].entries) << i;
    }
    MovraClose(m);
}

INSTANTIATE_TEST_SUITE_P(StreamedAndPreloaded, Looping, ::testing::Values(0u, 1u << 20),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             return std::string(p.param == 0 ? "Streamed" : "Preloaded");
                         });

TEST(Sequence, RecordsReadOnlyWithinTheirBoundsInALongStreamedLoop) {
    // Records bigger than the ring: every one goes through the direct path.
    FileSpec spec = PatternFile(7, 30000, true);
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(), 0, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->ringCapacity, 8192u);
    uint32_t expect = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(m->currentFrame, expect);
        ASSERT_EQ(std::memcmp(m->record, PatternVideo(expect, 30000).data(), 30000), 0) << i;
        MovraAdvance(m);
        expect = expect == 7 ? 1 : expect + 1;
    }
    MovraClose(m);
}

TEST(Sequence, FrameDecodeWithoutOutputCountsOnlyTheDecode) {
    TempFile file(BuildFile(PatternFile(3, 64)));
    Movra* m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MovraFrameDecode(m), 0);
    EXPECT_EQ(m->framesDecoded, 1u);
    EXPECT_EQ(m->framesSkipped, 0u);
    EXPECT_EQ(m->rectState, 0u);
    MovraClose(m);
}

}  // namespace
}  // namespace movra::test

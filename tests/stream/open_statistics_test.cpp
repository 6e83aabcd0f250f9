// The data-rate figures and the buffering decision made at open.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "stream/statistics.h"

namespace movra::test {
namespace {

using stream::ComputeOpenStatistics;
using stream::PreloadInstead;
using stream::RingSizeFor;

// A size table with the figures of a 640x480, 1107-frame, 14 fps file:
// record 0 (palette and lead sound) is the largest; frames 944 to 957 make
// the busiest second; the rest are 7956 bytes.
std::vector<uint32_t> ExampleSizeTable() {
    std::vector<uint32_t> sizes(1107, 7956);
    sizes[0] = 77996;
    // Thirteen entries of 24584 and one of 24572 add up to 344164, the busiest 14 frames. Index
    // 943 is frame 944 because reported starts count from 1.
    for (int i = 943; i < 956; ++i) sizes[i] = 24584;
    sizes[956] = 24572;
    return sizes;
}

TEST(OpenStatistics, ExampleFile) {
    const auto sizes = ExampleSizeTable();
    const uint32_t period = 7100;
    // Integer division: 100000 / 7100 is 14.08, so the window is 14 frames.
    const uint32_t fps = 100000 / period;
    EXPECT_EQ(fps, 14u);
    const auto s = ComputeOpenStatistics(sizes.data(), 1107, fps);
    EXPECT_EQ(s.largestRecord, 77996u);
    EXPECT_EQ(s.bestSecondBytes, 344164u);
    EXPECT_EQ(s.bestSecondStart, 944u);
    EXPECT_EQ(s.averageRecord, 8229u);
    EXPECT_EQ(s.total, 9110112u);
    const uint64_t ring = RingSizeFor(MOVRA_AUTO_BUFFER, s.bestSecondBytes, period, s.total);
    // 344164 rounded up to whole 4096-byte pages is 85 pages, 348160.
    EXPECT_EQ(ring, 348160u);
    EXPECT_FALSE(PreloadInstead(s.total, ring));
}

// With 3 frames and a window of 14, no full window exists, so the total of 600 stands in for the
// busiest second and the start is frame 1.
TEST(OpenStatistics, FewerFramesThanOneSecondTakeTheWholeFile) {
    const std::vector<uint32_t> sizes{100, 200, 300};
    const auto s = ComputeOpenStatistics(sizes.data(), 3, 14);
    EXPECT_EQ(s.bestSecondBytes, 600u);
    EXPECT_EQ(s.bestSecondStart, 1u);
    EXPECT_EQ(s.averageRecord, 200u);
    EXPECT_EQ(s.largestRecord, 300u);
}

// Both size lists put the largest pair where it is not examined: 2000 at the front of the first
// list and 10000 at the end of the second. The expected results are the best of the inner pairs.
TEST(OpenStatistics, WindowsAtTheFirstAndLastPositionAreNotExamined) {
    // n = 6, window 2: starts 1 to 3 are examined (entries 1-2, 2-3, 3-4).
    std::vector<uint32_t> sizes{1000, 1000, 10, 10, 20, 5000};
    auto s = ComputeOpenStatistics(sizes.data(), 6, 2);
    EXPECT_EQ(s.bestSecondBytes, 1010u);  // entries 1-2, not 0-1
    EXPECT_EQ(s.bestSecondStart, 2u);
    sizes = {1, 2, 3, 4, 5000, 5000};
    s = ComputeOpenStatistics(sizes.data(), 6, 2);
    EXPECT_EQ(s.bestSecondBytes, 5004u);  // entries 3-4; 4-5 is not looked at
    EXPECT_EQ(s.bestSecondStart, 4u);
}

// Five windows tie at 10 bytes. Only a strictly larger sum replaces the best so far, so the first
// examined one, at index 1, is reported as frame 2.
TEST(OpenStatistics, TheFirstOfEqualWindowsWins) {
    const std::vector<uint32_t> sizes{0, 5, 5, 5, 5, 5, 5, 0};
    const auto s = ComputeOpenStatistics(sizes.data(), 8, 2);
    EXPECT_EQ(s.bestSecondBytes, 10u);
    EXPECT_EQ(s.bestSecondStart, 2u);
}

// Here the result stays at zero for both figures, unlike a file shorter than the window, which
// reports its whole size.
TEST(OpenStatistics, OneFrameMoreThanASecondExaminesNoWindow) {
    // n - 1 == window: the range of starts 1 .. n - 1 - window is empty.
    const std::vector<uint32_t> sizes{10, 20, 30};
    const auto s = ComputeOpenStatistics(sizes.data(), 3, 2);
    EXPECT_EQ(s.bestSecondBytes, 0u);
    EXPECT_EQ(s.bestSecondStart, 0u);
}

// In 32 bits the sum would wrap to 0xE0000000 and halve the average to 0x70000000.
TEST(OpenStatistics, LargeSizesDoNotWrap) {
    const std::vector<uint32_t> sizes{0xF0000000u, 0xF0000000u};
    const auto s = ComputeOpenStatistics(sizes.data(), 2, 1);
    EXPECT_EQ(s.total, 0x1E0000000ull);
    EXPECT_EQ(s.averageRecord, 0xF0000000u);
}

TEST(OpenStatistics, BufferingDecision) {
    struct Case {
        const char* what;
        uint32_t extraBuffer, bestSecond, period;
        uint64_t total;
        uint64_t ring;
        bool preload;
    };
    // An automatic request is limited to a quarter of the file but never falls below 12288: for
    // 1000000 bytes the quarter, 250000, rounds up to 62 pages, 253952. For 15000 bytes the
    // quarter is far too small, so the minimum applies. That row also shows that a file may be
    // preloaded although it is larger than the ring.
    const Case cases[] = {
        {"40000 bytes of records: 12288, streamed", MOVRA_AUTO_BUFFER, 40000, 7100, 40000, 12288, false},
        {"15000 bytes of records: preloaded", MOVRA_AUTO_BUFFER, 15000, 7100, 15000, 12288, true},
        {"extraBuffer 0 gives 8192", 0, 344164, 7100, 9110112, 8192, false},
        {"extraBuffer 0 on a small file preloads", 0, 1000, 7100, 10000, 8192, true},
        {"explicit size is rounded up", 10000, 0, 7100, 1000000, 12288, false},
        {"period 0 starts from 0x3000", MOVRA_AUTO_BUFFER, 900000, 0, 4000000, 12288, false},
        {"at most a quarter of the file", MOVRA_AUTO_BUFFER, 900000, 7100, 1000000, 253952, false},
        {"huge request does not wrap", 0xFFFFFFFEu, 0, 7100, 100, 0x100000000ull, true},
    };
    for (const Case& c : cases) {
        const uint64_t ring = RingSizeFor(c.extraBuffer, c.bestSecond, c.period, c.total);
        EXPECT_EQ(ring, c.ring) << c.what;
        EXPECT_EQ(PreloadInstead(c.total, ring), c.preload) << c.what;
    }
}

}  // namespace
}  // namespace movra::test

// Rectangle clipping and joining, at the edges where hand-written
// arithmetic overflows or lets an empty rectangle grow a union.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/window.h"

namespace {

using movra::platform::Rect;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct ClipCase {
    const char* name;
    Rect a, b, clipped;
};

TEST(Rect, ClipKeepsTheCommonPartOrNothing) {
    const ClipCase cases[] = {
        {"inside", {2, 3, 4, 5}, {0, 0, 10, 10}, {2, 3, 4, 5}},
        {"overlapping the top-left corner", {-5, -5, 10, 10}, {0, 0, 10, 10}, {0, 0, 5, 5}},
        {"touching edges only", {10, 0, 5, 5}, {0, 0, 10, 10}, {}},
        {"apart", {20, 20, 5, 5}, {0, 0, 10, 10}, {}},
        {"empty", {2, 2, 0, 5}, {0, 0, 10, 10}, {}},
        {"negative size", {5, 5, -3, 4}, {0, 0, 10, 10}, {}},
        {"right edge beyond 32 bits", {kMax - 1, 0, kMax, 4}, {0, 0, kMax, 10}, {kMax - 1, 0, 1, 4}},
        {"far left", {kMin, kMin, 10, 10}, {-4, -4, 8, 8}, {}},
        {"far left reaching in", {kMin, 0, kMax, 4}, {-4, 0, 8, 8}, {-4, 0, 3, 4}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.Clip(c.b), c.clipped);
        EXPECT_EQ(c.b.Clip(c.a), c.clipped);
    }
}

TEST(Rect, JoinHoldsBothAndIgnoresEmptyOnes) {
    EXPECT_EQ((Rect{0, 0, 2, 2}.Join({5, 6, 1, 1})), (Rect{0, 0, 6, 7}));
    // An empty rectangle far away must not stretch the union to it.
    EXPECT_EQ((Rect{4, 4, 2, 2}.Join({0, 0, 0, 0})), (Rect{4, 4, 2, 2}));
    EXPECT_EQ((Rect{100, 100, 0, 9}.Join({4, 4, 2, 2})), (Rect{4, 4, 2, 2}));
    EXPECT_TRUE((Rect{1, 1, -1, 3}.Join({7, 7, 0, 0})).Empty());
    // A union wider than 32 bits stays within them.
    const Rect wide = Rect{kMin, 0, 1, 1}.Join({kMax - 1, 0, 1, 1});
    EXPECT_EQ(wide.x, kMin);
    EXPECT_EQ(wide.width, kMax);
}

TEST(Rect, MovedAndBuiltFromEdgesStayWithin32Bits) {
    EXPECT_EQ((Rect{1, 2, 3, 4}.Moved(10, -2)), (Rect{11, 0, 3, 4}));
    EXPECT_EQ((Rect{kMax - 2, 0, 2, 2}.Moved(5, 0)), (Rect{}));  // wholly beyond: nothing left
    EXPECT_EQ(Rect::FromEdges(-int64_t{1} << 40, 0, 3, 1), (Rect{kMin, 0, kMax, 1}));
    EXPECT_TRUE(Rect::FromEdges(5, 0, 5, 10).Empty());
    EXPECT_EQ(Rect::Sized(int64_t{1} << 33, 7), (Rect{0, 0, kMax, 7}));
}

}  // namespace

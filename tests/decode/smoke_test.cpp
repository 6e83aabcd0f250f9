/*
 * Encodes a seeded random frame of 20 by 15 blocks, decodes it under both reader settings and
 * compares each picture with one rendered directly from the same runs.
 */
#include <gtest/gtest.h>
#include "support/bitstream_writer.h"
#include "decode/video.h"
#include "decode/trees.h"
#include "movra/movra.h"
using namespace movra::test;
TEST(Smoke, RandomFrame) {
    const uint32_t bpr = 20, rows = 15;
    Frame frame = RandomFrame(1, bpr * rows);
    // The order is fixed: counts give the trees, trees give the block and the writer, and the
    // block gives the store.
    SymbolCounts counts; CountSymbols(frame, counts);
    TreeSpecs trees = TreesFor(counts);
    TreeBlock block = WriteTreeBlock(trees);
    auto store = BuildStore(block);
    ASSERT_FALSE(store.empty());
    VideoWriter writer(trees);
    auto data = EncodeFrame(writer, frame, bpr * rows);
    std::vector<uint8_t> expected; RenderFrame(frame, bpr, rows, expected);
    for (uint32_t mmx = 0; mmx < 2; ++mmx) {
        MovraUseMMX(mmx);
        std::vector<uint8_t> pic(bpr * 4 * rows * 4, 0);
        TestOutput out = MakeOutput(pic.data(), bpr * 4, rows * 4, bpr * 4, false, false);
        // The last 16 bytes of data are padding, so the end passed lies before them.
        movra::decode::MovraVideoDecode(data.data(), data.data() + data.size() - 16, store.data(), out.output);
        EXPECT_EQ(pic, expected) << mmx;
    }
}

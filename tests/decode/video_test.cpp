// Video frame decoding: block types, runs, output forms, recent-value
// slots, the change map, both bit readers, and data that runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "decode/trees.h"
#include "decode/video.h"
#include "movra/movra.h"
#include "support/bitstream_writer.h"

namespace {

using movra::decode::LoadWord;
using movra::decode::MovraVideoDecode;
using namespace movra::test;

// Trees made for a set of frames, and the store built from them.
struct Coded {
    TreePlans trees;
    TreeBlock block;
    std::vector<uint8_t> store;

    explicit Coded(const std::vector<Frame>& frames, bool markerLeaves = true) {
        SymbolCounts counts;
        for (const Frame& f : frames) CountSymbols(f, counts);
        trees = TreesFor(counts, markerLeaves);
        Build();
    }
    explicit Coded(const TreePlans& plans) : trees(plans) { Build(); }
    void Build() {
        block = WriteTreeBlock(trees);
        store = BuildStore(block);
        if (store.empty()) throw std::runtime_error("trees rejected");
    }
};

// Decodes data (its last 16 bytes being the spare bytes) with the 64-bit
// reader (simd) or the 32-bit one.
void Decode(const std::vector<uint8_t>& data, std::vector<uint8_t>& store, MovraOutput* out, bool simd) {
    MovraUseMMX(simd ? 1 : 0);
    MovraVideoDecode(data.data(), data.data() + data.size() - 16, store.data(), out);
    MovraUseMMX(1);
}

VideoRun Solid(uint32_t blocks, uint32_t colour) {
    VideoRun r;
    r.type = MVR_BLOCK_SOLID;
    r.runIndex = RunIndexAtMost(blocks);
    r.fill = colour;
    return r;
}
VideoRun Skip(uint32_t blocks) {
    VideoRun r;
    r.type = MVR_BLOCK_SKIP;
    r.runIndex = RunIndexAtMost(blocks);
    return r;
}
VideoRun Mono(std::vector<uint16_t> pairsAndMasks) {
    VideoRun r;
    r.type = MVR_BLOCK_MONO;
    r.runIndex = static_cast<uint32_t>(pairsAndMasks.size() / 2 - 1);
    r.values = std::move(pairsAndMasks);
    return r;
}
VideoRun Full(std::vector<uint16_t> values) {
    VideoRun r;
    r.type = MVR_BLOCK_FULL;
    r.runIndex = static_cast<uint32_t>(values.size() / 8 - 1);
    r.values = std::move(values);
    return r;
}

// An 8-bit picture with one spare row above and below and spare bytes to
// the right, all pre-set to 0x5A, decoded top-down.
struct Canvas {
    uint32_t width, rows, pitch;
    std::vector<uint8_t> bytes;
    TestOutput out;
    Canvas(uint32_t w, uint32_t h) : width(w), rows(h), pitch(w + 8), bytes((h + 2) * (w + 8), 0x5A) {
        out = MakeOutput(At(0, 0), w, h, static_cast<int32_t>(pitch), false, false);
    }
    uint8_t* At(uint32_t x, uint32_t y) { return bytes.data() + (y + 1) * pitch + x; }
    std::vector<uint8_t> Picture() {
        std::vector<uint8_t> p;
        for (uint32_t y = 0; y < rows; ++y) p.insert(p.end(), At(0, y), At(0, y) + width);
        return p;
    }
};

// ---- Block types -------------------------------------------------------------

TEST(VideoBlocks, TwoColourMasks) {
    const Frame frame = {Mono({0x2211, 0x0000, 0x2211, 0xFFFF, 0x2211, 0x0001})};
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, 3);
    for (bool simd : {false, true}) {
        Canvas c(12, 4);
        Decode(data, coded.store, c.out.output, simd);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                EXPECT_EQ(0x11, *c.At(x, y));                                  // mask 0x0000
                EXPECT_EQ(0x22, *c.At(4 + x, y));                              // mask 0xFFFF
                EXPECT_EQ(x == 0 && y == 0 ? 0x22 : 0x11, *c.At(8 + x, y));  // mask 0x0001
            }
        }
    }
}

TEST(VideoBlocks, FullBlockRowTakesTheSecondValueAsItsLeftHalf) {
    const Frame frame = {Full({0x0403, 0x0201, 0x0807, 0x0605, 0x0C0B, 0x0A09, 0x100F, 0x0E0D})};
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, 1);
    for (bool simd : {false, true}) {
        Canvas c(4, 4);
        Decode(data, coded.store, c.out.output, simd);
        const std::vector<uint8_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        EXPECT_EQ(want, c.Picture());
    }
}

TEST(VideoBlocks, RunsContinueOnTheNextBlockRow) {
    // 3 x 2 blocks: a skip of 2, then a solid run of 3 across the row end.
    const Frame frame = {Skip(2), Solid(3, 9), Skip(1)};
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, 6);
    Canvas c(12, 8);
    Decode(data, coded.store, c.out.output, true);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
            const uint32_t block = (y / 4) * 3 + x / 4;
            EXPECT_EQ(block >= 2 && block <= 4 ? 9 : 0x5A, *c.At(x, y)) << x << "," << y;
        }
    }
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(0x5A, c.At(0, 8)[x]);  // row below the picture
}

TEST(VideoBlocks, RunPastTheGridEndsWithTheGrid) {
    // 20 blocks: skip 16, then a solid run of 2048 that only has 4 blocks left.
    const Frame frame = {Skip(16), Solid(2048, 3)};
    Coded coded({frame, {Skip(1)}});
    VideoWriter writer(coded.trees);
    std::vector<uint8_t> data = EncodeFrame(writer, frame, 20);
    // Bits after the last descriptor must not be read: make them a skip run.
    writer.Value(MVR_TREE_TYPE, Descriptor(Skip(1)));
    data = writer.Finish();
    Canvas c(80, 4);
    Decode(data, coded.store, c.out.output, true);
    for (uint32_t x = 0; x < 80; ++x) EXPECT_EQ(x < 64 ? 0x5A : 3, *c.At(x, 3));
    const uint8_t* map = c.out.output->changeMap;
    EXPECT_EQ(0, map[0]);
    EXPECT_EQ(1, map[1]);
    EXPECT_EQ(0, map[2]);     // the byte after the last group
    EXPECT_EQ(0xEE, map[3]);  // nothing beyond
}

TEST(VideoBlocks, SkipOnlyFrameLeavesThePictureAndClearsTheMap) {
    // 640 x 480: 19200 blocks, 10 skip runs of 2048 (the last one cut short).
    Frame frame(10, Skip(2048));
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, 19200);
    std::vector<uint8_t> picture(640 * 480);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> before = picture;
    TestOutput out = MakeOutput(picture.data(), 640, 480, 640, false, false);
    Decode(data, coded.store, out.output, false);
    EXPECT_EQ(before, picture);
    for (uint32_t i = 0; i <= 1200; ++i) ASSERT_EQ(0, out.output->changeMap[i]) << i;
    EXPECT_EQ(0u, out.output->walkFlags[0]);
    EXPECT_EQ(0u, out.output->walkX);
    EXPECT_EQ(0u, out.output->walkY);
}

TEST(VideoBlocks, GridIgnoresPixelsBeyondWholeBlocks) {
    // 10 x 6 pixels: 2 x 1 blocks; columns 8-9 and rows 4-5 are not touched.
    const Frame frame = {Solid(2, 4)};
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, 2);
    Canvas c(10, 6);
    Decode(data, coded.store, c.out.output, true);
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(x < 8 && y < 4 ? 4 : 0x5A, *c.At(x, y)) << x << "," << y;
    }
}

TEST(VideoBlocks, SixteenBitSolidTakesTheColourTableEntry) {
    const Frame frame = {Solid(1, 7)};
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, 1);
    uint16_t* table = movra::decode::CurrentColorTable();
    for (uint32_t i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(i);
    table[7] = 0xBEEF;
    std::vector<uint16_t> pixels(4 * 4, 0);
    TestOutput out = MakeOutput(reinterpret_cast<uint8_t*>(pixels.data()), 4, 4, 8, false, true);
    Decode(data, coded.store, out.output, false);
    for (uint16_t p : pixels) EXPECT_EQ(0xBEEF, p);
}

// ---- Output forms -----------------------------------------------------------

struct Form {
    bool wide;
    int heightMode;  // 0 none, 1 interlaced (rowStep 2 * pitch), 2 doubled
    bool bottomUp;
};

std::string FormName(const Form& f) {
    return std::string(f.wide ? "16-bit" : "8-bit") + (f.heightMode == 1 ? " interlaced" : f.heightMode == 2 ? " doubled" : "") +
           (f.bottomUp ? " bottom-up" : "");
}

// Three frames over a grid of 23 x 9 blocks (not a whole number of map
// groups), in every output form, with both readers: the pictures follow the
// reference model, nothing outside the picture's rows is written, and the
// change map gives exactly the groups written.
TEST(VideoForms, EveryFormAndBothReadersFollowTheReferencePicture) {
    const uint32_t bpr = 23, blockRows = 9, width = 4 * bpr, rows = 4 * blockRows;
    const uint64_t grid = bpr * blockRows;
    std::vector<Frame> frames;
    RandomFrameOptions first;
    first.weights[MVR_BLOCK_SKIP] = 0;
    frames.push_back(RandomFrame(11, grid, first));
    RandomFrameOptions later;
    later.weights[MVR_BLOCK_SKIP] = 3;
    later.maxRun = 30;
    frames.push_back(RandomFrame(12, grid, later));
    frames.push_back(RandomFrame(13, grid, later));
    Coded coded(frames);
    VideoWriter writer(coded.trees);
    std::vector<std::vector<uint8_t>> data;
    for (const Frame& f : frames) data.push_back(EncodeFrame(writer, f, grid));

    uint16_t* table = movra::decode::CurrentColorTable();
    for (uint32_t i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(0x8001 + i * 0x0101);

    for (bool wide : {false, true}) {
        for (int heightMode : {0, 1, 2}) {
            for (bool bottomUp : {false, true}) {
                const Form form{wide, heightMode, bottomUp};
                const uint32_t P = wide ? 2 : 1;
                const uint32_t destRows = heightMode == 0 ? rows : 2 * rows;
                const uint32_t pitch = width * P + 12;
                std::vector<uint8_t> expected((destRows + 2) * pitch, 0x5A);
                // Destination row r of the picture lies at this buffer row.
                auto bufferRow = [&](uint32_t r) { return bottomUp ? destRows - r : r + 1; };
                std::vector<uint8_t> reference;
                for (bool simd : {false, true}) {
                    SCOPED_TRACE(FormName(form) + (simd ? " 64-bit reader" : " 32-bit reader"));
                    std::vector<uint8_t> buffer((destRows + 2) * pitch, 0x5A);
                    const int32_t step = static_cast<int32_t>(heightMode == 1 ? 2 * pitch : pitch) * (bottomUp ? -1 : 1);
                    TestOutput out = MakeOutput(buffer.data() + bufferRow(0) * pitch, width, rows, step, heightMode == 2,
                                                wide);
                    reference.assign(width * rows, 0);
                    for (size_t f = 0; f < frames.size(); ++f) {
                        Decode(data[f], coded.store, out.output, simd);
                        RenderFrame(frames[f], bpr, blockRows, reference);
                        for (uint32_t i = 0; i < rows; ++i) {
                            for (uint32_t r : {heightMode == 0 ? i : 2 * i, heightMode == 2 ? 2 * i + 1 : UINT32_MAX}) {
                                if (r == UINT32_MAX) continue;
                                uint8_t* row = expected.data() + bufferRow(r) * pitch;
                                for (uint32_t x = 0; x < width; ++x) {
                                    const uint8_t index = reference[i * width + x];
                                    if (wide) {
                                        std::memcpy(row + 2 * x, &table[index], 2);
                                    } else {
                                        row[x] = index;
                                    }
                                }
                            }
                        }
                        ASSERT_EQ(expected, buffer) << "frame " << f;
                        const std::vector<uint8_t> map = ExpectedChangeMap(frames[f], grid);
                        const uint8_t* got = out.output->changeMap;
                        ASSERT_EQ(map, std::vector<uint8_t>(got, got + map.size())) << "frame " << f;
                        EXPECT_TRUE(got[map.size()] == 0 || got[map.size()] == 0xEE);
                        for (uint32_t i = static_cast<uint32_t>(map.size()) + 1; i < out.mapBytes; ++i) {
                            ASSERT_EQ(0xEE, got[i]);
                        }
                    }
                }
            }
        }
    }
}

// ---- Recent-value slots -------------------------------------------------------

// Full-block tree with literal leaves 0x1111, 0x2222, 0x3333 and the three
// markers 0x0100-0x0102 as leaves; the type tree carries one full block;
// the two-colour trees carry a marker leaf only for slot 2, so slots 0 and 1
// of the colour tree have spare slots.
TreePlans SlotTrees() {
    TreePlans trees;
    trees[MVR_TREE_BITMAP].present = false;
    WordTreePlan& colour = trees[MVR_TREE_COLOUR];
    colour.markers[0] = 0x0100, colour.markers[1] = 0x0101, colour.markers[2] = 0x0102;
    colour.leaves = CanonicalCodes({{0x0055, 1}, {0x0102, 1}});
    WordTreePlan& full = trees[MVR_TREE_FULL];
    full.markers[0] = 0x0100, full.markers[1] = 0x0101, full.markers[2] = 0x0102;
    full.leaves = CanonicalCodes({{0x1111, 2}, {0x2222, 2}, {0x3333, 3}, {0x0100, 3}, {0x0101, 3}, {0x0102, 3}});
    WordTreePlan& type = trees[MVR_TREE_TYPE];
    type.markers[0] = 0x0100, type.markers[1] = 0x0101, type.markers[2] = 0x0102;
    VideoRun one;
    one.type = MVR_BLOCK_FULL;
    VideoRun mono;
    mono.type = MVR_BLOCK_MONO;
    type.leaves = CanonicalCodes({{Descriptor(one), 1}, {Descriptor(mono), 1}});
    return trees;
}

// Row y of a full block from its two values.
std::vector<uint8_t> FullPixels(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 4; ++y) {
        const uint32_t row = values[2 * y + 1] | (values[2 * y] << 16);
        for (int x = 0; x < 4; ++x) pixels.push_back(static_cast<uint8_t>(row >> (8 * x)));
    }
    return pixels;
}

TEST(RecentValues, SlotsShiftOnEveryNewValueAndResetEveryFrame) {
    Coded coded(SlotTrees());
    VideoWriter w(coded.trees);
    VideoRun one;
    one.type = MVR_BLOCK_FULL;
    const uint32_t F = MVR_TREE_FULL;

    // Frame 1 (slots after each value in brackets, slot 0 first).
    w.StartFrame();
    w.Value(MVR_TREE_TYPE, Descriptor(one));
    w.Value(F, 0x1111, true);  // [1111 0 0]
    w.Value(F, 0x2222, true);  // [2222 1111 0]
    w.Slot(F, 1);              // 1111: [1111 2222 1111]: slots 0 and 2 now equal
    w.Slot(F, 2);              // 1111 again: equal to slot 0, nothing moves
    w.Slot(F, 1);              // 2222: [2222 1111 2222]
    w.Slot(F, 0);              // 2222: nothing moves
    w.Value(F, 0x3333, true);  // [3333 2222 1111]
    w.Slot(F, 2);              // 1111: [1111 3333 2222]
    const std::vector<uint8_t> frame1 = w.Finish();

    // Frame 2: every slot starts as the reset value 0.
    w.StartFrame();
    w.Value(MVR_TREE_TYPE, Descriptor(one));
    w.Slot(F, 0);              // 0
    w.Slot(F, 1);              // 0
    w.Slot(F, 2);              // 0
    w.Value(F, 0x1111, true);  // [1111 0 0]
    w.Slot(F, 0);              // 1111
    w.Slot(F, 1);              // 0: [0 1111 0]
    w.Value(F, 0x2222, true);  // [2222 0 1111]
    w.Slot(F, 2);              // 1111
    const std::vector<uint8_t> frame2 = w.Finish();

    for (bool simd : {false, true}) {
        SCOPED_TRACE(simd ? "64-bit reader" : "32-bit reader");
        Coded fresh(SlotTrees());
        Canvas c(4, 4);
        Decode(frame1, fresh.store, c.out.output, simd);
        EXPECT_EQ(FullPixels({0x1111, 0x2222, 0x1111, 0x1111, 0x2222, 0x2222, 0x3333, 0x1111}), c.Picture());
        movra::decode::MovraTreeRecord record;
        std::memcpy(&record, fresh.store.data() + movra::decode::kStoreRecords + 16 * F, 16);
        EXPECT_EQ(0x11111111u, LoadWord(fresh.store.data() + record.references[0]));
        EXPECT_EQ(0x33333333u, LoadWord(fresh.store.data() + record.references[1]));
        EXPECT_EQ(0x22222222u, LoadWord(fresh.store.data() + record.references[2]));
        Decode(frame2, fresh.store, c.out.output, simd);
        EXPECT_EQ(FullPixels({0, 0, 0, 0x1111, 0x1111, 0, 0x2222, 0x1111}), c.Picture());
    }
}

TEST(RecentValues, SlotWithoutALeafIsStillFilled) {
    // The colour tree's markers 0 and 1 have no leaf: their spare slots still
    // take the shifted values, though no code reaches them.
    Coded coded(SlotTrees());
    VideoWriter w(coded.trees);
    VideoRun mono;
    mono.type = MVR_BLOCK_MONO;
    w.StartFrame();
    w.Value(MVR_TREE_TYPE, Descriptor(mono));
    w.Value(MVR_TREE_COLOUR, 0x0055, true);  // [0055 0 0]; the absent mask tree gives 0
    const std::vector<uint8_t> data = w.Finish();
    Canvas c(4, 4);
    Decode(data, coded.store, c.out.output, true);
    EXPECT_EQ(std::vector<uint8_t>(16, 0x55), c.Picture());
    movra::decode::MovraTreeRecord record;
    std::memcpy(&record, coded.store.data() + movra::decode::kStoreRecords + 16 * MVR_TREE_COLOUR, 16);
    EXPECT_EQ(0x00550055u, LoadWord(coded.store.data() + record.references[0]));
    EXPECT_EQ(0u, LoadWord(coded.store.data() + record.references[1]));
}

TEST(RecentValues, SlotsFollowKeysWhenOutputsAreRewritten) {
    Coded coded(SlotTrees());
    // Give 0x1111 and 0x2222 the same output half, as a colour remap may.
    const uint32_t area = movra::decode::kStoreFixedSize + coded.block.sizes[0] + coded.block.sizes[1];
    for (uint32_t i = 0; i < coded.block.sizes[2] / 4; ++i) {
        uint8_t* node = coded.store.data() + area + 4 * i;
        const uint32_t word = LoadWord(node);
        if ((word & 0xFFFF) == 0x1111 || (word & 0xFFFF) == 0x2222) {
            movra::decode::StoreWord(node, 0x07070000u | (word & 0xFFFF));
        }
    }
    VideoWriter w(coded.trees);
    VideoRun one;
    one.type = MVR_BLOCK_FULL;
    w.StartFrame();
    w.Value(MVR_TREE_TYPE, Descriptor(one));
    w.Value(MVR_TREE_FULL, 0x1111, true);
    w.Value(MVR_TREE_FULL, 0x2222, true);  // a different key: shifts
    w.Slot(MVR_TREE_FULL, 1);              // the word of key 0x1111
    for (int i = 0; i < 5; ++i) w.Value(MVR_TREE_FULL, 0x3333, true);
    const std::vector<uint8_t> data = w.Finish();
    Canvas c(4, 4);
    Decode(data, coded.store, c.out.output, true);
    EXPECT_EQ(FullPixels({0x0707, 0x0707, 0x0707, 0x3333, 0x3333, 0x3333, 0x3333, 0x3333}), c.Picture());
}

// ---- Data that runs out, absent trees, garbage ---------------------------------

TEST(VideoLimits, DataCutShortStopsAtTheLastWholeBlock) {
    const uint32_t bpr = 10, blockRows = 6;
    const uint64_t grid = bpr * blockRows;
    RandomFrameOptions options;
    options.maxRun = 5;
    const Frame frame = RandomFrame(5, grid, options);
    Coded coded({frame});
    VideoWriter writer(coded.trees);
    std::vector<uint64_t> ends;
    const std::vector<uint8_t> whole = EncodeFrame(writer, frame, grid, &ends);
    const size_t length = whole.size() - 16;
    // First block of each run, to bound what the map may mark.
    std::vector<uint64_t> runEnd;
    uint64_t n = 0;
    for (const VideoRun& r : frame) runEnd.push_back(n += RunLength(r.runIndex));

    for (size_t cut = 0; cut <= length; ++cut) {
        uint64_t prefix = 0;
        while (prefix < ends.size() && ends[prefix] <= 8 * cut) ++prefix;
        std::vector<uint8_t> expected;
        RenderFrame(frame, bpr, blockRows, expected, prefix);
        for (int spare = 0; spare < 2; ++spare) {
            SCOPED_TRACE("cut " + std::to_string(cut) + (spare ? " zero spare" : " stream as spare"));
            // Exactly cut + 16 bytes: the spare bytes are either the rest of
            // the stream or zeros; neither may change the picture.
            std::vector<uint8_t> data(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
            for (size_t i = 0; i < 16; ++i) data.push_back(spare ? 0 : whole[cut + i]);
            for (bool simd : {false, true}) {
                std::vector<uint8_t> picture(4 * bpr * 4 * blockRows, 0);
                TestOutput out = MakeOutput(picture.data(), 4 * bpr, 4 * blockRows, 4 * bpr, false, false);
                Decode(data, coded.store, out.output, simd);
                ASSERT_EQ(expected, picture) << (simd ? "64" : "32");
                const uint8_t* map = out.output->changeMap;
                const uint64_t groups = (grid + 15) / 16;
                uint64_t marked = 0;
                for (uint64_t r = 0; r < runEnd.size() && marked <= prefix; ++r) marked = runEnd[r];
                for (uint64_t b = 0; b < grid; ++b) {
                    const uint64_t run = static_cast<uint64_t>(
                        std::upper_bound(runEnd.begin(), runEnd.end(), b) - runEnd.begin());
                    if (b < prefix && frame[run].type != MVR_BLOCK_SKIP) {
                        ASSERT_EQ(1, map[b / 16]) << b;
                    }
                }
                ASSERT_TRUE(map[groups] == 0 || map[groups] == 0xEE);
                for (uint64_t g = 0; g < groups; ++g) {
                    ASSERT_TRUE(map[g] <= 1) << g;
                    if (16 * g >= marked) {
                        ASSERT_EQ(0, map[g]) << g;
                    }
                }
            }
        }
    }
}

TEST(VideoLimits, AbsentTreesYieldTheResetValueWithoutBits) {
    TreePlans none;
    for (auto& t : none) t.present = false;
    Coded coded(none);
    for (bool simd : {false, true}) {
        // No data at all: every descriptor is 0 (one two-colour block) and
        // every colour pair and mask 0, all from no bits.
        std::vector<uint8_t> data(16, 0xFF);
        Canvas c(64, 8);
        Decode(data, coded.store, c.out.output, simd);
        EXPECT_EQ(std::vector<uint8_t>(64 * 8, 0), c.Picture());
        EXPECT_EQ(1, c.out.output->changeMap[0]);
        EXPECT_EQ(1, c.out.output->changeMap[1]);
        EXPECT_EQ(0, c.out.output->changeMap[2]);
    }
}

// Room for up to capacity bytes between two inaccessible pages: bytes
// placed against one of them (Place) make a read or write one byte beyond
// them (atEnd) or one byte before them fault in every build.
class Fence {
public:
    explicit Fence(size_t capacity) {
        page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        inside_ = (capacity + page_ - 1) / page_ * page_;
        void* map = ::mmap(nullptr, inside_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<uint8_t*>(map);
        ::mprotect(base_, page_, PROT_NONE);
        ::mprotect(base_ + page_ + inside_, page_, PROT_NONE);
    }
    ~Fence() { ::munmap(base_, inside_ + 2 * page_); }
    Fence(const Fence&) = delete;
    Fence& operator=(const Fence&) = delete;
    // A copy of bytes (at most capacity), valid until the next Place.
    uint8_t* Place(const std::vector<uint8_t>& bytes, bool atEnd) {
        if (bytes.size() > inside_) throw std::length_error("fence too small");
        uint8_t* at = atEnd ? base_ + page_ + inside_ - bytes.size() : base_ + page_;
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page_ = 0;
    size_t inside_ = 0;
    uint8_t* base_ = nullptr;
};

// Random video data on valid trees: the decoder reads nothing outside the
// data and its 16 spare bytes (a read outside faults on the fence) and
// writes nothing outside the picture (guard bytes around it stay).
TEST(VideoLimits, GarbageDataNeverReadsOutsideItsBuffer) {
    RandomFrameOptions options;
    const Frame frame = RandomFrame(21, 300, options);
    Coded coded({frame});
    std::mt19937 rng(99);
    constexpr size_t kGuard = 256;
    constexpr uint8_t kGuardByte = 0xA5;
    Fence fence(4096);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(rng() % 80 + 16);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        const uint8_t* fenced = fence.Place(data, round % 4 < 2);
        const bool doubled = round % 2 == 0;
        // A small picture too, which the data cover to its last block.
        const uint32_t width = round % 3 == 2 ? 16 : 80, rows = round % 3 == 2 ? 8 : 60;
        const size_t pictureBytes = size_t{width} * rows * (doubled ? 2 : 1);
        std::vector<uint8_t> picture(kGuard + pictureBytes + kGuard, kGuardByte);
        std::fill_n(picture.begin() + kGuard, pictureBytes, 0);
        TestOutput out = MakeOutput(picture.data() + kGuard, width, rows, static_cast<int32_t>(width), doubled, false);
        MovraUseMMX(round % 3 != 0 ? 1 : 0);
        MovraVideoDecode(fenced, fenced + data.size() - 16, coded.store.data(), out.output);
        MovraUseMMX(1);
        const auto guardIntact = [&](size_t from) {
            return std::all_of(picture.begin() + static_cast<ptrdiff_t>(from),
                               picture.begin() + static_cast<ptrdiff_t>(from + kGuard),
                               [](uint8_t b) { return b == kGuardByte; });
        };
        EXPECT_TRUE(guardIntact(0)) << "round " << round << ": written before the picture";
        EXPECT_TRUE(guardIntact(kGuard + pictureBytes)) << "round " << round << ": written after the picture";
    }
}

}  // namespace

namespace {

// Random tree blocks (mostly rejected) and, when one is accepted, random
// video data: nothing may read or write outside the exact-size buffers
// (the store and the data fenced, guard bytes around the picture).
TEST(VideoLimits, RandomTreeBlocksAndDataStayInBounds) {
    std::mt19937 rng(2024);
    int accepted = 0;
    Fence storeFence(movra::decode::kStoreFixedSize + 4 * 160), dataFence(4096);
    for (int round = 0; round < 3000; ++round) {
        const uint32_t blockSize = static_cast<uint32_t>(rng() % 64);
        std::vector<uint8_t> work(std::max<size_t>(8192, 4096 + (blockSize + 3) / 4 * 4));
        for (uint32_t i = 0; i < blockSize; ++i) {
            // Sparse ones make small, well-formed trees likely.
            work[4096 + i] = static_cast<uint8_t>(rng() & rng() & rng());
        }
        uint32_t sizes[4];
        for (uint32_t& s : sizes) s = static_cast<uint32_t>(rng() % 3 == 0 ? 0 : 4 * (rng() % 40));
        std::vector<uint8_t> built(movra::decode::kStoreFixedSize + sizes[0] + sizes[1] + sizes[2] + sizes[3]);
        if (!movra::decode::MovraBuildTrees(work.data(), blockSize, built.data(), sizes[0], sizes[1], sizes[2],
                                            sizes[3])) {
            continue;
        }
        ++accepted;
        uint8_t* store = storeFence.Place(built, true);
        for (int frame = 0; frame < 4; ++frame) {
            std::vector<uint8_t> data(rng() % 48 + 16);
            for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
            const uint8_t* fenced = dataFence.Place(data, frame < 2);
            const bool wide = rng() % 2 == 0;
            constexpr size_t kGuard = 64;
            const size_t pictureBytes = size_t{32} * 16 * (wide ? 2 : 1);
            std::vector<uint8_t> picture(kGuard + pictureBytes + kGuard, 0xA5);
            TestOutput out = MakeOutput(picture.data() + kGuard, 32, 16, wide ? 64 : 32, false, wide);
            MovraUseMMX(frame % 2 == 0 ? 1 : 0);
            MovraVideoDecode(fenced, fenced + data.size() - 16, store, out.output);
            MovraUseMMX(1);
            const auto intact = [&](size_t from) {
                return std::all_of(picture.begin() + static_cast<ptrdiff_t>(from),
                                   picture.begin() + static_cast<ptrdiff_t>(from + kGuard),
                                   [](uint8_t b) { return b == 0xA5; });
            };
            EXPECT_TRUE(intact(0) && intact(kGuard + pictureBytes)) << "round " << round << ": written outside";
        }
    }
    EXPECT_GT(accepted, 50);
}

}  // namespace

namespace {

TEST(VideoLimits, AbsentTreeOfSizeZeroLeavesTheNextTreeAlone) {
    // Trees 0-2 absent with header size 0: their slots must not be the first
    // node of tree 3, a single leaf (a solid run of 2048 in colour 9), which
    // the frame start would otherwise overwrite with the reset word.
    TreePlans plans;
    for (int t = 0; t < 3; ++t) plans[t].present = false;
    plans[3].markers[0] = 1, plans[3].markers[1] = 2, plans[3].markers[2] = 3;
    plans[3].leaves = CanonicalCodes({{Descriptor(Solid(2048, 9)), 0}});
    Coded coded(plans);
    ASSERT_EQ(0u, coded.block.sizes[2]);
    std::vector<uint8_t> data(16, 0);
    for (int frame = 0; frame < 2; ++frame) {
        Canvas c(8, 4);
        Decode(data, coded.store, c.out.output, frame == 0);
        EXPECT_EQ(std::vector<uint8_t>(32, 9), c.Picture());
    }
}

}  // namespace

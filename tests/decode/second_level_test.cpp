// Second-level tables for long codes: a store with them decodes every frame
// exactly as the same store without them, in every output form, with both
// readers, after output halves were rewritten, and when the data runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decode/trees.h"
#include "decode/video.h"
#include "movra/movra.h"
#include "support/bitstream_writer.h"

namespace {

using movra::decode::BuildSecondLevel;
using movra::decode::kStoreFixedSize;
using movra::decode::kStoreSecondLevel;
using movra::decode::kStoreTag;
using movra::decode::LoadWord;
using movra::decode::MovraVideoDecode;
using movra::decode::SecondLevelSize;
using movra::decode::StoreWord;
using namespace movra::test;

constexpr uint32_t kWidth = 64, kHeight = 48;
constexpr uint64_t kGrid = (kWidth / 4) * (kHeight / 4);

// A frame of random runs over a vocabulary of vocabulary values per tree.
// mix: the block types drawn from (types[i] for i < count).
Frame RandomFrame(uint32_t seed, uint32_t vocabulary, const std::vector<uint32_t>& types) {
    std::mt19937 gen(seed);
    auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
    Frame frame;
    uint64_t left = kGrid;
    while (left > 0) {
        VideoRun run;
        run.type = types[rng() % types.size()];
        run.runIndex = RunIndexAtMost(static_cast<uint32_t>(std::min<uint64_t>(1 + rng() % 12, left)));
        run.fill = rng() % 256;
        const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>(RunLength(run.runIndex), left));
        const uint32_t per = run.type == MVR_BLOCK_FULL ? 8 : run.type == MVR_BLOCK_MONO ? 2 : 0;
        for (uint32_t i = 0; i < blocks * per; ++i) {
            // Repeats now and then, so that recent-value leaves are taken.
            const bool repeat = !run.values.empty() && rng() % 5 == 0;
            run.values.push_back(repeat ? run.values.back() : static_cast<uint16_t>((rng() % vocabulary) * 773u + 5));
        }
        frame.push_back(std::move(run));
        left -= blocks;
    }
    return frame;
}

// Weights that give a tree of every code length up to 32 bits: value i of
// the vocabulary weighs about 1.6^-i (a Fibonacci-like spine), the rest 1.
void SkewCounts(std::map<uint32_t, uint64_t>& counts) {
    uint64_t weight = 1ull << 40;
    for (auto& kv : counts) {
        kv.second = weight > 0 ? weight : 1;
        weight = weight * 5 / 8;
    }
}

struct Case {
    const char* name;
    std::vector<uint32_t> types;
    uint32_t vocabulary;
    bool skewed;  // codes up to 32 bits (beyond both table levels)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SecondLevelTest : public ::testing::TestWithParam<Case> {};

// Decodes data into a picture that starts as pattern, returning the picture
// and the change map.
std::vector<uint8_t> DecodeInto(const std::vector<uint8_t>& data, size_t length, std::vector<uint8_t>& store,
                                bool simd, bool wide, bool doubled) {
    const uint32_t p = wide ? 2 : 1, rows = doubled ? 2 * kHeight : kHeight;
    std::vector<uint8_t> picture(size_t{kWidth} * rows * p);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    TestOutput out = MakeOutput(picture.data(), kWidth, kHeight, static_cast<int32_t>(kWidth * p), doubled, wide);
    MovraUseMMX(simd ? 1 : 0);
    MovraVideoDecode(data.data(), data.data() + length, store.data(), out.output);
    MovraUseMMX(1);
    picture.insert(picture.end(), out.output->changeMap, out.output->changeMap + out.mapBytes);
    return picture;
}

TEST_P(SecondLevelTest, DecodesAsTheFirstLevelAlone) {
    const Case& c = GetParam();
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Frame frame = RandomFrame(seed, c.vocabulary, c.types);
        SymbolCounts counts;
        CountSymbols(frame, counts);
        if (c.skewed) {
            for (auto& tree : counts) SkewCounts(tree);
        }
        TreePlans trees = TreesFor(counts);
        const TreeBlock block = WriteTreeBlock(trees);
        std::vector<uint8_t> plain = BuildStore(block);
        ASSERT_FALSE(plain.empty());
        // Exactly the bytes promised: a write beyond them is a heap overflow.
        std::vector<uint8_t> second(plain);
        second.resize(plain.size() + SecondLevelSize(block.sizes));
        BuildSecondLevel(second.data());
        ASSERT_EQ(plain.size(), LoadWord(second.data() + kStoreSecondLevel));
        VideoWriter writer(trees);
        const std::vector<uint8_t> data = EncodeFrame(writer, frame, kGrid);
        const size_t length = data.size() - 16;

        // Output halves rewritten as remapping does (keys kept): the tables
        // designate nodes, so both stores must follow.
        uint16_t tag;
        std::memcpy(&tag, plain.data() + kStoreTag, 2);
        for (size_t at = kStoreFixedSize; at < plain.size(); at += 4) {
            const uint32_t word = LoadWord(plain.data() + at);
            if ((word & 0xFFFFu) == tag || (word & 0xFFFFu) % 3 != 0) continue;
            const uint32_t remapped = (word & 0xFFFFu) | (((word >> 16) ^ 0x00FFu) << 16);
            StoreWord(plain.data() + at, remapped);
            StoreWord(second.data() + at, remapped);
        }

        for (const size_t cut : {length, length / 2, length / 7, size_t{3}, size_t{0}}) {
            for (int form = 0; form < 8; ++form) {
                const bool simd = (form & 1) != 0, wide = (form & 2) != 0, doubled = (form & 4) != 0;
                std::vector<uint8_t> cutData(data.begin(), data.begin() + static_cast<ptrdiff_t>(cut));
                cutData.resize(cut + 16, 0);
                const auto expected = DecodeInto(cutData, cut, plain, simd, wide, doubled);
                const auto got = DecodeInto(cutData, cut, second, simd, wide, doubled);
                ASSERT_EQ(expected, got) << c.name << " seed " << seed << " cut " << cut << " form " << form;
                // The recent-value leaves end the frame alike.
                ASSERT_TRUE(std::equal(plain.begin() + kStoreFixedSize, plain.end(), second.begin() + kStoreFixedSize))
                    << c.name << " seed " << seed << " cut " << cut << " form " << form;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, SecondLevelTest,
                         ::testing::Values(Case{"full", {MVR_BLOCK_FULL}, 3000, false},
                                           Case{"full_long_codes", {MVR_BLOCK_FULL}, 200, true},
                                           Case{"two_colour_long_codes", {MVR_BLOCK_MONO}, 300, true},
                                           Case{"mix_long_codes",
                                                {MVR_BLOCK_FULL, MVR_BLOCK_MONO, MVR_BLOCK_SKIP, MVR_BLOCK_SOLID},
                                                150,
                                                true},
                                           Case{"mix",
                                                {MVR_BLOCK_FULL, MVR_BLOCK_MONO, MVR_BLOCK_SKIP, MVR_BLOCK_SOLID},
                                                1000,
                                                false}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Recent-value leaves, which the fast tables designate by mirror words while
// the slots live in registers, in the places a table cannot see them: codes
// of 20 to 22 bits, beyond the first level (9 bits here) and its subtables
// (the walk ends at the leaf), and markers that no leaf carries (their
// slots are the spare slots under the mirror). The frames' values include
// ones whose own codes are longer (23 to 31 bits), so that the encoder takes
// them from the slots, and 0, which no leaf carries. The pictures, change
// maps and every word of the tree areas match the store without fast
// tables, and the pictures the model's.
struct SlotCase {
    const char* name;
    bool leaves[3];  // marker k carries a leaf
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SecondLevelSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SecondLevelSlots, DecodeAsTheLeavesThemselves) {
    const SlotCase& c = GetParam();
    constexpr uint16_t kMarkers[3] = {0x7000, 0x7001, 0x7002};
    // A spine: value 0x100 + n at n bits for n = 1 to 19, the marker leaves
    // (or values that stand in for them) at 20, 21 and 22 bits, then values
    // 0x180 + n at n bits for n = 23 to 30 and two more at 31 bits.
    std::vector<std::pair<uint32_t, uint32_t>> lengths;
    for (uint32_t n = 1; n <= 19; ++n) lengths.push_back({0x100 + n, n});
    for (uint32_t k = 0; k < 3; ++k) lengths.push_back({c.leaves[k] ? kMarkers[k] : 0x200u + k, 20 + k});
    std::vector<uint32_t> deep;
    for (uint32_t n = 23; n <= 30; ++n) deep.push_back(0x180 + n);
    deep.push_back(0x1A0);
    deep.push_back(0x1A1);
    for (const uint32_t v : deep) lengths.push_back({v, v < 0x1A0 ? v - 0x180 : 31});
    std::mt19937 gen(11);
    Frame frame;
    uint64_t left = kGrid;
    uint32_t slots[3] = {0, 0, 0};  // the encoder's view of slots that a code reaches
    while (left > 0) {
        VideoRun run{MVR_BLOCK_FULL, RunIndexAtMost(static_cast<uint32_t>(std::min<uint64_t>(1 + gen() % 9, left))), 0, {}};
        const uint32_t blocks = RunLength(run.runIndex);
        for (uint32_t i = 0; i < 8 * blocks; ++i) {
            bool zeroReachable = false;
            for (uint32_t k = 0; k < 3; ++k) zeroReachable |= c.leaves[k] && slots[k] == 0;
            const uint32_t pick = gen() % 8;
            const uint32_t value = pick == 0 && zeroReachable ? 0
                                   : pick < 5                 ? deep[gen() % deep.size()]
                                                              : 0x101 + gen() % 8;
            run.values.push_back(static_cast<uint16_t>(value));
            if (value != slots[0]) {
                slots[2] = slots[1];
                slots[1] = slots[0];
                slots[0] = value;
            }
        }
        frame.push_back(std::move(run));
        left -= blocks;
    }
    SymbolCounts counts;
    CountSymbols(frame, counts);
    TreePlans trees = TreesFor(counts, false);
    trees[MVR_TREE_FULL].leaves = CanonicalCodes(lengths);
    for (uint32_t k = 0; k < 3; ++k) trees[MVR_TREE_FULL].markers[k] = kMarkers[k];
    const TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> plain = BuildStore(block);
    ASSERT_FALSE(plain.empty());
    std::vector<uint8_t> second(plain);
    second.resize(plain.size() + SecondLevelSize(block.sizes));
    ASSERT_NE(0u, BuildSecondLevel(second.data()));
    VideoWriter writer(trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, kGrid);
    const size_t length = data.size() - 16;
    std::vector<uint8_t> reference;
    RenderFrame(frame, kWidth / 4, kHeight / 4, reference);
    for (int form = 0; form < 8; ++form) {
        const bool simd = (form & 1) != 0, wide = (form & 2) != 0, doubled = (form & 4) != 0;
        const auto expected = DecodeInto(data, length, plain, simd, wide, doubled);
        const auto got = DecodeInto(data, length, second, simd, wide, doubled);
        ASSERT_EQ(expected, got) << c.name << " form " << form;
        ASSERT_TRUE(std::equal(plain.begin() + kStoreFixedSize, plain.end(), second.begin() + kStoreFixedSize))
            << c.name << " form " << form;
    }
    const auto picture = DecodeInto(data, length, second, true, false, false);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), picture.begin())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(LongCodes, SecondLevelSlots,
                         ::testing::Values(SlotCase{"all_markers_deep", {true, true, true}},
                                           SlotCase{"marker_1_without_leaf", {true, false, true}},
                                           SlotCase{"only_marker_2", {false, false, true}}),
                         [](const ::testing::TestParamInfo<SlotCase>& p) { return std::string(p.param.name); });

// Trees the tree block leaves absent keep their private slots: a store with
// only a type tree still gets fast tables for the four trees.
TEST(SecondLevel, AbsentTreesKeepTheirFixedEntries) {
    Frame frame(3, VideoRun{MVR_BLOCK_SKIP, 59, 0, {}});
    frame.push_back(VideoRun{MVR_BLOCK_SOLID, 60, 9, {}});
    SymbolCounts counts;
    CountSymbols(frame, counts);
    TreePlans trees = TreesFor(counts);
    for (uint32_t t = 0; t < 3; ++t) trees[t].present = false;
    const TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> store = BuildStore(block);
    ASSERT_FALSE(store.empty());
    const size_t base = store.size();
    store.resize(base + SecondLevelSize(block.sizes));
    BuildSecondLevel(store.data());
    // Each absent tree's one fast entry leads to the slot its fixed entries designate.
    for (uint32_t t = 0; t < 3; ++t) {
        movra::decode::FastTree fast;
        std::memcpy(&fast, store.data() + base + sizeof fast * t, sizeof fast);
        EXPECT_EQ(0u, fast.bits);
        EXPECT_EQ(LoadWord(store.data() + movra::decode::kLookupOffset[t]) >> 8, fast.base);
        EXPECT_EQ(0u, store[base + fast.lengths]);
    }
    VideoWriter writer(trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, kGrid);
    std::vector<uint8_t> plain(store.begin(), store.begin() + static_cast<ptrdiff_t>(base));
    StoreWord(plain.data() + kStoreSecondLevel, 0);
    EXPECT_EQ(DecodeInto(data, data.size() - 16, plain, true, false, false),
              DecodeInto(data, data.size() - 16, store, true, false, false));
}

}  // namespace

namespace {

movra::decode::FastTree FastTreeOf(const std::vector<uint8_t>& store, size_t base, uint32_t t) {
    movra::decode::FastTree fast;
    std::memcpy(&fast, store.data() + base + sizeof fast * t, sizeof fast);
    return fast;
}

// A store of the plans' trees, with its fast tables after it; base is where
// they start.
std::vector<uint8_t> StoreWithFastTables(TreePlans& trees, size_t& base, uint32_t& used) {
    const TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> store = BuildStore(block);
    base = store.size();
    if (store.empty()) return store;
    store.resize(base + SecondLevelSize(block.sizes));
    used = BuildSecondLevel(store.data());
    return store;
}

}  // namespace

// The first level is as wide as the codes need and no wider: a tree of
// short codes gets its longest code's width, a tree with a long tail the
// narrowest width whose longer codes carry under 2.5% of the values (a code
// of n bits standing for 2^-n of them), at most 14 bits.
TEST(SecondLevel, FirstLevelWidthFollowsTheCodeLengths) {
    Frame frame(1, VideoRun{MVR_BLOCK_SOLID, 0, 1, {}});
    SymbolCounts counts;
    CountSymbols(frame, counts);
    TreePlans trees = TreesFor(counts);
    // Tree 0: eight codes of 3 bits. Tree 1: a spine, one code of each length
    // 1 to 24. Tree 2: 2^15 codes of 15 bits plus nothing shorter.
    std::vector<std::pair<uint32_t, uint32_t>> shortCodes, spine, flat;
    for (uint32_t i = 0; i < 8; ++i) shortCodes.push_back({0x100 + i, 3});
    for (uint32_t n = 1; n <= 24; ++n) spine.push_back({0x200 + n, n});
    spine.push_back({0x300, 24});
    for (uint32_t i = 0; i < (1u << 15); ++i) flat.push_back({0x8000 + i, 15});
    trees[0].leaves = CanonicalCodes(shortCodes);
    trees[1].leaves = CanonicalCodes(spine);
    trees[2].leaves = CanonicalCodes(flat);
    for (uint32_t t = 0; t < 3; ++t) trees[t].present = true;
    size_t base = 0;
    uint32_t used = 0;
    const std::vector<uint8_t> store = StoreWithFastTables(trees, base, used);
    ASSERT_FALSE(store.empty());
    ASSERT_NE(0u, used);
    EXPECT_EQ(3u, FastTreeOf(store, base, 0).bits);
    EXPECT_EQ(0u, FastTreeOf(store, base, 0).longShare);
    // The spine: codes beyond n bits carry 2^-n of the values; 2^-6 < 2.5% <= 2^-5.
    EXPECT_EQ(9u, FastTreeOf(store, base, 1).bits) << "no narrower than the least width";
    EXPECT_EQ(65536u >> 9, FastTreeOf(store, base, 1).longShare);
    // Every code of the flat tree is longer than the widest first level.
    EXPECT_EQ(14u, FastTreeOf(store, base, 2).bits);
    EXPECT_EQ(65536u, FastTreeOf(store, base, 2).longShare);
}

// A tree whose first level reaches a node beyond a 16-bit index gets no
// fast tables at all; the decoder then takes every value through the fixed
// tables and still gives the frame's picture.
TEST(SecondLevel, TreesBeyondSixteenBitNodeIndicesKeepTheFixedTables) {
    constexpr uint32_t kHeavy = 0x4321;
    // Full-block tree: 2^15 leaves of 16 bits under the root's 0-child, so
    // that the root's 1-child, a leaf of 1 bit, is node 65536.
    CodeTable full;
    for (uint32_t i = 0; i < (1u << 15); ++i) full.push_back(Leaf{0x1000 + i, Code{uint64_t{i} << 1, 16}});
    full.push_back(Leaf{kHeavy, Code{1, 1}});
    Frame frame;
    VideoRun run{MVR_BLOCK_FULL, RunIndexAtMost(12), 0, {}};
    for (uint32_t b = 0; b < 12; ++b)
        for (uint32_t v = 0; v < 8; ++v) run.values.push_back(static_cast<uint16_t>(v % 3 == 0 ? 0x1000 + 77 * b + v : kHeavy));
    frame.push_back(run);
    frame.push_back(VideoRun{MVR_BLOCK_SKIP, RunIndexAtMost(static_cast<uint32_t>(kGrid - 12)), 0, {}});
    SymbolCounts counts;
    CountSymbols(frame, counts);
    TreePlans trees = TreesFor(counts, false);
    trees[MVR_TREE_FULL].leaves = full;
    trees[MVR_TREE_FULL].present = true;
    size_t base = 0;
    uint32_t used = 1;
    std::vector<uint8_t> store = StoreWithFastTables(trees, base, used);
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(0u, used);
    EXPECT_EQ(0u, LoadWord(store.data() + kStoreSecondLevel));

    VideoWriter writer(trees);
    const std::vector<uint8_t> data = EncodeFrame(writer, frame, kGrid);
    std::vector<uint8_t> reference;
    RenderFrame(frame, kWidth / 4, kHeight / 4, reference);
    for (const bool simd : {false, true}) {
        std::vector<uint8_t> picture(size_t{kWidth} * kHeight, 0);
        TestOutput out = MakeOutput(picture.data(), kWidth, kHeight, kWidth, false, false);
        MovraUseMMX(simd ? 1 : 0);
        MovraVideoDecode(data.data(), data.data() + data.size() - 16, store.data(), out.output);
        MovraUseMMX(1);
        EXPECT_EQ(reference, picture) << (simd ? "64-bit reader" : "32-bit reader");
    }
}

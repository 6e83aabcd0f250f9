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

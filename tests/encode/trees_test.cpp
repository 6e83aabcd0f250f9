// Code construction: length caps, tree shape, recent-value slots and byte
// tree reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "writer/huffman.h"
#include "writer/word_tree.h"

namespace {

using namespace movra::encode;

double Kraft(const std::vector<uint8_t>& len) {
    double k = 0;
    for (uint8_t l : len)
        if (l) k += std::ldexp(1.0, -l);
    return k;
}

TEST(CodeLengths, FibonacciWeightsAreCappedAndStayComplete) {
    // Fibonacci weights make a plain Huffman code as deep as there are
    // symbols; 60 of them would need 59-bit codes.
    std::vector<uint64_t> w(60);
    w[0] = w[1] = 1;
    for (size_t i = 2; i < w.size(); ++i) w[i] = w[i - 1] + w[i - 2];
    for (unsigned cap : {32u, 24u, 16u, 8u}) {
        std::vector<uint8_t> len = BuildCodeLengths(w, cap);
        unsigned longest = 0;
        for (uint8_t l : len) longest = std::max<unsigned>(longest, l);
        EXPECT_LE(longest, cap);
        EXPECT_DOUBLE_EQ(Kraft(len), 1.0) << cap;
        // The most frequent symbol keeps the shortest code.
        EXPECT_EQ(*std::min_element(len.begin(), len.end()), len.back());
    }
}

TEST(CodeLengths, UnusedAndLoneSymbols) {
    std::vector<uint64_t> one(10, 0);
    one[7] = 5;
    std::vector<uint8_t> len = BuildCodeLengths(one, 32);
    EXPECT_EQ(std::count(len.begin(), len.end(), 0), 10);
    PrefixTree t = PrefixTree::FromLengths(len, one);
    ASSERT_EQ(t.LeafCount(), 1u);  // a one-leaf tree: no bits per value
    EXPECT_TRUE(t.HasCode(7));
    EXPECT_EQ(t.Length(7), 0);
}

TEST(PrefixTree, SmallerSubtreeGoesOnTheZeroSide) {
    // Lengths 1, 2, 3, 3: the root's 1-side has three leaves.
    std::vector<uint8_t> len{1, 2, 3, 3};
    std::vector<uint64_t> used{1, 1, 1, 1};
    PrefixTree t = PrefixTree::FromLengths(len, used);
    const auto& pre = t.Preorder();
    ASSERT_EQ(pre.size(), 7u);
    EXPECT_FALSE(pre[0].leaf);
    EXPECT_TRUE(pre[1].leaf);  // the lone leaf first, as the 0-subtree
    EXPECT_EQ(pre[1].symbol, 0u);
    EXPECT_EQ(t.Code(0), 0u);
    // Codes are read first bit lowest: symbol 1 is "1" then "0".
    EXPECT_EQ(t.Code(1), 1u);
    // Every code is a distinct path.
    std::set<std::pair<uint32_t, uint8_t>> codes;
    for (uint32_t s = 0; s < 4; ++s) codes.insert({t.Code(s), t.Length(s)});
    EXPECT_EQ(codes.size(), 4u);
}

TEST(RecentSlots, FollowTheDecodersShiftRule) {
    RecentSlots s;
    EXPECT_EQ(s.Match(0), 7u);  // reset: every slot holds 0
    s.Update(5);
    s.Update(5);  // equal to slot 0: no shift
    EXPECT_EQ(s.slot, (std::array<uint16_t, 3>{5, 0, 0}));
    s.Update(9);
    s.Update(5);  // slot 1's value: shifts, so slots 0 and 2 agree
    EXPECT_EQ(s.slot, (std::array<uint16_t, 3>{5, 9, 5}));
}

TEST(WordTree, RepeatedValuesGoThroughSlotsAndMarkersAvoidLiterals) {
    std::vector<uint16_t> a{300, 301, 300, 301, 300, 301, 300, 301, 7, 7, 7, 7};
    std::vector<std::span<const uint16_t>> frames{a, a};
    WordTreeCoder t;
    t.Plan(frames);
    ASSERT_TRUE(t.Present());
    for (uint16_t m : t.Markers()) EXPECT_FALSE(t.HasLiteral(m)) << m;
    // Alternating values live in slots 0 and 1 after their first use.
    EXPECT_TRUE(t.SlotLeaf(0) || t.SlotLeaf(1));
    BitWriter out;
    for (int f = 0; f < 2; ++f) {
        t.BeginFrame();
        for (uint16_t v : a) t.Emit(out, v);
    }
    EXPECT_GT(t.slotCodes[0] + t.slotCodes[1] + t.slotCodes[2], t.literalCodes);
}

TEST(WordTree, LaterTreesReuseByteTreesThatCoverThem) {
    std::vector<uint16_t> a, b;
    for (uint16_t v = 0; v < 400; ++v) a.push_back(static_cast<uint16_t>(v * 37));
    for (uint16_t v = 0; v < 100; ++v) b.push_back(a[v * 4]);  // bytes all seen in a
    WordTreeCoder ta, tb;
    std::vector<std::span<const uint16_t>> fa{a}, fb{b};
    ta.Plan(fa);
    tb.Plan(fb);
    ByteTreesInForce fresh, shared;
    BitWriter alone, after, first;
    tb.Write(alone, fresh);
    ta.Write(first, shared);
    uint64_t before = first.BitCount();
    tb.Write(first, shared);
    // Reuse saves at least the two byte trees' own encodings.
    EXPECT_LT(first.BitCount() - before + 2 * 9 * 20, alone.BitCount());
}

}  // namespace

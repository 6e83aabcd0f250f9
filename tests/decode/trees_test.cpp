// The tree-block bit reader, byte trees and the tree store builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decode/tree_info.h"
#include "decode/trees.h"
#include "support/bitstream_writer.h"

namespace {

using movra::decode::DecodeByteTreeValue;
using movra::decode::kStoreFixedSize;
using movra::decode::LoadWord;
using movra::decode::MovraReadByteTree;
using movra::decode::TreeBitReader;
using namespace movra::test;

// Codes written as the bits taken from the stream, first bit first.
CodeTable Codes(const std::vector<std::pair<uint32_t, std::string>>& leaves) {
    CodeTable table;
    for (const auto& [value, text] : leaves) {
        Code code;
        // The first character goes to bit 0, so "110" becomes bits 0b011 with length 3. An empty
        // text gives length 0, the code of a tree that is a single leaf.
        for (char c : text) code.bits |= static_cast<uint64_t>(c == '1') << code.length++;
        table.push_back({value, code});
    }
    return table;
}

// The second argument must be the size the reader was started with, since the count is that size
// in bits less what is left.
uint64_t BitsTaken(const TreeBitReader& r, size_t bytes) { return 8 * bytes - static_cast<uint64_t>(r.bitsLeft); }

// The tag is stored as 16 bits and widened here, so it can be compared with the low half of a
// node.
uint32_t StoreTag(const std::vector<uint8_t>& store) {
    uint16_t tag;
    std::memcpy(&tag, store.data() + movra::decode::kStoreTag, 2);
    return tag;
}

// A record is 16 bytes: the reset word and three references, which are byte offsets into the
// store.
movra::decode::MovraTreeRecord Record(const std::vector<uint8_t>& store, uint32_t t) {
    movra::decode::MovraTreeRecord r;
    std::memcpy(&r, store.data() + movra::decode::kStoreRecords + 16 * t, 16);
    return r;
}

// areaOffset is in bytes from the start of the store, while index counts 4-byte nodes in pre-order
// within one tree's area.
uint32_t Node(const std::vector<uint8_t>& store, uint32_t areaOffset, uint32_t index) {
    return LoadWord(store.data() + areaOffset + 4 * index);
}

// The low 8 bits of an entry are the number of code bits used, and the upper 24 are the byte
// offset of the node they lead to.
uint32_t Lookup(const std::vector<uint8_t>& store, uint32_t t, uint32_t index) {
    return LoadWord(store.data() + movra::decode::kLookupOffset[t] + 4 * index);
}

// ---- Bit reader -------------------------------------------------------------

TEST(TreeBitReader, FieldsMatchTheLowFirstBitOrderAtAnyAlignment) {
    std::mt19937 rng(7);
    // 61 bytes is not a multiple of 4, so the data ends in the middle of a 32-bit word.
    std::vector<uint8_t> data(61);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // A separate model of the bit order: bit i is bit i % 8 of byte i / 8, counted from the
    // lowest.
    auto bitAt = [&](uint64_t i) { return (data[i / 8] >> (i % 8)) & 1u; };
    for (int round = 0; round < 50; ++round) {
        TreeBitReader r;
        r.Start(data.data(), data.data() + data.size());
        uint64_t pos = 0;
        // Stops while 16 bits are still there, so even the widest field fits and overrun must stay
        // false to the end of the round.
        while (pos + 16 <= 8 * data.size()) {
            // Mixing single bits with bytes and words moves the position to odd places, so the
            // wider reads also start inside a byte and cross byte edges.
            const auto op = static_cast<uint32_t>(rng() % 3);
            const uint32_t width = op == 0 ? 1 : op == 1 ? 8 : 16;
            uint32_t want = 0;
            for (uint32_t i = 0; i < width; ++i) want |= bitAt(pos + i) << i;
            const uint32_t got = op == 0 ? r.Bit() : op == 1 ? r.Byte() : r.Word16();
            ASSERT_EQ(want, got) << "round " << round << " bit " << pos << " width " << width;
            pos += width;
        }
        EXPECT_FALSE(r.overrun);
    }
}

TEST(TreeBitReader, MissingBytesReadAsZeroAndOverrunOnlyOnceTaken) {
    // Exactly 5 bytes on the heap: a read past them would be caught.
    std::vector<uint8_t> data = {0xFF, 0xFF, 0xFF, 0xFF, 0x81};
    TreeBitReader r;
    r.Start(data.data(), data.data() + data.size());
    // Two words use up the four 0xFF bytes. The fifth, 0x81, then gives a 1, six 0s and a 1,
    // lowest bit first.
    EXPECT_EQ(0xFFFFu, r.Word16());
    EXPECT_EQ(0xFFFFu, r.Word16());
    EXPECT_EQ(1u, r.Bit());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0u, r.Bit());
    EXPECT_EQ(1u, r.Bit());  // bit 39, the last one of the data
    // Taking the very last bit is still within the data; overrun may be set only by a bit beyond
    // it.
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(0u, r.Byte());
    EXPECT_TRUE(r.overrun);
    // Reading goes on after an overrun and yields zeros, so a caller may check the flag late.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(0u, r.Bit());
}

// ---- Byte trees -------------------------------------------------------------

TEST(ByteTree, SingleLeafTakesTenBitsAndDecodesWithoutBits) {
    BitWriter w;
    w.Bit(0);       // leaf
    w.Byte(0x5A);   // its value
    w.Bit(0);       // terminator
    // Ones behind the tree make an extra bit visible: a reader that took too many or too few would
    // fail the count of 10.
    w.Bits(0x3FF, 10);  // what follows the tree
    std::vector<uint8_t> data = w.Bytes();
    // Room for the largest byte tree: 256 leaves need 255 internal nodes, 511 words together.
    uint32_t nodes[512];
    TreeBitReader r;
    r.Start(data.data(), data.data() + data.size());
    ASSERT_TRUE(MovraReadByteTree(r, nodes));
    EXPECT_EQ(10u, BitsTaken(r, data.size()));
    // The root is itself the leaf, so its code has no bits, and repeated decoding must leave the
    // position where it was.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0x5Au, DecodeByteTreeValue(r, nodes));
    EXPECT_EQ(10u, BitsTaken(r, data.size()));
}

TEST(ByteTree, NodesInPreorderWithByteDistancesToOneChildren) {
    BitWriter w;
    WriteByteTree(w, Codes({{7, "0"}, {9, "10"}, {11, "11"}}));
    // The lowest bit is written first, so the literal reads from right to left: 0, then 01 for the
    // code 10, then 11, then 0.
    w.Bits(0b0'11'01'0, 6);  // codes 0, 10, 11, 0 follow
    std::vector<uint8_t> data = w.Bytes();
    uint32_t nodes[512];
    TreeBitReader r;
    r.Start(data.data(), data.data() + data.size());
    ASSERT_TRUE(MovraReadByteTree(r, nodes));
    // An internal node holds the distance to its 1-child in bytes, here 8 for two 4-byte nodes,
    // while its 0-child is the next word. A leaf has the top bit set and its value below.
    EXPECT_EQ(8u, nodes[0]);            // root: 1-child two nodes on
    EXPECT_EQ(0x80000007u, nodes[1]);   // leaf 7
    EXPECT_EQ(8u, nodes[2]);
    EXPECT_EQ(0x80000009u, nodes[3]);
    EXPECT_EQ(0x8000000Bu, nodes[4]);
    EXPECT_EQ(7u, DecodeByteTreeValue(r, nodes));
    EXPECT_EQ(9u, DecodeByteTreeValue(r, nodes));
    EXPECT_EQ(11u, DecodeByteTreeValue(r, nodes));
    EXPECT_EQ(7u, DecodeByteTreeValue(r, nodes));
}

// A complete code of n leaves (256 <= n <= 512): 512 - n codes of 8 bits,
// the rest of 9 bits.
CodeTable WideTree(uint32_t leaves) {
    std::vector<std::pair<uint32_t, uint32_t>> lengths;
    // The lengths fill the code space exactly: 257 leaves give 255 codes of 8 bits and 2 of 9, and
    // 255/256 + 2/512 = 1. Values wrap at 256, so the last leaf carries 0 again.
    for (uint32_t i = 0; i < leaves; ++i) lengths.emplace_back(i & 0xFF, i < 512 - leaves ? 8 : 9);
    return CanonicalCodes(lengths);
}

TEST(ByteTree, HoldsAtMost256LeavesAndNeverWritesPastItsArea) {
    for (uint32_t leaves : {256u, 257u}) {
        BitWriter w;
        WriteByteTree(w, WideTree(leaves));
        std::vector<uint8_t> data = w.Bytes();
        // The 64 words after the tree's 512 hold a fixed pattern, so a write beyond the area is
        // noticed on every build.
        std::vector<uint32_t> area(512 + 64, 0xDEADBEEF);
        TreeBitReader r;
        r.Start(data.data(), data.data() + data.size());
        const bool ok = MovraReadByteTree(r, area.data());
        // 256 leaves make 511 nodes and fit; 257 make 513, more than the area holds.
        EXPECT_EQ(leaves == 256, ok) << leaves;
        for (size_t i = 512; i < area.size(); ++i) ASSERT_EQ(0xDEADBEEFu, area[i]);
        if (!ok) {
            // A rejected tree decodes 0 without taking bits.
            r.Start(data.data(), data.data() + data.size());
            EXPECT_EQ(0u, DecodeByteTreeValue(r, area.data()));
            EXPECT_EQ(0u, BitsTaken(r, data.size()));
        }
    }
}

TEST(ByteTree, ChainOf256LeavesDecodesItsDeepestLeaf) {
    BitWriter w;
    // Each 1-child is the next internal node, so leaf i has a code of i ones and a zero, and leaf
    // 255 has 255 ones. The 32-bit limit on word tree codes does not apply to byte trees.
    for (uint32_t i = 0; i < 255; ++i) {
        w.Bit(1);      // internal node
        w.Bit(0);      // its 0-child: leaf i
        w.Byte(i);
    }
    w.Bit(0);          // the last 1-child: leaf 255
    w.Byte(255);
    w.Bit(0);          // terminator
    for (int i = 0; i < 255; ++i) w.Bit(1);  // the code of leaf 255
    std::vector<uint8_t> data = w.Bytes();
    uint32_t nodes[512];
    TreeBitReader r;
    r.Start(data.data(), data.data() + data.size());
    ASSERT_TRUE(MovraReadByteTree(r, nodes));
    EXPECT_EQ(255u, DecodeByteTreeValue(r, nodes));
    // The tree and the 255 code bits are all in the data, so the long walk down must not run past
    // its end.
    EXPECT_FALSE(r.overrun);
}

TEST(ByteTree, StreamEndingInsideTheTreeIsRejected) {
    BitWriter w;
    WriteByteTree(w, Codes({{1, "00"}, {2, "01"}, {3, "10"}, {4, "11"}}));
    const std::vector<uint8_t> whole = w.Bytes();
    // Three internal nodes of 1 bit, four leaves of 9 bits and the terminator make 40 bits, so 5
    // bytes are needed and each shorter cut must fail.
    const size_t needed = (w.BitCount() + 7) / 8;
    for (size_t cut = 0; cut <= needed; ++cut) {
        // A copy of just the cut bytes, so that a read beyond the cut leaves the buffer instead of
        // finding the rest of the tree.
        std::vector<uint8_t> data(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        uint32_t nodes[512];
        TreeBitReader r;
        r.Start(data.data(), data.data() + data.size());
        EXPECT_EQ(cut == needed, MovraReadByteTree(r, nodes)) << cut;
    }
}

// ---- Tree store ---------------------------------------------------------------

// Tree 0 exercises every leaf kind; tree 1 reuses both byte trees; tree 2 is
// absent; tree 3 has one leaf.
TreePlans LayoutTrees() {
    TreePlans trees;
    // Pre-order: root, [A], internal, [B], internal, [marker 1 leaf], internal,
    // [value 0x0044], [marker 1 leaf again].
    trees[0].markers[0] = 0x0900;  // carried by no leaf
    // Two leaves carry this value. The later one becomes the recent-value leaf, the earlier one an
    // ordinary leaf of value 0.
    trees[0].markers[1] = 0x0201;
    trees[0].markers[2] = 0x0900;  // equal to marker 0: never matches first
    trees[0].leaves = Codes({{0x0102, "0"}, {0x0304, "10"}, {0x0201, "110"}, {0x0044, "1110"}, {0x0201, "1111"}});
    // The byte trees must hold each byte of the leaf values, with 0x0304 split into low byte 0x04
    // and high byte 0x03.
    trees[0].low = Codes({{0x02, "00"}, {0x04, "01"}, {0x01, "10"}, {0x44, "11"}});
    trees[0].high = Codes({{0x01, "0"}, {0x03, "10"}, {0x02, "110"}, {0x00, "111"}});
    trees[1].sendLow = false;
    trees[1].sendHigh = false;
    trees[1].markers[0] = 0x0304;
    trees[1].markers[1] = 0x0001;
    trees[1].markers[2] = 0x0002;
    // Both values are made only of bytes found in tree 0's byte trees, because this tree sends
    // none of its own.
    trees[1].leaves = Codes({{0x0304, "0"}, {0x0144, "1"}});
    trees[2].present = false;
    trees[3].markers[0] = 5;
    trees[3].markers[1] = 6;
    trees[3].markers[2] = 7;
    // An empty code makes the root the only leaf, so values of this tree take no bits from the
    // stream.
    trees[3].leaves = Codes({{0x0003, ""}});
    trees[3].low = Codes({{0x03, ""}});
    trees[3].high = Codes({{0x00, ""}});
    return trees;
}

TEST(TreeStore, LayoutOfNodesRecordsTagAndLookup) {
    TreePlans trees = LayoutTrees();
    TreeBlock block = WriteTreeBlock(trees);
    // The absent tree is given 40 bytes although it has no nodes, which shows whether its area is
    // left alone and tree 3 still starts behind it.
    const uint32_t sizes[4] = {block.sizes[0], block.sizes[1], 40, block.sizes[3]};
    std::vector<uint8_t> store = BuildStore(block, sizes);
    ASSERT_FALSE(store.empty());
    // The store begins with the four tree sizes as given, the absent tree's included.
    for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(sizes[t], LoadWord(store.data() + 4 * t));

    // Keys: 0 (always), 0x0102, 0x0304, 0x0044, 0x0144, 3 and the recent-value
    // leaves as 0: the lowest free value is 1.
    const uint32_t tag = StoreTag(store);
    EXPECT_EQ(1u, tag);

    const uint32_t a0 = kStoreFixedSize;
    // An internal node has the tag in its low half and the distance to its 1-child, less one node,
    // in the high half: 2 is stored as 1. A leaf has its value in both halves, so the tag must
    // differ from each leaf's low half.
    EXPECT_EQ(0x00010000u | tag, Node(store, a0, 0));  // root: 1-child 2 nodes on
    EXPECT_EQ(0x01020102u, Node(store, a0, 1));
    EXPECT_EQ(0x00010000u | tag, Node(store, a0, 2));
    EXPECT_EQ(0x03040304u, Node(store, a0, 3));
    EXPECT_EQ(0x00010000u | tag, Node(store, a0, 4));
    EXPECT_EQ(0u, Node(store, a0, 5));  // an earlier leaf of marker 1: value 0
    EXPECT_EQ(0x00010000u | tag, Node(store, a0, 6));
    EXPECT_EQ(0x00440044u, Node(store, a0, 7));
    EXPECT_EQ(0u, Node(store, a0, 8));  // recent-value leaf 1 (the last one)
    const auto r0 = Record(store, 0);
    EXPECT_EQ(0u, r0.resetWord);
    // Nodes 0 to 8 take 36 bytes. Markers 0 and 2 have no leaf and get the words at 36 and 40,
    // separate ones even though the two markers are equal.
    EXPECT_EQ(a0 + 4 * 9, r0.references[0]);   // spare slots, one each
    EXPECT_EQ(a0 + 4 * 8, r0.references[1]);
    EXPECT_EQ(a0 + 4 * 10, r0.references[2]);

    // Tree 1 decoded its values with tree 0's byte trees.
    const uint32_t a1 = a0 + sizes[0];
    EXPECT_EQ(0x00010000u | tag, Node(store, a1, 0));
    EXPECT_EQ(0u, Node(store, a1, 1));  // value 0x0304 = marker 0
    EXPECT_EQ(0x01440144u, Node(store, a1, 2));
    const auto r1 = Record(store, 1);
    // Marker 0 is a leaf of this tree, so the reference points to node 1 itself. The three nodes
    // end at byte 12, where the spare slots for markers 1 and 2 begin.
    EXPECT_EQ(a1 + 4, r1.references[0]);
    EXPECT_EQ(a1 + 12, r1.references[1]);
    EXPECT_EQ(a1 + 16, r1.references[2]);

    // Tree 2 is absent: its 40 bytes stay unwritten; its slot is private.
    const uint32_t a2 = a1 + sizes[1];
    // The fill byte must still be there, since nothing may be written for an absent tree.
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(0xCD, store[a2 + i]);
    const auto r2 = Record(store, 2);
    // All three references share one slot in the fixed part, 4 bytes per tree, hence 8 for tree 2.
    // The lookup entries lead to the same slot with a bit count of 0, so an absent tree uses no
    // bits.
    for (uint32_t ref : r2.references) EXPECT_EQ(movra::decode::kStoreAbsentSlots + 8, ref);
    EXPECT_EQ((movra::decode::kStoreAbsentSlots + 8) << 8, Lookup(store, 2, 0));
    EXPECT_EQ((movra::decode::kStoreAbsentSlots + 8) << 8, Lookup(store, 2, 4095));

    // Tree 3, read after the absent tree, is one leaf reached with 0 bits.
    const uint32_t a3 = a2 + 40;
    EXPECT_EQ(0x00030003u, Node(store, a3, 0));
    // The low 8 bits are 0 because no code bits are needed, and each index leads to the root.
    EXPECT_EQ(a3 << 8, Lookup(store, 3, 0));
    EXPECT_EQ(a3 << 8, Lookup(store, 3, 1023));

    // Tree 0's lookup: index bits are taken lowest first.
    EXPECT_EQ(((a0 + 4) << 8) | 1, Lookup(store, 0, 0b0));
    // Only the lowest bit of 0xFFE, a 0, belongs to the code. The eleven ones above it are later
    // data and must not change the entry.
    EXPECT_EQ(((a0 + 4) << 8) | 1, Lookup(store, 0, 0xFFE));
    // Code "10" appears as 0b01 and leads to node 3, 12 bytes into the area, after 2 bits.
    EXPECT_EQ(((a0 + 12) << 8) | 2, Lookup(store, 0, 0b01));
    EXPECT_EQ(((a0 + 20) << 8) | 3, Lookup(store, 0, 0b011));
    EXPECT_EQ(((a0 + 28) << 8) | 4, Lookup(store, 0, 0b0111));
    // Twelve ones still stop at node 8 after 4 bits, since the walk ends at the first leaf.
    EXPECT_EQ(((a0 + 32) << 8) | 4, Lookup(store, 0, 0xFFF));
}

TEST(TreeStore, LookupStopsAfterTwelveBitsOnLongCodes) {
    std::vector<std::pair<uint32_t, std::string>> chain;
    // Leaf i + 1 has a code of i ones and a zero, giving lengths 1 to 15. The final leaf has 15
    // ones, so the longest codes do not fit in a 12-bit index.
    for (uint32_t i = 0; i < 15; ++i) chain.emplace_back(i + 1, std::string(i, '1') + "0");
    chain.emplace_back(99, std::string(15, '1'));
    TreePlans trees;
    for (auto& t : trees) t.present = false;
    trees[2].present = true;
    // No leaf has one of these values, so none turns into a recent-value leaf and loses its value
    // in the store.
    trees[2].markers[0] = 0x1000;
    trees[2].markers[1] = 0x1001;
    trees[2].markers[2] = 0x1002;
    trees[2].leaves = Codes(chain);
    TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> store = BuildStore(block);
    ASSERT_FALSE(store.empty());
    const uint32_t a2 = kStoreFixedSize;
    // Twelve 1 bits reach the internal node at position 24 (2 nodes per level).
    EXPECT_EQ(((a2 + 4 * 24) << 8) | 12, Lookup(store, 2, 0xFFF));
    // Eleven ones and a zero make a code of exactly 12 bits, which the lookup still resolves to a
    // leaf: node 2 * 11 + 1 = 23, with value 12.
    EXPECT_EQ(((a2 + 4 * 23) << 8) | 12, Lookup(store, 2, 0x7FF));  // leaf 12
    EXPECT_EQ(0x000C000Cu, Node(store, a2, 23));
}

TEST(TreeStore, FirstTreeReusingAByteTreeDecodesZeroBytes) {
    TreePlans trees;
    for (auto& t : trees) t.present = false;
    trees[0].present = true;
    trees[0].sendHigh = false;  // no high-byte tree was ever sent
    trees[0].markers[0] = 0x0100;
    trees[0].markers[1] = 0x0101;
    trees[0].markers[2] = 0x0102;
    // Both values have a high byte of 0, which is what a byte tree that was never sent decodes to,
    // so the low byte tree alone must give them whole.
    trees[0].leaves = Codes({{0x0011, "0"}, {0x0022, "1"}});
    TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> store = BuildStore(block);
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(0x00110011u, Node(store, kStoreFixedSize, 1));
    EXPECT_EQ(0x00220022u, Node(store, kStoreFixedSize, 2));
}

TEST(TreeStore, TagIsNeverZero) {
    // No leaf has key 0 and no marker is carried by a leaf, so a free-key
    // search starting at 0 would find 0.
    TreePlans trees;
    for (auto& t : trees) t.present = false;
    trees[1].present = true;
    trees[1].markers[0] = 0x0100;
    trees[1].markers[1] = 0x0101;
    trees[1].markers[2] = 0x0102;
    trees[1].leaves = Codes({{0x0001, "0"}, {0x0002, "10"}, {0x0004, "11"}});
    TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> store = BuildStore(block);
    ASSERT_FALSE(store.empty());
    // 0 is taken in any case, and 1 and 2 are leaf values, so 3 is the lowest free value; 4 shows
    // that the search stops at the first gap.
    EXPECT_EQ(3u, StoreTag(store));
}

// ---- Malformed tree blocks -----------------------------------------------------

TreePlans OnlyTree(uint32_t t, CodeTable leaves) {
    TreePlans trees;
    for (auto& s : trees) s.present = false;
    trees[t].present = true;
    // High values that the test trees mostly do not use, so their leaves stay ordinary ones. A
    // rejection then comes from the one present tree.
    trees[t].markers[0] = 0xFFF0;
    trees[t].markers[1] = 0xFFF1;
    trees[t].markers[2] = 0xFFF2;
    trees[t].leaves = std::move(leaves);
    return trees;
}

CodeTable Chain(uint32_t depth, uint32_t value) {
    std::vector<std::pair<uint32_t, std::string>> chain;
    // Gives codes of 1 to depth bits, and the last leaf shares the full depth. The leaves all
    // carry the same value, so only the shape of the tree matters.
    for (uint32_t i = 0; i < depth; ++i) chain.emplace_back(value, std::string(i, '1') + "0");
    chain.emplace_back(value, std::string(depth, '1'));
    return Codes(chain);
}

// make fills in the block and the four header sizes apart from each other, so that a case can let
// the header contradict the block.
struct BadBlock {
    const char* name;
    std::function<void(TreeBlock&, std::vector<uint32_t>&)> make;
    // Compared as text with the builder's reason, so a block turned down for another cause also
    // fails the test.
    const char* reason;  // null: accepted
};

std::vector<BadBlock> BadBlocks() {
    std::vector<BadBlock> cases;
    // Shows that the test's own buffers and calls accept a good block, so that the rejections can
    // be put down to each case's change.
    cases.push_back({"well-formed control", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = LayoutTrees();
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, nullptr});
    cases.push_back({"byte tree of 257 leaves", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(0, Codes({{1, "0"}, {2, "1"}}));
                         // 257 leaves need 513 nodes. The low bytes 1 and 2 are still among the
                         // leaves, so the writer can encode the word tree behind it.
                         t[0].low = WideTree(257);
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, "byte tree larger than 256 leaves"});
    cases.push_back({"word tree one node over its size", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(1, Codes({{1, "0"}, {2, "10"}, {3, "11"}}));
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                         // Takes one 32-bit word from the size the writer worked out. The next
                         // case keeps the size whole, and the two together fix the limit to the
                         // word.
                         s[1] -= 4;
                     }, "word tree larger than its size in the header"});
    cases.push_back({"word tree exactly its size", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(1, Codes({{1, "0"}, {2, "10"}, {3, "11"}}));
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, nullptr});
    cases.push_back({"present tree of header size 0", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(2, Codes({{1, ""}}));
                         b = WriteTreeBlock(t);
                         // Four zeros: even a tree of one leaf needs room in the store.
                         s.assign(4, 0);
                     }, "word tree larger than its size in the header"});
    cases.push_back({"code of 32 bits", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         // A chain of depth 32 has a longest code of 32 bits, the last length
                         // allowed; the next case goes one bit beyond.
                         TreePlans t = OnlyTree(2, Chain(32, 9));
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, nullptr});
    cases.push_back({"code of 33 bits", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(2, Chain(33, 9));
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, "code longer than 32 bits"});
    cases.push_back({"100000 nested internal nodes", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         BitWriter w;
                         w.Bit(1);                                  // present
                         // The first bit says that a byte tree is sent. The ten zeros are its leaf
                         // bit, the 8-bit value 0 and the terminator.
                         w.Bit(1), w.Bits(0, 10);                   // low-byte tree: one leaf 0
                         w.Bit(1), w.Bits(0, 10);                   // high-byte tree: one leaf 0
                         w.Word16(1), w.Word16(2), w.Word16(3);     // markers
                         // Nothing but internal nodes, one inside the other. The builder must stop
                         // at the code length limit and not follow the nesting to its end.
                         for (int i = 0; i < 100000; ++i) w.Bit(1);
                         b.bytes = w.Bytes(4);
                         // Bytes(4) adds four bytes of padding, which do not count towards the
                         // size of the block.
                         b.size = static_cast<uint32_t>(b.bytes.size() - 4);
                         // 1 MiB has room for 262144 nodes, more than the 100000 written, so the
                         // size of the tree is not what turns it down.
                         s.assign({1u << 20, 0, 0, 0});
                     }, "code longer than 32 bits"});
    cases.push_back({"1-child distance beyond 16 bits", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         CodeTable leaves;
                         // The 65536 leaves lie under the root's 0-child and make 131071 nodes,
                         // which puts the root's 1-child at node 131072. Codes of 17 bits stay
                         // well under the 32-bit limit, so the distance is the cause.
                         for (uint32_t i = 0; i < 65536; ++i) leaves.push_back({5, {i << 1, 17}});
                         leaves.push_back({5, {1, 1}});
                         TreePlans t = OnlyTree(0, std::move(leaves));
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, "distance to a 1-child beyond 16 bits"});
    cases.push_back({"tree store of 16 MiB", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(3, Codes({{1, ""}}));
                         b = WriteTreeBlock(t);
                         // Fixed part and trees add up to exactly 2^24 bytes. Lookup entries keep
                         // offsets in 24 bits above the bit count, so larger offsets would not
                         // fit.
                         s.assign({0, 0, 0, (1u << 24) - kStoreFixedSize});
                     }, "tree store of 16 MiB or more"});
    cases.push_back({"tree store just under 16 MiB", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         TreePlans t = OnlyTree(3, Codes({{1, ""}}));
                         b = WriteTreeBlock(t);
                         // One word less is the largest word-aligned total below the limit and
                         // must be accepted.
                         s.assign({0, 0, 0, (1u << 24) - kStoreFixedSize - 4});
                     }, nullptr});
    cases.push_back({"every 16-bit value a key", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         std::map<uint32_t, uint64_t> counts;
                         // With 0 taken in any case, the values 1 to 65535 use up the whole 16-bit
                         // range, and the search for a tag finds nothing.
                         for (uint32_t v = 1; v < 65536; ++v) counts[v] = 1;
                         TreePlans t = OnlyTree(0, HuffmanCodes(counts));
                         // A leaf that carried a marker would be stored with key 0 and free its
                         // own value for the tag, which would spoil the case.
                         for (uint16_t& m : t[0].markers) m = 0;  // no leaf carries a marker
                         b = WriteTreeBlock(t);
                         s.assign(b.sizes, b.sizes + 4);
                     }, "no free value for the tag"});
    cases.push_back({"terminator bit of 1 (tolerated)", [](TreeBlock& b, std::vector<uint32_t>& s) {
                         BitWriter w;
                         w.Bit(1);                               // tree 0 present
                         // The zeros are the leaf bit and the value, and the 1 behind them stands
                         // where the terminator belongs. The reader must take this bit without
                         // judging it.
                         w.Bit(1), w.Bits(0, 8 + 1), w.Bit(1);   // low tree: leaf 0, terminator 1
                         w.Bit(1), w.Bits(0, 10);                // high tree: leaf 0
                         w.Word16(1), w.Word16(2), w.Word16(3);
                         // Both byte trees are single leaves, so the value of the word tree's leaf
                         // takes no bits after the leaf bit.
                         w.Bit(0), w.Bit(1);                     // one leaf (0, no bits), terminator 1
                         w.Bits(0, 3);                           // trees 1-3 absent
                         b.bytes = w.Bytes(4);
                         b.size = static_cast<uint32_t>(b.bytes.size() - 4);
                         // One node and a spare slot for each of the three markers, which the
                         // value 0 does not match, make 4 words.
                         s.assign({16, 0, 0, 0});
                     }, nullptr});
    return cases;
}

TEST(TreeStore, MalformedBlocksAreRejectedWithinTheirBuffers) {
    for (const BadBlock& c : BadBlocks()) {
        TreeBlock block;
        std::vector<uint32_t> sizes;
        c.make(block, sizes);
        // Exact-size buffers, so that any access outside them is caught.
        uint64_t total = kStoreFixedSize;
        for (uint32_t s : sizes) total += s;
        std::vector<uint8_t> store(total);
        // Rounded up to whole words, as the block need not end on a 4-byte edge.
        std::vector<uint8_t> work(std::max<size_t>(8192, 4096 + (block.size + 3) / 4 * 4));
        // The block's bytes include padding that may not fit the rounded buffer, so the copy is
        // limited to the space there is.
        std::memcpy(work.data() + 4096, block.bytes.data(), std::min<size_t>(block.bytes.size(), work.size() - 4096));
        const char* reason = nullptr;
        const bool ok =
            movra::decode::BuildTreeStore(work.data(), block.size, store.data(), sizes.data(), &reason);
        EXPECT_EQ(c.reason == nullptr, ok) << c.name;
        // Two null pointers count as equal, so an accepted block must also leave the reason null.
        EXPECT_STREQ(c.reason, reason) << c.name;
        if (ok) {
            // A tag of 0 would look like the key of a recent-value leaf.
            EXPECT_NE(0u, StoreTag(store)) << c.name;
        }
    }
}

TEST(TreeStore, BlockEndingEarlyIsRejected) {
    TreePlans trees = LayoutTrees();
    const TreeBlock whole = WriteTreeBlock(trees);
    // The last byte may be only partly used. The block is complete from this length on, so the
    // longest cut must be accepted and each shorter one refused.
    const size_t needed = (whole.bits + 7) / 8;
    for (size_t cut = 0; cut <= needed; ++cut) {
        std::vector<uint8_t> store(kStoreFixedSize + whole.sizes[0] + whole.sizes[1] + whole.sizes[2] + whole.sizes[3]);
        std::vector<uint8_t> work(8192, 0xFF);  // bytes after the cut are not zero
        std::memcpy(work.data() + 4096, whole.bytes.data(), cut);
        // The cut length is passed as the block size. The bytes behind it are in the buffer, so
        // only this size tells the builder where to stop.
        const bool ok = movra::decode::MovraBuildTrees(work.data(), static_cast<uint32_t>(cut), store.data(),
                                                       whole.sizes[0], whole.sizes[1], whole.sizes[2], whole.sizes[3]);
        EXPECT_EQ(cut == needed, ok) << cut;
    }
}

// ---- Description for the info tool -------------------------------------------

struct ExpectedTree {
    // Node counts are not listed because they follow from the leaves: 7 leaves always make 13
    // nodes.
    uint32_t leaves, longest;
    uint16_t markers[3];
    // Tells for each marker whether some leaf of the tree carries it.
    bool markerLeaf[3];
    bool lowSent, highSent;
    // For a byte tree that was not sent, this is the count of the reused one: tree 1 of
    // doubled_96x64 repeats the 27 high-byte leaves of tree 0.
    uint32_t lowLeaves, highLeaves;
};
struct ExpectedBlock {
    const char* file;
    uint32_t tag;
    // The bits taken by the trees, which need not end on a byte edge: 23415 bits end inside the
    // 2927th byte.
    uint64_t bits;
    ExpectedTree trees[4];
};

// The encoder's own account of the conformance files' tree blocks.
const ExpectedBlock kExpectedBlocks[] = {
    {"tiny_8x8", 1, 584,
     {{2, 1, {0, 1, 2}, {false, false, false}, true, true, 2, 2},
      {2, 1, {0, 1, 2}, {false, false, false}, true, true, 2, 2},
      {7, 4, {0, 1, 2}, {false, true, false}, true, true, 6, 6},
      {6, 3, {0, 1, 2}, {false, false, true}, true, true, 5, 3}}},
    {"anim_160x120", 18, 23415,
     {{115, 9, {0x0, 0x5, 0xa}, {true, true, false}, true, true, 45, 44},
      {19, 9, {0x0, 0x1, 0x2}, {true, true, true}, true, true, 10, 12},
      {944, 13, {0xb, 0xf, 0x11}, {true, true, true}, true, true, 180, 181},
      {100, 10, {0xe, 0x12, 0x18}, {false, true, true}, true, true, 95, 4}}},
    {"doubled_96x64", 9, 3382,
     {{50, 7, {0x0, 0x2, 0x4}, {true, false, true}, true, true, 35, 27},
      {13, 6, {0x0, 0x1, 0x2}, {true, true, false}, true, false, 12, 27},
      {10, 5, {0x0, 0x1, 0x2}, {true, true, true}, true, true, 6, 4},
      {102, 8, {0x9, 0xb, 0xd}, {false, true, true}, true, true, 41, 15}}},
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> data;
    // A file that cannot be opened gives an empty vector, and the size check of the caller then
    // names it.
    if (f == nullptr) return data;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

TEST(TreeInfo, DescribesTheConformanceTreeBlocks) {
    for (const ExpectedBlock& e : kExpectedBlocks) {
        const std::vector<uint8_t> file = ReadFile(std::string(MOVRA_TEST_DATA) + "/conformance/" + e.file + ".mvr");
        // The header is 104 bytes long, and copying it out of a shorter file would read past the
        // data.
        ASSERT_GE(file.size(), 104u) << e.file;
        MovraHeader h;
        std::memcpy(&h, file.data(), sizeof h);
        const size_t records = h.frameCount + (h.flags & MVR_FLAG_RING_FRAME ? 1 : 0);
        // Each record has a 4-byte size and a type byte between the header and the tree block, so
        // 20 records put the block at offset 204.
        const uint8_t* block = file.data() + 104 + 5 * records;
        movra::decode::TreeBlockInfo info;
        // The header's sizes are passed along, so this also checks that each tree fits in the size
        // its file gives.
        ASSERT_TRUE(movra::decode::DescribeTreeBlock(block, h.treeBlockSize, &info, h.treeSizes)) << info.reason;
        EXPECT_EQ(e.tag, info.tag) << e.file;
        EXPECT_EQ(e.bits, info.bitsUsed) << e.file;
        for (uint32_t t = 0; t < 4; ++t) {
            const auto& got = info.trees[t];
            const ExpectedTree& want = e.trees[t];
            SCOPED_TRACE(std::string(e.file) + " tree " + std::to_string(t));
            EXPECT_TRUE(got.present);
            EXPECT_EQ(want.leaves, got.leaves);
            // Each internal node has two children, so n leaves come with n - 1 internal nodes.
            EXPECT_EQ(2 * want.leaves - 1, got.nodes);
            EXPECT_EQ(h.treeSizes[t], got.size);
            EXPECT_EQ(want.longest, got.longestCode);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(want.markers[k], got.markers[k]);
                EXPECT_EQ(want.markerLeaf[k], got.markerIsLeaf[k]);
            }
            EXPECT_EQ(want.lowSent, got.lowTreeSent);
            EXPECT_EQ(want.highSent, got.highTreeSent);
            EXPECT_EQ(want.lowLeaves, got.lowTreeLeaves);
            EXPECT_EQ(want.highLeaves, got.highTreeLeaves);
        }
    }
}

TEST(TreeInfo, ReportsAbsentTreesAndRejections) {
    // The same trees as in the store layout test, so the description must arrive at the tag 1
    // found there.
    TreePlans trees = LayoutTrees();
    TreeBlock block = WriteTreeBlock(trees);
    movra::decode::TreeBlockInfo info;
    ASSERT_TRUE(movra::decode::DescribeTreeBlock(block.bytes.data(), block.size, &info));
    EXPECT_FALSE(info.trees[2].present);
    EXPECT_EQ(0u, info.trees[2].size);
    EXPECT_FALSE(info.trees[1].lowTreeSent);
    // Tree 1 sends no low-byte tree, and the count is that of tree 0's, which it reuses.
    EXPECT_EQ(4u, info.trees[1].lowTreeLeaves);
    EXPECT_EQ(0u, info.trees[3].longestCode);
    EXPECT_EQ(1u, info.tag);
    EXPECT_EQ(block.bits, info.bitsUsed);

    // Tree 0 gets two words less than it needs, while the block itself stays well-formed. Only the
    // check against the sizes can refuse it.
    const uint32_t small[4] = {block.sizes[0] - 8, block.sizes[1], 0, block.sizes[3]};
    EXPECT_FALSE(movra::decode::DescribeTreeBlock(block.bytes.data(), block.size, &info, small));
    EXPECT_STREQ("word tree larger than its size in the header", info.reason);
    // Here the sizes are left out and the block is two bytes short, so the refusal must come from
    // the end of the data.
    EXPECT_FALSE(movra::decode::DescribeTreeBlock(block.bytes.data(), block.size - 2, &info));
    EXPECT_STREQ("tree block ends inside a tree", info.reason);
}

}  // namespace

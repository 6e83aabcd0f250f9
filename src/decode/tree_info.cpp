/*
 * Parses the four word trees of a block in sequence and records their shape and the first fault
 * found. One bit reader, one pair of byte trees and one set of used keys serve all four, so their
 * order matters: a tree may reuse the byte trees left by an earlier one, and the tag can be chosen
 * only after the last.
 */
#include "decode/tree_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/tree_parse.h"
#include "decode/trees.h"

namespace movra::decode {

bool DescribeTreeBlock(const uint8_t* block, uint32_t size, TreeBlockInfo* info, const uint32_t* headerSizes) {
    if (info == nullptr) return false;
    *info = TreeBlockInfo{};
    auto fail = [&](const char* why) {
        info->reason = why;
        return false;
    };
    if (block == nullptr && size != 0) return fail("no tree block");
    if (headerSizes != nullptr) {
        // Summed in 64 bits so that four large header sizes cannot wrap below the limit.
        uint64_t total = kStoreFixedSize;
        for (int t = 0; t < 4; ++t) total += headerSizes[t];
        if (total >= kStoreLimit) return fail("tree store of 16 MiB or more");
    }
    uint32_t low[kByteTreeNodes];
    uint32_t high[kByteTreeNodes];
    ByteTreePair byteTrees;
    byteTrees.low = low;
    byteTrees.high = high;
    // Reset once, before the loop; resetting for each tree would lose the byte trees that later
    // ones may reuse.
    ResetByteTrees(byteTrees);
    // 8192 bytes give one bit to each of the 65536 possible 16-bit keys.
    std::vector<uint8_t> keys(8192, 0);
    keys[0] = 1;
    // Every node takes at least one bit of the block, and padding bits only
    // close the pending nodes, so this bounds an unchecked tree.
    const uint64_t unchecked = std::min<uint64_t>(8 * static_cast<uint64_t>(size) + 64, kStoreLimit / 4);
    std::vector<uint8_t> area;
    TreeBitReader reader;
    reader.Start(block, block + size);
    for (uint32_t t = 0; t < 4; ++t) {
        uint64_t capacity = unchecked;
        // Reverses size = 4 * (nodes + 3): a header size of 52 leaves room for 10 nodes, and one
        // below 12 for none.
        if (headerSizes != nullptr) capacity = headerSizes[t] / 4 >= 3 ? headerSizes[t] / 4 - 3 : 0;
        area.resize(4 * capacity);
        WordTreeParse parse;
        const char* why = ParseWordTree(reader, byteTrees, area.data(), static_cast<uint32_t>(capacity), keys.data(),
                                        parse);
        // Copied before the result is tested, so a tree that fails still shows what was read of
        // it.
        WordTreeInfo& tree = info->trees[t];
        tree.present = parse.present;
        tree.leaves = parse.leaves;
        tree.nodes = parse.nodes;
        tree.size = parse.present ? 4 * (parse.nodes + 3) : 0;
        for (int k = 0; k < 3; ++k) {
            tree.markers[k] = parse.markers[k];
            tree.markerIsLeaf[k] = parse.referenceNode[k] >= 0;
        }
        tree.longestCode = parse.longestCode;
        tree.lowTreeSent = parse.lowSent;
        tree.highTreeSent = parse.highSent;
        tree.lowTreeLeaves = parse.present ? parse.lowLeaves : 0;
        tree.highTreeLeaves = parse.present ? parse.highLeaves : 0;
        tree.terminatorSet = parse.terminatorSet;
        if (why != nullptr) return fail(why);
    }
    // Reached only when all four trees parse; after a fault bitsUsed and tag keep their initial 0.
    info->bitsUsed = 8 * static_cast<uint64_t>(size) - static_cast<uint64_t>(reader.bitsLeft);
    const int32_t tag = LowestFreeKey(keys.data());
    if (tag < 0) return fail("no free value for the tag");
    info->tag = static_cast<uint32_t>(tag);
    return true;
}

}  // namespace movra::decode

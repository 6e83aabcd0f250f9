// A description of a file's tree block, for the info tool.
#pragma once

#include <cstdint>

namespace movra::decode {

struct WordTreeInfo {
    bool present = false;
    uint32_t leaves = 0;
    uint32_t nodes = 0;
    uint32_t size = 0;              // the header size the tree needs: 4 * (nodes + 3)
    uint16_t markers[3] = {0, 0, 0};
    bool markerIsLeaf[3] = {false, false, false};
    uint32_t longestCode = 0;       // bits
    bool lowTreeSent = false;       // false: the previous low-byte tree was reused
    bool highTreeSent = false;
    uint32_t lowTreeLeaves = 0;     // leaves of the byte trees in force
    uint32_t highTreeLeaves = 0;
    bool terminatorSet = false;     // its terminator bit was 1 (tolerated)
};

struct TreeBlockInfo {
    WordTreeInfo trees[4];
    uint32_t tag = 0;
    uint64_t bitsUsed = 0;           // bits up to the fourth tree's terminator
    const char* reason = nullptr;    // why the block is malformed, else null
};

// Describes the tree block (size bytes at block; block needs no padding).
// With headerSizes (the four header tree sizes) the trees are also checked
// against them as the store builder does. False, with info->reason set,
// for a malformed block; the trees read before the fault are still filled.
bool DescribeTreeBlock(const uint8_t* block, uint32_t size, TreeBlockInfo* info,
                       const uint32_t* headerSizes = nullptr);

}  // namespace movra::decode

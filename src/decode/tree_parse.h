// The word-tree reader shared by the store builder and the tree-block
// description of the info tool.
#pragma once

#include <cstdint>

#include "decode/trees.h"

namespace movra::decode {

struct WordTreeParse {
    bool present = false;
    bool lowSent = false;
    bool highSent = false;
    uint16_t markers[3] = {0, 0, 0};
    uint32_t nodes = 0;
    uint32_t leaves = 0;
    uint32_t longestCode = 0;
    int32_t referenceNode[3] = {-1, -1, -1};  // node index of recent-value leaf k
    uint32_t lowLeaves = 0;                    // leaves of the byte trees used
    uint32_t highLeaves = 0;
    bool terminatorSet = false;  // the terminator bit was 1 (read, not rejected)
};

// Byte-tree areas plus leaf counts, carried from one word tree to the next,
// with an 8-bit first-level table of each (bit 31: leaf, bits 16-23: bits
// taken, bits 0-15: the value of a leaf, else the node reached after 8 bits).
struct ByteTreePair {
    uint32_t* low;
    uint32_t* high;
    uint32_t lowLeaves = 1;
    uint32_t highLeaves = 1;
    uint32_t lowLookup[256];
    uint32_t highLookup[256];
};

// Fills lookup for a byte tree read by ReadByteTreeNodes.
void BuildByteLookup(const uint32_t* nodes, uint32_t* lookup);
// Sets both byte trees to a single leaf of value 0 (the stand-in for a byte
// tree reused before any was sent).
void ResetByteTrees(ByteTreePair& pair);

// Reads a byte tree; returns its number of nodes, 0 on failure.
uint32_t ReadByteTreeNodes(TreeBitReader& reader, uint32_t* nodes);

// Reads one word tree (from its presence bit on) into area, which has room
// for capacity nodes. Leaves are marked by a lower half of 1, internal nodes
// by 0, as before the tag pass. Sets bit v of keys (8192 bytes) for every
// leaf key v. Returns null or the reason of a rejection.
const char* ParseWordTree(TreeBitReader& reader, ByteTreePair& byteTrees, uint8_t* area, uint32_t capacity,
                          uint8_t* keys, WordTreeParse& result);

// Lowest clear bit of keys (65536 bits), or -1 when none.
int32_t LowestFreeKey(const uint8_t* keys);

}  // namespace movra::decode

// The bit reader of the tree block and of audio chunks, byte trees and the
// four word trees of the video (the tree store).
#pragma once

#include <cstdint>
#include <cstring>

namespace movra::decode {

// Tree store layout (offsets in bytes from the start of the store).
constexpr uint32_t kStoreSizes = 0;
constexpr uint32_t kStoreLookup0 = 16;
constexpr uint32_t kStoreLookup1 = 16400;
constexpr uint32_t kStoreLookup2 = 32784;
constexpr uint32_t kStoreLookup3 = 49168;
constexpr uint32_t kStoreTag = 53264;
constexpr uint32_t kStoreRecords = 53268;
// Four private words (one per tree) in the otherwise unused bytes after the
// records: the recent-value slot of a tree that the block leaves absent, so
// that its frame-start reset never lands in another tree's area.
constexpr uint32_t kStoreAbsentSlots = 53332;
// Store offset of the second-level block (BuildSecondLevel), 0 for none.
constexpr uint32_t kStoreSecondLevel = 53348;
constexpr uint32_t kStoreFixedSize = 53352;
constexpr uint32_t kByteTreeNodes = 512;
// Limits the decoders rely on.
constexpr uint32_t kMaxCodeLength = 32;
constexpr uint32_t kStoreLimit = 1u << 24;  // lookup entries hold 24-bit offsets

constexpr uint32_t kLookupOffset[4] = {kStoreLookup0, kStoreLookup1, kStoreLookup2, kStoreLookup3};
constexpr uint32_t kLookupBits[4] = {12, 12, 12, 10};

// One word tree's record inside the store.
struct MovraTreeRecord {
    uint32_t resetWord;
    uint32_t references[3];  // store offsets of the recent-value leaves
};

// Takes bits least significant first from little-endian 32-bit words.
// Never reads at or past end: missing bytes read as 0 and set overrun once
// a bit beyond end is actually taken.
struct TreeBitReader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint32_t pending = 0;
    uint32_t count = 0;
    bool overrun = false;
    int64_t bitsLeft = 0;  // bits of [start, end) not yet taken

    void Start(const uint8_t* data, const uint8_t* dataEnd);
    uint32_t Fetch();  // next little-endian word, zero-padded at end
    uint32_t PeekWord() const;  // the word Fetch would return, without advancing

    uint32_t Bit() {
        if (count == 0) {
            pending = Fetch();
            count = 32;
        }
        const uint32_t bit = pending & 1u;
        pending >>= 1;
        --count;
        if (--bitsLeft < 0) overrun = true;
        return bit;
    }
    uint32_t Byte() {
        uint32_t value;
        if (count >= 8) {
            value = pending & 0xFFu;
            pending >>= 8;
            count -= 8;
        } else {
            const uint32_t word = Fetch();
            const uint32_t have = count;
            value = (pending | (word << have)) & 0xFFu;
            pending = have == 0 ? word >> 8 : word >> (8 - have);
            count = 24 + have;
        }
        bitsLeft -= 8;
        if (bitsLeft < 0) overrun = true;
        return value;
    }
    // The next 8 bits without taking them.
    uint32_t Peek8() const {
        if (count >= 8) return pending & 0xFFu;
        return (pending | (PeekWord() << count)) & 0xFFu;
    }
    // Takes n bits (n <= 8).
    void Skip(uint32_t n) {
        if (count >= n) {
            pending >>= n;
            count -= n;
        } else {
            const uint32_t word = Fetch();
            const uint32_t rest = n - count;
            pending = word >> rest;
            count = 32 - rest;
        }
        bitsLeft -= n;
        if (bitsLeft < 0) overrun = true;
    }
    uint32_t Word16() {
        const uint32_t low = Byte();
        return low | (Byte() << 8);
    }
};

uint32_t MovraTreeStoreFixedSize();

// Reads one byte tree (up to and including its terminator) into nodes
// (512 entries). False when the tree does not fit in its area or the
// stream ran out; then nodes holds a single leaf of value 0, so that
// decoding from it stays safe. Nothing is written outside the area.
bool MovraReadByteTree(TreeBitReader& reader, uint32_t* nodes);

// Decodes one value from a byte tree read by MovraReadByteTree.
inline uint32_t DecodeByteTreeValue(TreeBitReader& reader, const uint32_t* nodes) {
    uint32_t index = 0;
    uint32_t node = nodes[0];
    // A tree from MovraReadByteTree is at most 511 nodes deep; the bound and
    // the mask only matter for an area that never held a tree.
    for (uint32_t steps = 0; (node & 0x80000000u) == 0 && steps < kByteTreeNodes; ++steps) {
        index = (reader.Bit() != 0 ? index + (node >> 2) : index + 1) & (kByteTreeNodes - 1);
        node = nodes[index];
    }
    return node & 0xFFu;
}

// Builds the store from the tree block held in work from byte 4096 on
// (blockSize bytes; work is at least max(8192, 4096 + blockSize rounded
// up to 4) bytes). False for a malformed block (the store must not be used).
bool MovraBuildTrees(uint8_t* work, uint32_t blockSize, uint8_t* store, uint32_t size0, uint32_t size1,
                     uint32_t size2, uint32_t size3);

// As MovraBuildTrees, also giving the reason of a rejection (a static string;
// null on success).
bool BuildTreeStore(uint8_t* work, uint32_t blockSize, uint8_t* store, const uint32_t sizes[4],
                    const char** reason);

// Second-level tables (the fast tables): an optional block right after the
// four tree areas, with each tree's own first level at a width chosen from
// its code lengths, split into a byte table of lengths (the bits a lookup
// takes: all that the next lookup's position depends on) and a 16-bit
// table of node indices kFastNodesDistance bytes after it, so that one
// register reaches both. It starts with one FastTree record per tree, tree
// 0 first. An entry without kSubtableFlag designates a leaf. A length
// entry with kSubtableFlag set stops at an internal node instead: its bits
// 0-3 give the width m of a subtable and the node entry the subtable's
// number in the tree's list of subtable offsets. Subtable entries are
// indexed by the m bits after the first level and hold
// (store offset of a node) << 8 | bits taken beyond the first level. All
// entries designate nodes, never values, so remapping works on them
// unchanged.
//
// Recent-value leaves are the exception: entries that reach recent-value
// leaf k designate word k of the tree's mirror instead, the three spare
// slots after its nodes. During a frame the decoder keeps the slots there,
// side by side, and puts them back into the leaves (and the spare slots'
// own words back) when the frame ends.
struct FastTree {
    uint32_t bits;       // first-level width, 0 for a tree without codes
    uint32_t base;       // store offset of node index 0
    uint32_t lengths;    // block offset of the 2^bits length bytes
    uint32_t nodes;      // block offset of the 2^bits node indices (u16), lengths + kFastNodesDistance
    uint32_t subtables;  // block offset of the subtable offsets (u32, in block words)
    uint32_t longShare;  // share of values, in 1/65536, whose codes are longer than bits
    uint32_t mirror;     // store offset of the three mirror words, 0 for an absent tree
    uint32_t unused;
};
static_assert(sizeof(FastTree) == 32);
constexpr uint32_t kFastHeader = 4 * sizeof(FastTree);
constexpr uint32_t kSubtableFlag = 0x80u;
constexpr uint32_t kSubtableMaxBits = 8;
// Widest first level per tree: 14 bits (the type tree 12). A tree is given
// the narrowest width at which codes longer than it carry under kLongShare.
constexpr uint32_t kFastMaxBits[4] = {14, 14, 14, 12};
constexpr uint32_t kFastMinBits = 9;
constexpr uint32_t kLongShare = 65536 / 40;  // 2.5%
constexpr uint32_t kFastNodesDistance = 1u << 14;  // room for the widest table of lengths

// Bytes the block may need for trees of these header sizes.
uint32_t SecondLevelSize(const uint32_t sizes[4]);
// Fills the block after a store built by MovraBuildTrees (the store must
// have SecondLevelSize more bytes) and records it at kStoreSecondLevel.
// Returns the bytes of the block in use; 0, with no block recorded, when a
// tree has nodes beyond a 16-bit index (the decoder then uses the fixed
// tables alone).
uint32_t BuildSecondLevel(uint8_t* store);

inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace movra::decode

// The bit reader of the tree block and of audio chunks, byte trees and the
// four word trees of the video (the tree store).
#pragma once

#include <cstdint>

namespace movra::decode {

// Tree store layout (offsets in bytes from the start of the store).
constexpr uint32_t kStoreSizes = 0;
constexpr uint32_t kStoreLookup0 = 16;
constexpr uint32_t kStoreLookup1 = 16400;
constexpr uint32_t kStoreLookup2 = 32784;
constexpr uint32_t kStoreLookup3 = 49168;
constexpr uint32_t kStoreTag = 53264;
constexpr uint32_t kStoreRecords = 53268;
constexpr uint32_t kStoreFixedSize = 53352;
constexpr uint32_t kByteTreeNodes = 512;

// One word tree's record inside the store.
struct MovraTreeRecord {
    uint32_t resetWord;
    uint32_t references[3];  // store offsets of the recent-value leaves
};

// Takes bits least significant first from little-endian 32-bit words.
// Never reads at or past end: missing bytes read as 0 and set overrun.
struct TreeBitReader {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint32_t pending = 0;
    uint32_t count = 0;
    bool overrun = false;

    void Start(const uint8_t* data, const uint8_t* dataEnd);
    uint32_t Bit();
    uint32_t Byte();
    uint32_t Word16();
};

uint32_t MovraTreeStoreFixedSize();

// Reads one byte tree (up to and including its terminator) into nodes
// (512 entries). False when the tree does not fit in its area or the
// stream ran out; nothing is ever written outside the area.
bool MovraReadByteTree(TreeBitReader& reader, uint32_t* nodes);
// Decodes one value from a byte tree read by MovraReadByteTree.
uint32_t DecodeByteTreeValue(TreeBitReader& reader, const uint32_t* nodes);

// Builds the store from the tree block held in work from byte 4096 on
// (blockSize bytes; work is at least max(8192, 4096 + blockSize rounded
// up to 4) bytes). False for a malformed block (the store must not be used).
bool MovraBuildTrees(uint8_t* work, uint32_t blockSize, uint8_t* store, uint32_t size0, uint32_t size1,
                     uint32_t size2, uint32_t size3);

}  // namespace movra::decode

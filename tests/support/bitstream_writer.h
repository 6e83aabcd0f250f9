// Test-side writer of the format's bit streams: an LSB-first bit writer,
// byte trees and word trees (pre-order shape, byte trees, markers), whole
// tree blocks, and video data (descriptors, two-colour, full, skip and
// solid blocks), plus a reference picture model and a MovraOutput maker.
//
// Typical use:
//   std::vector<VideoRun> runs = {...};           // what the frame shows
//   SymbolCounts counts; CountSymbols(runs, counts);
//   auto trees = TreesFor(counts);                 // Huffman word trees
//   TreeBlock block = WriteTreeBlock(trees);       // bytes + header sizes
//   std::vector<uint8_t> store = BuildStore(block);
//   VideoWriter video(trees);
//   std::vector<uint8_t> data = EncodeFrame(video, runs);   // + 16 spare
//
// Everything throws std::invalid_argument on requests that cannot be
// encoded (a value no leaf can give, a code table that is no tree).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "movra/movra.h"

namespace movra::test {

// Writes bits least significant first, as the format reads them.
class BitWriter {
public:
    void Bit(uint32_t bit) { Bits(bit & 1u, 1); }
    // The low count bits of value, bit 0 first (count up to 64).
    void Bits(uint64_t value, uint32_t count);
    void Byte(uint32_t value) { Bits(value & 0xFFu, 8); }
    void Word16(uint32_t value) { Bits(value & 0xFFFFu, 16); }
    uint64_t BitCount() const { return bits_; }
    // The bytes so far (the last one zero-padded), then extraZeros bytes 0.
    std::vector<uint8_t> Bytes(size_t extraZeros = 0) const;

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// A code in stream order: bit 0 of bits is the first bit taken (the choice
// at the root), length bits in all (at most 64); length 0 is the code of a
// one-leaf tree.
struct Code {
    uint64_t bits = 0;
    uint32_t length = 0;
};

// A tree given by its leaves. The codes must form a complete prefix code;
// a value may occur on several leaves.
struct Leaf {
    uint32_t value = 0;
    Code code;
};
using CodeTable = std::vector<Leaf>;

// Canonical codes from (value, length) pairs (a complete code, or one leaf
// of length 0).
CodeTable CanonicalCodes(const std::vector<std::pair<uint32_t, uint32_t>>& valueLengths);
// Huffman codes for the values with non-zero counts, lengths capped at
// maxLength. One value gives a one-leaf tree.
CodeTable HuffmanCodes(const std::map<uint32_t, uint64_t>& counts, uint32_t maxLength = 32);
// The first leaf with that value, or null.
const Leaf* FindLeaf(const CodeTable& table, uint32_t value);
// Leaf indices in the order of the pre-order encoding.
std::vector<size_t> PreorderLeaves(const CodeTable& table);
uint32_t LongestCode(const CodeTable& table);

// A byte tree: 1 per internal node, 0 + 8-bit value per leaf, pre-order,
// then the terminator 0. No presence bit.
void WriteByteTree(BitWriter& out, const CodeTable& tree);

// One word tree of a tree block.
struct WordTreePlan {
    bool present = true;
    uint16_t markers[3] = {0, 0, 0};
    // 16-bit leaf values; a leaf whose value equals marker k (first match,
    // k = 0, 1, 2) is recent-value leaf k.
    CodeTable leaves;
    // false: the byte tree of that role sent for an earlier word tree stays.
    bool sendLow = true;
    bool sendHigh = true;
    // Byte trees to send; when empty, Huffman trees over the leaves' low and
    // high bytes are made (and stored here) by WriteTreeBlock.
    CodeTable low;
    CodeTable high;
};
using TreePlans = std::array<WordTreePlan, 4>;

struct TreeBlock {
    std::vector<uint8_t> bytes;  // the block, zero-padded to a multiple of 4
    uint32_t size = 0;           // bytes of the block proper
    uint32_t sizes[4] = {0, 0, 0, 0};  // header tree sizes: 8 * leaves + 8, 0 when absent
    uint64_t bits = 0;           // bits used
};

// Writes the four word trees; fills in empty byte trees of the plans.
TreeBlock WriteTreeBlock(TreePlans& trees);

// Builds a tree store from a block with MovraBuildTrees (sizes from the
// block unless given). Empty when the library rejects the block.
std::vector<uint8_t> BuildStore(const TreeBlock& block, const uint32_t* sizes = nullptr);

// ---- Video data -----------------------------------------------------------

uint32_t RunLength(uint32_t runIndex);
// The largest run index whose length is at most length (length >= 1).
uint32_t RunIndexAtMost(uint32_t length);

// A descriptor and its blocks' values.
struct VideoRun {
    uint32_t type = MVR_BLOCK_SKIP;  // MVR_BLOCK_*
    uint32_t runIndex = 0;           // 0..63
    uint32_t fill = 0;               // solid blocks' colour
    // Per block: MONO colour pair (colour 0 low byte), mask; FULL a0, b0, a1,
    // b1, a2, b2, a3, b3 (row y is b low, b high, a low, a high). The values
    // for blocks past the grid's end may be left out.
    std::vector<uint16_t> values;
};
using Frame = std::vector<VideoRun>;

uint32_t Descriptor(const VideoRun& run);
// Values of 16 pixels (row-major) as the 8 full-block values.
std::array<uint16_t, 8> FullValues(const uint8_t pixels[16]);

using SymbolCounts = std::array<std::map<uint32_t, uint64_t>, 4>;
// Adds the values each tree must carry for the runs.
void CountSymbols(const Frame& frame, SymbolCounts& counts);
// Huffman word trees for the counts. With markerLeaves, each tree gets
// three markers (values not otherwise used) as leaves with a modest count,
// so that EncodeFrame can send repeats through the recent-value slots.
TreePlans TreesFor(const SymbolCounts& counts, bool markerLeaves = true);

// Emits values of the four word trees as the decoder reads them, keeping
// the recent-value slots (keys, reset to 0 per frame) as the decoder does.
class VideoWriter {
public:
    explicit VideoWriter(const TreePlans& trees);
    void StartFrame();
    // The shortest code that yields value: a literal leaf or a recent-value
    // leaf whose slot holds it (literalOnly: literal leaves only).
    void Value(uint32_t tree, uint32_t value, bool literalOnly = false);
    // The code of recent-value leaf k of the tree (which must exist).
    void Slot(uint32_t tree, uint32_t k);
    uint32_t SlotValue(uint32_t tree, uint32_t k) const { return slots_[tree][k]; }
    // Descriptor and the blocks' values; blockEnds as for EncodeFrame.
    void Run(const VideoRun& run, uint32_t blocks, std::vector<uint64_t>* blockEnds = nullptr);
    BitWriter& Bits() { return out_; }
    // The data written since StartFrame, followed by 16 spare bytes.
    std::vector<uint8_t> Finish(uint8_t spare = 0) const;

private:
    void Emit(uint32_t tree, const Code& code, uint32_t value);
    struct TreeCodes {
        std::map<uint32_t, Code> literal;
        int32_t slotLeaf[3] = {-1, -1, -1};
        Code slotCode[3];
    };
    TreeCodes codes_[4];
    uint32_t slots_[4][3] = {};
    BitWriter out_;
};

// Encodes a frame over a grid of blocks (values for blocks past the grid
// end are not written). Starts the writer's frame. blockEnds, if given,
// receives for every block of the grid reached the number of bits written
// up to the end of its data (of its descriptor for skip and solid blocks).
std::vector<uint8_t> EncodeFrame(VideoWriter& writer, const Frame& frame, uint64_t gridBlocks,
                                 std::vector<uint64_t>* blockEnds = nullptr);

// The reference picture: applies the frame to an 8-bit picture of
// 4 * blocksPerRow by 4 * blockRows pixels (top-down, tightly packed),
// resized (zero-filled) to fit. Only the first blockLimit blocks are applied.
void RenderFrame(const Frame& frame, uint32_t blocksPerRow, uint32_t blockRows, std::vector<uint8_t>& picture,
                 uint64_t blockLimit = UINT64_MAX);
// The change map a frame gives (one byte per 16 blocks, 1 = written).
std::vector<uint8_t> ExpectedChangeMap(const Frame& frame, uint64_t gridBlocks);

// A random frame that covers the grid exactly. Weights of mono, full, skip,
// solid blocks; colours drawn from a small set so that values repeat.
struct RandomFrameOptions {
    uint32_t weights[4] = {1, 1, 1, 1};
    uint32_t colours = 16;
    uint32_t maxRun = 64;
};
Frame RandomFrame(uint32_t seed, uint64_t gridBlocks, const RandomFrameOptions& options = {});

// ---- Output descriptor for tests ---------------------------------------

// A MovraOutput over caller pixels with the geometry the output descriptor
// builds (m = 3, or 7 doubled); rowStep is signed (interlace: 2 * pitch;
// bottom-up: negative). The change map is pre-filled with 0xEE.
struct TestOutput {
    std::vector<uint64_t> storage;
    MovraOutput* output = nullptr;
    uint32_t mapBytes = 0;
};
TestOutput MakeOutput(uint8_t* topLeft, uint32_t width, uint32_t rows, int32_t rowStep, bool doubled, bool wide);

}  // namespace movra::test

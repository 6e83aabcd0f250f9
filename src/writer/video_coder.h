// Video frames: the choice of block types and the symbols each frame sends
// through the four word trees.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "writer/bit_writer.h"
#include "writer/word_tree.h"

namespace movra::encode {

enum TreeIndex { kTreeBitmap = 0, kTreeColour = 1, kTreeFull = 2, kTreeType = 3 };
enum BlockType { kBlockMono = 0, kBlockFull = 1, kBlockSkip = 2, kBlockSolid = 3 };

// Run index to number of blocks.
uint32_t RunLength(unsigned index);

struct FrameTokens {
    std::array<std::vector<uint16_t>, 4> values;  // per tree, in stream order
    std::array<uint32_t, 4> blocks{};             // blocks of each type
};

struct BlockChoiceOptions {
    // 100: exact. Lower values let a block be skipped, filled or drawn in
    // two colours when its colour error stays within a budget.
    int quality = 100;
};

// Codes `target` (blocksAcross*4 x blockRows*4 indices) against the picture
// the decoder holds (`shown`, same size), which is updated to the decoded
// result. `canSkip` is false when the decoder's picture is unknown (the
// first frame). `palette` (768 bytes) measures colour errors.
FrameTokens CodeFrame(const uint8_t* target, std::vector<uint8_t>& shown, uint32_t blocksAcross,
                      uint32_t blockRows, const uint8_t* palette, bool canSkip, const BlockChoiceOptions& options);

// Writes a frame's video data with the planned trees; the result is padded
// to a multiple of 4 bytes and is never empty.
std::vector<uint8_t> WriteFrame(const FrameTokens& tokens, std::array<WordTreeCoder, 4>& trees, uint32_t blockCount);
// The same appended to out; returns the bytes appended.
size_t WriteFrame(const FrameTokens& tokens, std::array<WordTreeCoder, 4>& trees, uint32_t blockCount,
                  std::vector<uint8_t>& out);

}  // namespace movra::encode

// Huffman code lengths with a length cap, and the prefix tree that the
// format transmits in pre-order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "writer/bit_writer.h"

namespace movra::encode {

// Code lengths for the given symbol frequencies, none longer than
// maxLength. Unused symbols (frequency 0) get length 0; a lone used symbol
// also gets length 0, since a one-leaf tree is decoded without bits.
std::vector<uint8_t> BuildCodeLengths(std::span<const uint64_t> freq, unsigned maxLength);

// A binary prefix tree over symbols 0..n-1, with every internal node's
// smaller subtree placed on its 0 side (this keeps the distance to the
// 1-child small in the decoder's node array).
class PrefixTree {
public:
    struct Node {
        bool leaf;
        uint32_t symbol;  // leaves only
    };

    PrefixTree() = default;
    // Builds the tree from code lengths (0 = no code, unless it is the only
    // used symbol, which then becomes a one-leaf tree). An all-zero input
    // with no used symbol gives an empty tree.
    static PrefixTree FromLengths(std::span<const uint8_t> lengths, std::span<const uint64_t> used);

    bool Empty() const { return preorder_.empty(); }
    bool HasCode(uint32_t symbol) const { return symbol < has_.size() && has_[symbol]; }
    uint32_t Code(uint32_t symbol) const { return code_[symbol]; }
    uint8_t Length(uint32_t symbol) const { return length_[symbol]; }
    size_t LeafCount() const { return leaves_; }
    unsigned MaxLength() const { return maxLength_; }
    // Nodes root first, each internal node followed by its 0-subtree and
    // then its 1-subtree.
    const std::vector<Node>& Preorder() const { return preorder_; }

    void Emit(BitWriter& out, uint32_t symbol) const { out.Put(code_[symbol], length_[symbol]); }

private:
    std::vector<Node> preorder_;
    std::vector<uint32_t> code_;
    std::vector<uint8_t> length_;
    std::vector<uint8_t> has_;
    size_t leaves_ = 0;
    unsigned maxLength_ = 0;
};

// A byte tree: 8-bit leaves, written as 1 = internal, 0 + byte = leaf, then
// a 0 terminator.
class ByteTree {
public:
    ByteTree() = default;
    // From byte counts; at least one leaf (a zero count everywhere gives a
    // single leaf for byte 0).
    static ByteTree FromCounts(std::span<const uint64_t> counts256, unsigned maxLength);

    void Write(BitWriter& out) const;
    uint64_t WrittenBits() const;  // size of Write's output
    bool HasCode(uint8_t b) const { return tree_.HasCode(b); }
    uint8_t Length(uint8_t b) const { return tree_.Length(b); }
    void Emit(BitWriter& out, uint8_t b) const { tree_.Emit(out, b); }
    const PrefixTree& Tree() const { return tree_; }

private:
    PrefixTree tree_;
};

}  // namespace movra::encode

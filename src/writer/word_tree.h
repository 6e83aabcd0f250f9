// Word trees: 16-bit values coded with a Huffman tree whose leaf values are
// sent through a low-byte and a high-byte tree, plus three recent-value
// slots that the decoder keeps per tree and resets at every frame start.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "writer/bit_writer.h"
#include "writer/huffman.h"

namespace movra::encode {

// The recent-value slots as the decoder keeps them: reset to 0 at a frame
// start; a value different from slot 0 shifts the slots and enters slot 0.
// Since an ordinary leaf and a slot leaf holding the same value leave the
// same words behind, the slots depend only on the values sent.
struct RecentSlots {
    std::array<uint16_t, 3> slot{0, 0, 0};
    void Reset() { slot = {0, 0, 0}; }
    // Bit k set when slot k holds v.
    unsigned Match(uint16_t v) const {
        return (slot[0] == v ? 1u : 0u) | (slot[1] == v ? 2u : 0u) | (slot[2] == v ? 4u : 0u);
    }
    void Update(uint16_t v) {
        if (v != slot[0]) {
            slot[2] = slot[1];
            slot[1] = slot[0];
            slot[0] = v;
        }
    }
};

// The byte trees in force while a tree block is written: a word tree may
// leave out either and use the one sent for an earlier tree.
struct ByteTreesInForce {
    bool haveLow = false, haveHigh = false;
    ByteTree low, high;
};

class WordTreeCoder {
public:
    static constexpr uint32_t kSlotSymbol = 65536;  // symbols 65536..65538 are the slots
    static constexpr unsigned kMaxCodeLength = 32;

    // Builds the tree from every value the tree will send, frame by frame
    // (the slots reset between frames). No values: the tree is absent.
    void Plan(std::span<const std::span<const uint16_t>> frames);

    bool Present() const { return present_; }
    size_t LeafCount() const { return tree_.LeafCount(); }
    unsigned LongestCode() const { return tree_.MaxLength(); }
    // Bytes the decoder's node array needs: 8 per leaf plus 8.
    uint32_t MemorySize() const { return static_cast<uint32_t>(8 * tree_.LeafCount() + 8); }
    const std::array<uint16_t, 3>& Markers() const { return markers_; }
    bool SlotLeaf(unsigned k) const { return tree_.HasCode(kSlotSymbol + k); }
    bool HasLiteral(uint16_t v) const { return tree_.HasCode(v); }
    // Values that are keys of ordinary leaves.
    std::vector<uint16_t> LiteralValues() const;

    // The tree's part of the tree block.
    void Write(BitWriter& out, ByteTreesInForce& inForce) const;

    // Video stream side: mirror the decoder's slots.
    void BeginFrame() { slots_.Reset(); }
    void Emit(BitWriter& out, uint16_t v) {
        PutCode(out, code_.data(), Choose(v, slots_.Match(v)), slotCodes, literalCodes);
        slots_.Update(v);
    }
    // Code length the next Emit of v would use (0 when not codable).
    unsigned CostOf(uint16_t v) const;

    // Codes sent through slot leaves / literal leaves by Emit, for reports.
    uint64_t slotCodes[3] = {0, 0, 0};
    uint64_t literalCodes = 0;

    // One frame's codes, the same as BeginFrame and Emit give, with the
    // slots and counts held apart from the coder (as a local variable they
    // stay out of memory while the bits are stored). Done adds the counts.
    class FrameCoder {
    public:
        explicit FrameCoder(WordTreeCoder& tree)
            : tree_(tree), literalLength_(tree.literalLength_.data()), code_(tree.code_.data()),
              slotLength_(tree.slotLength_) {}
        template <typename Writer>
        void Emit(Writer& out, uint16_t v) {
            PutCode(out, code_, ChooseCode(literalLength_, slotLength_, v, slots_.Match(v)), slotCodes_, literalCodes_);
            slots_.Update(v);
        }
        void Done() {
            for (unsigned k = 0; k < 3; ++k) tree_.slotCodes[k] += slotCodes_[k];
            tree_.literalCodes += literalCodes_;
        }

    private:
        WordTreeCoder& tree_;
        const uint8_t* literalLength_;
        const uint64_t* code_;
        std::array<uint8_t, 3> slotLength_;
        RecentSlots slots_;
        uint64_t slotCodes_[3] = {0, 0, 0};
        uint64_t literalCodes_ = 0;
    };

private:
    void ChooseMarkers();
    // The code Emit takes for v with the slots in mask holding it: the
    // shortest, a literal before a slot and a lower slot before a higher
    // one; -1 when there is none.
    static int ChooseCode(const uint8_t* literalLength, const std::array<uint8_t, 3>& slotLength, uint16_t v,
                          unsigned mask) {
        unsigned best = literalLength[v];
        int chosen = best != kNoCode ? v : -1;
        if (mask != 0)
            for (unsigned k = 0; k < 3; ++k)
                if ((mask & (1u << k)) && slotLength[k] < best) {
                    best = slotLength[k];
                    chosen = static_cast<int>(kSlotSymbol + k);
                }
        return chosen;
    }
    int Choose(uint16_t v, unsigned mask) const { return ChooseCode(literalLength_.data(), slotLength_, v, mask); }
    // Writes code c (codes: code | length << 32) and counts it.
    template <typename Writer>
    static void PutCode(Writer& out, const uint64_t* codes, int c, uint64_t (&slotCounts)[3], uint64_t& literalCount) {
        if (c < 0) NoCode();
        const uint64_t code = codes[static_cast<size_t>(c)];
        out.Put(static_cast<uint32_t>(code), static_cast<unsigned>(code >> 32));
        if (c >= static_cast<int>(kSlotSymbol)) ++slotCounts[c - static_cast<int>(kSlotSymbol)];
        else ++literalCount;
    }
    // Code lengths of the tree just built, kNoCode for values without one,
    // and the codes.
    void TakeLengths();
    [[noreturn]] static void NoCode();
    static constexpr uint8_t kNoCode = 255;

    bool present_ = false;
    PrefixTree tree_;
    std::array<uint16_t, 3> markers_{0, 1, 2};
    RecentSlots slots_;
    std::vector<uint8_t> literalLength_ = std::vector<uint8_t>(65536, kNoCode);
    std::array<uint8_t, 3> slotLength_{kNoCode, kNoCode, kNoCode};
    std::vector<uint64_t> code_ = std::vector<uint64_t>(kSlotSymbol + 3, 0);  // code | length << 32
};

}  // namespace movra::encode

#include "writer/word_tree.h"

#include <algorithm>
#include <stdexcept>

namespace movra::encode {
namespace {

constexpr unsigned kByteTreeMaxLength = 24;
constexpr size_t kSymbols = WordTreeCoder::kSlotSymbol + 3;

}  // namespace

void WordTreeCoder::TakeLengths() {
    std::fill(literalLength_.begin(), literalLength_.end(), kNoCode);
    slotLength_.fill(kNoCode);
    std::fill(code_.begin(), code_.end(), 0);
    for (const PrefixTree::Node& n : tree_.Preorder()) {
        if (!n.leaf) continue;
        const uint32_t c = n.symbol;
        code_[c] = tree_.Code(c) | uint64_t{tree_.Length(c)} << 32;
        if (c < kSlotSymbol) literalLength_[c] = tree_.Length(c);
        else slotLength_[c - kSlotSymbol] = tree_.Length(c);
    }
}

void WordTreeCoder::NoCode() { throw std::logic_error("value has no code in its tree"); }

void WordTreeCoder::Plan(std::span<const std::span<const uint16_t>> frames) {
    size_t total = 0;
    for (auto f : frames) total += f.size();
    present_ = total > 0;
    tree_ = PrefixTree();
    TakeLengths();
    if (!present_) return;

    // A value that no slot holds always takes its own leaf, so only the
    // values found in slots are chosen again in each round: they are kept
    // with their slot masks, the others only counted.
    std::vector<uint64_t> plain(kSymbols, 0);
    std::vector<uint32_t> inSlots;  // value | mask << 16
    {
        RecentSlots s;
        for (auto f : frames) {
            s.Reset();
            for (uint16_t v : f) {
                const unsigned m = s.Match(v);
                if (m == 0) ++plain[v];
                else inSlots.push_back(v | m << 16);
                s.Update(v);
            }
        }
    }
    // First guess: a value found in a slot goes through the lowest such slot.
    std::vector<uint64_t> freq = plain;
    for (uint32_t e : inSlots) {
        const unsigned m = e >> 16;
        ++freq[kSlotSymbol + (m & 1u ? 0 : m & 2u ? 1 : 2)];
    }
    // Then let each value take its cheapest code in the tree so far and
    // rebuild; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        tree_ = PrefixTree::FromLengths(BuildCodeLengths(freq, kMaxCodeLength), freq);
        TakeLengths();
        if (round == 2) break;
        // Every symbol counted has a code in the tree built from the counts.
        freq = plain;
        for (uint32_t e : inSlots) {
            const int c = Choose(static_cast<uint16_t>(e), e >> 16);
            if (c < 0) throw std::logic_error("value has no code in its tree");
            ++freq[static_cast<size_t>(c)];
        }
    }
    ChooseMarkers();
}

std::vector<uint16_t> WordTreeCoder::LiteralValues() const {
    std::vector<uint16_t> out;
    for (const PrefixTree::Node& n : tree_.Preorder())
        if (n.leaf && n.symbol < kSlotSymbol) out.push_back(static_cast<uint16_t>(n.symbol));
    return out;
}

void WordTreeCoder::ChooseMarkers() {
    // A marker must differ from every literal leaf's value; one whose bytes
    // the byte trees carry anyway costs nothing extra to send.
    std::vector<uint8_t> literal(65536, 0);
    std::array<uint64_t, 256> lowCount{}, highCount{};
    for (uint16_t v : LiteralValues()) {
        literal[v] = 1;
        ++lowCount[v & 0xFF];
        ++highCount[v >> 8];
    }
    std::vector<int> lows, highs;
    for (int b = 0; b < 256; ++b) {
        if (lowCount[b]) lows.push_back(b);
        if (highCount[b]) highs.push_back(b);
    }
    std::sort(lows.begin(), lows.end(), [&](int a, int b) { return lowCount[a] > lowCount[b]; });
    std::sort(highs.begin(), highs.end(), [&](int a, int b) { return highCount[a] > highCount[b]; });
    std::vector<uint16_t> found;
    for (int h : highs) {
        for (int l : lows) {
            uint16_t v = static_cast<uint16_t>(l | (h << 8));
            if (!literal[v]) {
                found.push_back(v);
                literal[v] = 1;
                if (found.size() == 3) break;
            }
        }
        if (found.size() == 3) break;
    }
    for (uint32_t v = 0; v < 65536 && found.size() < 3; ++v)
        if (!literal[v]) {
            found.push_back(static_cast<uint16_t>(v));
            literal[v] = 1;
        }
    // Fewer than three free values: unused slots can share a marker, since
    // only the first matching marker takes a leaf.
    unsigned usedSlots = 0;
    for (unsigned k = 0; k < 3; ++k) usedSlots += SlotLeaf(k) ? 1 : 0;
    if (found.size() < usedSlots || found.empty())
        throw std::runtime_error("no free value left for a recent-value marker");
    size_t next = 0;
    for (unsigned k = 0; k < 3; ++k)
        if (SlotLeaf(k)) markers_[k] = found[next++];
    for (unsigned k = 0; k < 3; ++k)
        if (!SlotLeaf(k)) markers_[k] = next < found.size() ? found[next++] : found[0];
    // A shared marker must not capture a used slot's leaf: only later
    // markers may repeat an earlier one.
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned j = 0; j < k; ++j)
            if (markers_[j] == markers_[k] && SlotLeaf(k))
                throw std::runtime_error("recent-value markers collide");
}

void WordTreeCoder::Write(BitWriter& out, ByteTreesInForce& inForce) const {
    if (!present_) {
        out.PutBit(0);
        return;
    }
    out.PutBit(1);
    std::vector<uint16_t> leafValue;
    for (const PrefixTree::Node& n : tree_.Preorder())
        if (n.leaf) leafValue.push_back(n.symbol < kSlotSymbol ? static_cast<uint16_t>(n.symbol)
                                                               : markers_[n.symbol - kSlotSymbol]);
    std::array<uint64_t, 256> lowCount{}, highCount{};
    for (uint16_t v : leafValue) {
        ++lowCount[v & 0xFF];
        ++highCount[v >> 8];
    }
    // Sends a new byte tree unless the one in force covers every byte at a
    // lower total cost.
    auto decide = [&](const std::array<uint64_t, 256>& counts, bool have, const ByteTree& old, ByteTree& fresh) {
        fresh = ByteTree::FromCounts(counts, kByteTreeMaxLength);
        uint64_t costNew = fresh.WrittenBits();
        for (int b = 0; b < 256; ++b) costNew += counts[b] * fresh.Length(static_cast<uint8_t>(b));
        if (!have) return true;
        uint64_t costOld = 0;
        for (int b = 0; b < 256; ++b) {
            if (!counts[b]) continue;
            if (!old.HasCode(static_cast<uint8_t>(b))) return true;
            costOld += counts[b] * old.Length(static_cast<uint8_t>(b));
        }
        return costNew < costOld;
    };
    ByteTree low, high;
    bool sendLow = decide(lowCount, inForce.haveLow, inForce.low, low);
    bool sendHigh = decide(highCount, inForce.haveHigh, inForce.high, high);
    out.PutBit(sendLow ? 1 : 0);
    if (sendLow) {
        low.Write(out);
        inForce.low = low;
        inForce.haveLow = true;
    }
    out.PutBit(sendHigh ? 1 : 0);
    if (sendHigh) {
        high.Write(out);
        inForce.high = high;
        inForce.haveHigh = true;
    }
    for (uint16_t m : markers_) out.Put(m, 16);
    size_t leaf = 0;
    for (const PrefixTree::Node& n : tree_.Preorder()) {
        if (!n.leaf) {
            out.PutBit(1);
            continue;
        }
        out.PutBit(0);
        uint16_t v = leafValue[leaf++];
        inForce.low.Emit(out, static_cast<uint8_t>(v & 0xFF));
        inForce.high.Emit(out, static_cast<uint8_t>(v >> 8));
    }
    out.PutBit(0);
}

unsigned WordTreeCoder::CostOf(uint16_t v) const {
    int c = Choose(v, slots_.Match(v));
    return c < 0 ? 0 : tree_.Length(static_cast<uint32_t>(c));
}

}  // namespace movra::encode

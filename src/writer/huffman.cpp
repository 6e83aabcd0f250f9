#include "writer/huffman.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace movra::encode {
namespace {

// Plain Huffman code lengths for weights w (all > 0); equal weights are
// ordered by their position.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint64_t>& w) {
    const size_t m = w.size();
    std::vector<uint8_t> len(m, 0);
    if (m <= 1) return len;

    // Two-queue Huffman on sorted leaves: O(n log n) for the sort only.
    std::vector<uint32_t> order(m);
    for (size_t i = 0; i < m; ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return w[a] != w[b] ? w[a] < w[b] : a < b;
    });
    std::vector<uint64_t> weight(2 * m - 1);
    std::vector<uint32_t> parent(2 * m - 1, 0);
    for (size_t i = 0; i < m; ++i) weight[i] = w[order[i]];
    size_t leafNext = 0, innerNext = m, innerEnd = m;
    auto take = [&]() -> size_t {
        if (leafNext < m && (innerNext >= innerEnd || weight[leafNext] <= weight[innerNext])) return leafNext++;
        return innerNext++;
    };
    for (size_t k = 0; k + 1 < m; ++k) {
        size_t a = take();
        size_t b = take();
        weight[innerEnd] = weight[a] + weight[b];
        parent[a] = static_cast<uint32_t>(innerEnd);
        parent[b] = static_cast<uint32_t>(innerEnd);
        ++innerEnd;
    }
    std::vector<uint32_t> depth(2 * m - 1, 0);
    for (size_t i = 2 * m - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    for (size_t i = 0; i < m; ++i) len[order[i]] = static_cast<uint8_t>(std::min<uint32_t>(depth[i], 255));
    return len;
}

}  // namespace

std::vector<uint8_t> BuildCodeLengths(std::span<const uint64_t> freq, unsigned maxLength) {
    std::vector<uint8_t> out(freq.size(), 0);
    std::vector<uint32_t> used;
    for (size_t i = 0; i < freq.size(); ++i)
        if (freq[i] > 0) used.push_back(static_cast<uint32_t>(i));
    // Flatten the weights until the longest code fits: with all weights
    // equal the depth is ceil(log2 n), so this always ends.
    std::vector<uint64_t> cur(used.size());
    for (unsigned shift = 0;; ++shift) {
        for (size_t i = 0; i < used.size(); ++i) cur[i] = std::max<uint64_t>(1, freq[used[i]] >> shift);
        std::vector<uint8_t> len = HuffmanLengths(cur);
        unsigned longest = 0;
        for (uint8_t l : len) longest = std::max<unsigned>(longest, l);
        if (longest <= maxLength || shift >= 64) {
            for (size_t i = 0; i < used.size(); ++i) out[used[i]] = len[i];
            return out;
        }
    }
}

namespace {

struct TrieNode {
    int32_t child[2] = {-1, -1};
    int32_t symbol = -1;
    uint32_t leaves = 0;
};

// Canonical codes of the symbols (those with a length), most significant
// bit = first branch, inserted into a trie whose nodes count their leaves.
std::vector<TrieNode> CanonicalTrie(std::span<const uint8_t> lengths, std::vector<uint32_t>& symbols) {
    std::sort(symbols.begin(), symbols.end(), [&](uint32_t a, uint32_t b) {
        return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : a < b;
    });
    std::vector<TrieNode> trie(1);
    uint64_t code = 0;
    unsigned prevLen = lengths[symbols[0]];
    for (size_t k = 0; k < symbols.size(); ++k) {
        unsigned len = lengths[symbols[k]];
        if (k > 0) {
            ++code;
            code <<= (len - prevLen);
        }
        prevLen = len;
        int32_t node = 0;
        for (unsigned d = 0; d < len; ++d) {
            unsigned bit = static_cast<unsigned>((code >> (len - 1 - d)) & 1u);
            if (trie[node].child[bit] < 0) {
                trie[node].child[bit] = static_cast<int32_t>(trie.size());
                trie.emplace_back();
            }
            node = trie[node].child[bit];
        }
        trie[node].symbol = static_cast<int32_t>(symbols[k]);
    }
    // Lengths from a Huffman construction satisfy Kraft with equality, so
    // every internal node has two children. Count leaves bottom-up (children
    // always have higher indices than their parent).
    for (size_t i = trie.size(); i-- > 0;) {
        if (trie[i].symbol >= 0) {
            trie[i].leaves = 1;
        } else {
            for (int c = 0; c < 2; ++c)
                if (trie[i].child[c] >= 0) trie[i].leaves += trie[trie[i].child[c]].leaves;
        }
    }
    return trie;
}

}  // namespace

PrefixTree PrefixTree::FromLengths(std::span<const uint8_t> lengths, std::span<const uint64_t> used) {
    PrefixTree t;
    size_t n = lengths.size();
    t.code_.assign(n, 0);
    t.length_.assign(n, 0);
    t.has_.assign(n, 0);
    std::vector<uint32_t> symbols;
    for (size_t i = 0; i < n; ++i)
        if (lengths[i] > 0) symbols.push_back(static_cast<uint32_t>(i));
    if (symbols.empty()) {
        for (size_t i = 0; i < n; ++i)
            if (i < used.size() && used[i] > 0) {
                t.preorder_.push_back({true, static_cast<uint32_t>(i)});
                t.has_[i] = 1;
                t.leaves_ = 1;
                break;
            }
        return t;
    }

    // The trie is serialised with the smaller subtree first.
    const std::vector<TrieNode> trie = CanonicalTrie(lengths, symbols);
    // Iterative pre-order walk.
    struct Item {
        int32_t node;
        uint32_t code;
        uint8_t depth;
    };
    std::vector<Item> stack{{0, 0, 0}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        const TrieNode& tn = trie[it.node];
        if (tn.symbol >= 0) {
            t.preorder_.push_back({true, static_cast<uint32_t>(tn.symbol)});
            t.code_[tn.symbol] = it.code;
            t.length_[tn.symbol] = it.depth;
            t.has_[tn.symbol] = 1;
            ++t.leaves_;
            t.maxLength_ = std::max<unsigned>(t.maxLength_, it.depth);
            continue;
        }
        t.preorder_.push_back({false, 0});
        int32_t a = tn.child[0], b = tn.child[1];
        if (a < 0 || (b >= 0 && trie[b].leaves < trie[a].leaves)) std::swap(a, b);
        // a is the 0-side child (fewer leaves); push b first so a comes out first.
        uint32_t oneBit = it.depth < 32 ? (uint32_t{1} << it.depth) : 0;
        if (b >= 0) stack.push_back({b, it.code | oneBit, static_cast<uint8_t>(it.depth + 1)});
        if (a >= 0) stack.push_back({a, it.code, static_cast<uint8_t>(it.depth + 1)});
    }
    return t;
}

ByteTree ByteTree::FromCounts(std::span<const uint64_t> counts256, unsigned maxLength) {
    std::vector<uint64_t> c(counts256.begin(), counts256.end());
    c.resize(256, 0);
    bool any = false;
    for (uint64_t v : c) any = any || v > 0;
    if (!any) c[0] = 1;
    ByteTree bt;
    std::vector<uint8_t> len = BuildCodeLengths(c, maxLength);
    bt.tree_ = PrefixTree::FromLengths(len, c);
    return bt;
}

void ByteTree::Write(BitWriter& out) const {
    for (const PrefixTree::Node& n : tree_.Preorder()) {
        if (n.leaf) {
            out.PutBit(0);
            out.Put(n.symbol, 8);
        } else {
            out.PutBit(1);
        }
    }
    out.PutBit(0);
}

uint64_t ByteTree::WrittenBits() const {
    uint64_t bits = 1;
    for (const PrefixTree::Node& n : tree_.Preorder()) bits += n.leaf ? 9 : 1;
    return bits;
}

}  // namespace movra::encode

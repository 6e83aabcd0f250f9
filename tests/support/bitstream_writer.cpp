/*
 * Builds word-tree blocks and video data bit by bit, and models what a decoder should produce from
 * them. Counts taken from a frame become Huffman code tables; these are written as a tree block,
 * and the same plans give the video writer its codes. The plans passed to the block writer and to
 * the video writer must therefore match, or the stream no longer fits its trees. The video writer
 * also carries three recent-value slots per tree through a frame, so the order in which values are
 * written decides which codes are available. The remaining functions draw, map and randomly
 * generate the same run lists without going through any bit stream.
 */
#include "support/bitstream_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>

#include "decode/trees.h"

namespace movra::test {

// Fills each byte from bit 0 upwards and carries on mid-byte between calls. Writing 5 in 3 bits
// and then 1 in 1 bit gives the single byte 0x0D.
void BitWriter::Bits(uint64_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // A byte is added only when a bit is about to go into it, so back() exists below and a
        // count of 0 adds nothing.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1u) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << (bits_ % 8)));
        ++bits_;
    }
}

std::vector<uint8_t> BitWriter::Bytes(size_t extraZeros) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + extraZeros, 0);
    return out;
}

namespace {

// Canonical codes are counted with the root's choice in the top bit, while the stream takes that
// choice from bit 0. Code 110 of length 3 thus becomes 011; length 0 gives 0.
uint32_t Reverse(uint32_t code, uint32_t length) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
    return out;
}

// Walks the tree that the codes of table form, in pre-order. leafAt gets a
// leaf index, internal is called before the two subtrees.
void Walk(const CodeTable& table, const std::vector<size_t>& subset, uint32_t depth,
          const std::function<void()>& internal, const std::function<void(size_t)>& leafAt) {
    // Reached for an empty table, or when an internal node has leaves on one side only. A lone
    // leaf whose code is longer than the depth is split further and ends up here too.
    if (subset.empty()) throw std::invalid_argument("code table is not a complete tree");
    // A single leaf ends the descent only where its code ends. At the root this accepts the
    // one-leaf tree with its code of length 0.
    if (subset.size() == 1 && table[subset[0]].code.length == depth) {
        leafAt(subset[0]);
        return;
    }
    std::vector<size_t> zero, one;
    for (size_t i : subset) {
        const Code& c = table[i].code;
        // Other leaves share this prefix, so a code that ends here would be a prefix of theirs or
        // equal to one of them. The check also guarantees that bit number depth belongs to the
        // code.
        if (c.length <= depth) throw std::invalid_argument("code table is not prefix-free");
        ((c.bits >> depth) & 1u ? one : zero).push_back(i);
    }
    internal();
    Walk(table, zero, depth + 1, internal, leafAt);
    Walk(table, one, depth + 1, internal, leafAt);
}

std::vector<size_t> AllLeaves(const CodeTable& table) {
    std::vector<size_t> all(table.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

}  // namespace

// Hands out consecutive code numbers in order of length, then value. Lengths 1, 2, 2 give 0, 10,
// 11, stored reversed as 0, 01, 11. Completeness is not checked here; Walk throws later if the
// lengths do not fill a tree.
CodeTable CanonicalCodes(const std::vector<std::pair<uint32_t, uint32_t>>& valueLengths) {
    std::vector<std::pair<uint32_t, uint32_t>> sorted = valueLengths;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    CodeTable table;
    uint64_t code = 0;
    uint32_t length = sorted.empty() ? 0 : sorted.front().second;
    for (const auto& [value, len] : sorted) {
        // Moving to a longer length appends zero bits to the next free number. The sort keeps this
        // difference from going negative, and starting from the first length makes the first shift
        // 0.
        code <<= (len - length);
        length = len;
        table.push_back({value, {Reverse(static_cast<uint32_t>(code), len), len}});
        ++code;
    }
    return table;
}

// Builds an ordinary Huffman tree, keeps only the depths and lets CanonicalCodes assign the bits.
// If a depth exceeds maxLength, the counts are flattened and the tree is rebuilt. maxLength must
// leave room for the symbols (at most 2^maxLength of them), since otherwise the loop finds no
// fitting tree.
CodeTable HuffmanCodes(const std::map<uint32_t, uint64_t>& counts, uint32_t maxLength) {
    std::vector<std::pair<uint32_t, uint64_t>> symbols;
    for (const auto& [value, count] : counts) {
        if (count > 0) symbols.emplace_back(value, count);
    }
    if (symbols.empty()) throw std::invalid_argument("no symbols");
    if (symbols.size() == 1) return {{symbols[0].first, {0, 0}}};
    for (;;) {
        // Nodes: weight, then children (or -1 and the symbol index).
        struct Node {
            uint64_t weight;
            int32_t left, right;
        };
        // Symbols take the first indices and merged nodes are appended, so a parent has a higher
        // index than its children. The depth pass below depends on this.
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int32_t>;
        // The smallest weight comes out first, and equal weights come out by lower index, so the
        // tree shape does not depend on the heap's internal order.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        for (const auto& s : symbols) {
            nodes.push_back({s.second, -1, -1});
            queue.emplace(s.second, static_cast<int32_t>(nodes.size() - 1));
        }
        while (queue.size() > 1) {
            const Item a = queue.top();
            queue.pop();
            const Item b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            queue.emplace(a.first + b.first, static_cast<int32_t>(nodes.size() - 1));
        }
        std::vector<uint32_t> depth(nodes.size(), 0);
        uint32_t longest = 0;
        // Going down from the root, the last node, each parent's depth is final before its
        // children read it. Weights 1, 1, 2 give node 3 = {0, 1} and root 4 = {2, 3}, hence depths
        // 2, 2, 1.
        for (size_t i = nodes.size(); i-- > symbols.size();) {
            depth[static_cast<size_t>(nodes[i].left)] = depth[i] + 1;
            depth[static_cast<size_t>(nodes[i].right)] = depth[i] + 1;
        }
        std::vector<std::pair<uint32_t, uint32_t>> lengths;
        for (size_t i = 0; i < symbols.size(); ++i) {
            lengths.emplace_back(symbols[i].first, depth[i]);
            longest = std::max(longest, depth[i]);
        }
        if (longest <= maxLength) return CanonicalCodes(lengths);
        // Halving rounds up, so a count never drops to 0 and no symbol is lost: 5 becomes 3, while
        // 1 stays 1. Repeated passes even out the weights and with them the depths.
        for (auto& s : symbols) s.second = (s.second + 1) / 2;
    }
}

// The result points into the table and is valid only as long as the table's elements stay where
// they are.
const Leaf* FindLeaf(const CodeTable& table, uint32_t value) {
    for (const Leaf& leaf : table) {
        if (leaf.value == value) return &leaf;
    }
    return nullptr;
}

std::vector<size_t> PreorderLeaves(const CodeTable& table) {
    std::vector<size_t> order;
    Walk(table, AllLeaves(table), 0, [] {}, [&](size_t i) { order.push_back(i); });
    return order;
}

uint32_t LongestCode(const CodeTable& table) {
    uint32_t longest = 0;
    for (const Leaf& leaf : table) longest = std::max(longest, leaf.code.length);
    return longest;
}

// A tree of n leaves takes 10n bits: n - 1 for internal nodes, 9n for leaves and 1 for the
// terminator.
void WriteByteTree(BitWriter& out, const CodeTable& tree) {
    Walk(tree, AllLeaves(tree), 0, [&] { out.Bit(1); },
         [&](size_t i) {
             out.Bit(0);
             out.Byte(tree[i].value);
         });
    out.Bit(0);
}

namespace {

void WriteByteCode(BitWriter& out, const CodeTable* tree, uint32_t value) {
    if (tree == nullptr) {
        // No byte tree sent yet: the decoder's stand-in yields 0 from no bits.
        if (value != 0) throw std::invalid_argument("byte value without a byte tree");
        return;
    }
    const Leaf* leaf = FindLeaf(*tree, value);
    if (leaf == nullptr) throw std::invalid_argument("byte value missing from byte tree: " + std::to_string(value));
    out.Bits(leaf->code.bits, leaf->code.length);
}

// Counts each leaf once, not by how often its value occurs in the video, because a byte code is
// written once per leaf of the word tree.
CodeTable ByteHuffman(const CodeTable& leaves, uint32_t shift) {
    std::map<uint32_t, uint64_t> counts;
    for (const Leaf& leaf : leaves) ++counts[(leaf.value >> shift) & 0xFFu];
    return HuffmanCodes(counts, 32);
}

}  // namespace

// For each tree the order is presence bit, low flag and tree, high flag and tree, three markers,
// then the leaves in pre-order and a terminator.
TreeBlock WriteTreeBlock(TreePlans& trees) {
    BitWriter out;
    TreeBlock block;
    // These outlive one pass of the loop, so a plan that sends no byte tree uses the one last sent
    // for that role. They point into trees, whose plans stay in place throughout.
    const CodeTable* low = nullptr;
    const CodeTable* high = nullptr;
    for (uint32_t t = 0; t < 4; ++t) {
        WordTreePlan& plan = trees[t];
        if (!plan.present) {
            // An absent tree costs one bit, leaves its size at 0 and does not disturb the byte
            // trees in force.
            out.Bit(0);
            continue;
        }
        out.Bit(1);
        out.Bit(plan.sendLow ? 1 : 0);
        if (plan.sendLow) {
            if (plan.low.empty()) plan.low = ByteHuffman(plan.leaves, 0);
            WriteByteTree(out, plan.low);
            low = &plan.low;
        }
        out.Bit(plan.sendHigh ? 1 : 0);
        if (plan.sendHigh) {
            if (plan.high.empty()) plan.high = ByteHuffman(plan.leaves, 8);
            WriteByteTree(out, plan.high);
            high = &plan.high;
        }
        for (uint16_t marker : plan.markers) out.Word16(marker);
        Walk(plan.leaves, AllLeaves(plan.leaves), 0, [&] { out.Bit(1); },
             [&](size_t i) {
                 out.Bit(0);
                 WriteByteCode(out, low, plan.leaves[i].value & 0xFFu);
                 WriteByteCode(out, high, (plan.leaves[i].value >> 8) & 0xFFu);
             });
        out.Bit(0);
        block.sizes[t] = 8 * static_cast<uint32_t>(plan.leaves.size()) + 8;
    }
    block.bits = out.BitCount();
    block.bytes = out.Bytes();
    // The size is taken before padding: a block of 5 bytes reports 5 although bytes grows to 8.
    block.size = static_cast<uint32_t>(block.bytes.size());
    block.bytes.resize((block.bytes.size() + 3) / 4 * 4, 0);
    return block;
}

std::vector<uint8_t> BuildStore(const TreeBlock& block, const uint32_t* sizes) {
    const uint32_t* s = sizes != nullptr ? sizes : block.sizes;
    uint64_t total = decode::kStoreFixedSize;
    for (int t = 0; t < 4; ++t) total += s[t];
    // The non-zero fill makes bytes that the build leaves unwritten stand out from zeros it wrote.
    std::vector<uint8_t> store(total, 0xCD);
    // The block sits at offset 4096, with at least 4 zero bytes after it. Small blocks share the
    // 8192-byte minimum; one of 5000 bytes needs 9100.
    std::vector<uint8_t> work(std::max<size_t>(8192, 4096 + block.bytes.size() + 4), 0);
    std::memcpy(work.data() + 4096, block.bytes.data(), block.bytes.size());
    if (!decode::MovraBuildTrees(work.data(), block.size, store.data(), s[0], s[1], s[2], s[3])) return {};
    return store;
}

// Indices 0 to 58 mean 1 to 59 blocks, and 59 to 63 mean 128, 256, 512, 1024 and 2048. Lengths
// from 60 to 127 therefore need more than one run.
uint32_t RunLength(uint32_t runIndex) {
    runIndex &= 63u;
    return runIndex < 59 ? runIndex + 1 : 128u << (runIndex - 59);
}

// Lengths rise with the index, so the last match is the longest. A length of 100 gives index 58,
// which is 59 blocks.
uint32_t RunIndexAtMost(uint32_t length) {
    uint32_t best = 0;
    for (uint32_t i = 0; i < 64; ++i) {
        if (RunLength(i) <= length) best = i;
    }
    return best;
}

// Type is in bits 0 and 1, run index in bits 2 to 7, fill in bits 8 to 15. Type 3, index 5 and
// fill 0x2A give 0x2A17.
uint32_t Descriptor(const VideoRun& run) { return (run.type & 3u) | ((run.runIndex & 63u) << 2) | ((run.fill & 0xFFu) << 8); }

// The right-hand pixel pair of each row comes first. A row of 1, 2, 3, 4 gives 0x0403 and then
// 0x0201; RenderFrame reverses this.
std::array<uint16_t, 8> FullValues(const uint8_t pixels[16]) {
    std::array<uint16_t, 8> values{};
    for (int y = 0; y < 4; ++y) {
        const uint8_t* p = pixels + 4 * y;
        values[2 * y] = static_cast<uint16_t>(p[2] | (p[3] << 8));
        values[2 * y + 1] = static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    return values;
}

// Counts whatever values a run holds, including those for blocks past the grid's end. Skip and
// solid runs add only their descriptor.
void CountSymbols(const Frame& frame, SymbolCounts& counts) {
    for (const VideoRun& run : frame) {
        ++counts[MVR_TREE_TYPE][Descriptor(run)];
        if (run.type == MVR_BLOCK_MONO) {
            for (size_t i = 0; i + 1 < run.values.size(); i += 2) {
                ++counts[MVR_TREE_COLOUR][run.values[i]];
                ++counts[MVR_TREE_BITMAP][run.values[i + 1]];
            }
        } else if (run.type == MVR_BLOCK_FULL) {
            for (uint16_t v : run.values) ++counts[MVR_TREE_FULL][v];
        }
    }
}

TreePlans TreesFor(const SymbolCounts& counts, bool markerLeaves) {
    TreePlans trees;
    for (uint32_t t = 0; t < 4; ++t) {
        WordTreePlan& plan = trees[t];
        // Works on a copy, so the marker leaves added below do not show up in the caller's counts.
        std::map<uint32_t, uint64_t> c = counts[t];
        if (c.empty()) {
            plan.present = false;
            continue;
        }
        uint64_t total = 0;
        for (const auto& kv : c) total += kv.second;
        // Takes the three smallest unused values. With 0, 1 and 3 in use the markers are 2, 4 and
        // 5. They are set even without marker leaves, so that no real value is mistaken for a
        // marker.
        uint32_t candidate = 0;
        for (uint16_t& marker : plan.markers) {
            while (c.count(candidate) != 0) ++candidate;
            marker = static_cast<uint16_t>(candidate++);
        }
        if (markerLeaves) {
            // Each marker weighs a sixteenth of the total, at least 1: a total of 160 gives 10.
            for (uint16_t marker : plan.markers) c[marker] = std::max<uint64_t>(1, total / 16);
        }
        plan.leaves = HuffmanCodes(c, 32);
    }
    return trees;
}

// Splits each tree's leaves into literals, looked up by value, and up to three recent-value
// leaves, looked up by slot.
VideoWriter::VideoWriter(const TreePlans& trees) {
    for (uint32_t t = 0; t < 4; ++t) {
        const WordTreePlan& plan = trees[t];
        TreeCodes& codes = codes_[t];
        if (!plan.present) {
            // The value -2 marks the whole tree as absent, whereas -1 means only that this slot
            // has no leaf.
            codes.slotLeaf[0] = -2;  // absent: every value is the reset word
            continue;
        }
        // When a value sits on several leaves, the shortest code is kept, and the earlier one on a
        // tie.
        auto addLiteral = [&](uint32_t value, const Code& code) {
            auto it = codes.literal.find(value);
            if (it == codes.literal.end() || it->second.length > code.length) codes.literal[value] = code;
        };
        // Pre-order matters because the last leaf carrying a marker takes the slot, whatever the
        // order of the table.
        for (size_t i : PreorderLeaves(plan.leaves)) {
            const Leaf& leaf = plan.leaves[i];
            int k = 0;
            while (k < 3 && leaf.value != plan.markers[k]) ++k;
            if (k == 3) {
                addLiteral(leaf.value, leaf.code);
                continue;
            }
            // An earlier leaf of the same marker stays a leaf of value 0.
            if (codes.slotLeaf[k] >= 0) addLiteral(0, codes.slotCode[k]);
            codes.slotLeaf[k] = static_cast<int32_t>(i);
            codes.slotCode[k] = leaf.code;
        }
    }
    StartFrame();
}

// Clears the output and the slots but keeps the codes, so one writer can encode many frames with
// the same trees.
void VideoWriter::StartFrame() {
    out_ = BitWriter();
    std::memset(slots_, 0, sizeof slots_);
}

// Updates the slots by value alone, however it was coded. A value equal to slot 0 changes nothing;
// otherwise the slots shift without a search for duplicates, so emitting B with slots A, B, C
// leaves B, A, B.
void VideoWriter::Emit(uint32_t tree, const Code& code, uint32_t value) {
    out_.Bits(code.bits, code.length);
    uint32_t* s = slots_[tree];
    if (value != s[0]) {
        s[2] = s[1];
        s[1] = s[0];
        s[0] = value;
    }
}

// Choosing the shortest code here never harms later values, since Emit changes the slots in the
// same way for either kind of leaf.
void VideoWriter::Value(uint32_t tree, uint32_t value, bool literalOnly) {
    const TreeCodes& codes = codes_[tree];
    if (codes.slotLeaf[0] == -2) {
        if (value != 0) throw std::invalid_argument("value from an absent tree");
        return;
    }
    const Code* best = nullptr;
    auto it = codes.literal.find(value);
    if (it != codes.literal.end()) best = &it->second;
    if (!literalOnly) {
        for (int k = 0; k < 3; ++k) {
            // A slot code must be strictly shorter to replace the literal, so ties go to the
            // literal leaf.
            if (codes.slotLeaf[k] >= 0 && slots_[tree][k] == value &&
                (best == nullptr || codes.slotCode[k].length < best->length)) {
                best = &codes.slotCode[k];
            }
        }
    }
    if (best == nullptr) {
        throw std::invalid_argument("tree " + std::to_string(tree) + " cannot give value " + std::to_string(value));
    }
    Emit(tree, *best, value);
}

void VideoWriter::Slot(uint32_t tree, uint32_t k) {
    const TreeCodes& codes = codes_[tree];
    if (codes.slotLeaf[k] < 0) throw std::invalid_argument("no recent-value leaf");
    // The slot's value is passed by copy, so Emit can shift the slots without changing it. Before
    // the first value of a frame it is 0.
    Emit(tree, codes.slotCode[k], slots_[tree][k]);
}

void VideoWriter::Run(const VideoRun& run, uint32_t blocks, std::vector<uint64_t>* blockEnds) {
    Value(MVR_TREE_TYPE, Descriptor(run));
    for (uint32_t b = 0; b < blocks; ++b) {
        if (run.type == MVR_BLOCK_MONO) {
            // Checked block by block, so a run cut off by the grid needs values only for the
            // blocks actually written.
            if (run.values.size() < 2 * static_cast<size_t>(b) + 2) throw std::invalid_argument("mono run short of values");
            Value(MVR_TREE_COLOUR, run.values[2 * b]);
            Value(MVR_TREE_BITMAP, run.values[2 * b + 1]);
        } else if (run.type == MVR_BLOCK_FULL) {
            if (run.values.size() < 8 * static_cast<size_t>(b) + 8) throw std::invalid_argument("full run short of values");
            for (uint32_t i = 0; i < 8; ++i) Value(MVR_TREE_FULL, run.values[8 * b + i]);
        }
        // Skip and solid blocks write no bits of their own, so each repeats the position where the
        // descriptor ended.
        if (blockEnds != nullptr) blockEnds->push_back(out_.BitCount());
    }
}

std::vector<uint8_t> VideoWriter::Finish(uint8_t spare) const {
    std::vector<uint8_t> data = out_.Bytes();
    data.resize(data.size() + 16, spare);
    return data;
}

std::vector<uint8_t> EncodeFrame(VideoWriter& writer, const Frame& frame, uint64_t gridBlocks,
                                 std::vector<uint64_t>* blockEnds) {
    writer.StartFrame();
    if (blockEnds != nullptr) blockEnds->clear();
    uint64_t remaining = gridBlocks;
    for (const VideoRun& run : frame) {
        if (remaining == 0) break;
        // Only the values are cut at the grid's end. With 10 blocks left, a run of index 59 writes
        // 10 blocks, while its descriptor still says 128.
        const auto blocks = static_cast<uint32_t>(std::min<uint64_t>(RunLength(run.runIndex), remaining));
        writer.Run(run, blocks, blockEnds);
        remaining -= blocks;
    }
    return writer.Finish();
}

// Pixels already in the picture survive the resize when the size is unchanged, and skip blocks
// have no branch below. Passing the same buffer for successive frames therefore shows the earlier
// picture through skipped blocks.
void RenderFrame(const Frame& frame, uint32_t blocksPerRow, uint32_t blockRows, std::vector<uint8_t>& picture,
                 uint64_t blockLimit) {
    const size_t width = 4 * static_cast<size_t>(blocksPerRow);
    picture.resize(width * 4 * blockRows, 0);
    const uint64_t total = std::min<uint64_t>(static_cast<uint64_t>(blocksPerRow) * blockRows, blockLimit);
    uint64_t n = 0;
    for (const VideoRun& run : frame) {
        const uint32_t length = RunLength(run.runIndex);
        for (uint32_t b = 0; b < length && n < total; ++b, ++n) {
            // Blocks run left to right, then down. With 10 blocks per row, block 23 is in block
            // row 2, column 3, at offset 2 * 4 * 40 + 12 = 332. A width of 0 makes total 0, so the
            // division is not reached.
            uint8_t* origin = picture.data() + (n / blocksPerRow) * 4 * width + (n % blocksPerRow) * 4;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) {
                    uint8_t& px = origin[y * width + x];
                    const uint32_t k = 4 * y + x;
                    if (run.type == MVR_BLOCK_SOLID) {
                        px = static_cast<uint8_t>(run.fill);
                    } else if (run.type == MVR_BLOCK_MONO) {
                        // Values are indexed from the start of the run without a size check, so
                        // they must be present for each block inside the limit.
                        const uint32_t pair = run.values[2 * b];
                        const uint32_t mask = run.values[2 * b + 1];
                        // Mask bit 4 * y + x picks the high byte when set. Mask 0x0021 colours
                        // pixel 0 of row 0 and pixel 1 of row 1 with it.
                        px = static_cast<uint8_t>((mask >> k) & 1u ? pair >> 8 : pair & 0xFF);
                    } else if (run.type == MVR_BLOCK_FULL) {
                        const uint32_t a = run.values[8 * b + 2 * y];
                        const uint32_t bb = run.values[8 * b + 2 * y + 1];
                        const uint32_t row = bb | (a << 16);
                        px = static_cast<uint8_t>(row >> (8 * x));
                    }
                }
            }
        }
    }
}

std::vector<uint8_t> ExpectedChangeMap(const Frame& frame, uint64_t gridBlocks) {
    // Rounds up, so 40 blocks need 3 bytes. One block other than skip is enough to set its group's
    // byte.
    std::vector<uint8_t> map((gridBlocks + 15) / 16, 0);
    uint64_t n = 0;
    for (const VideoRun& run : frame) {
        const uint32_t length = RunLength(run.runIndex);
        for (uint32_t b = 0; b < length && n < gridBlocks; ++b, ++n) {
            if (run.type != MVR_BLOCK_SKIP) map[n / 16] = 1;
        }
    }
    return map;
}

Frame RandomFrame(uint32_t seed, uint64_t gridBlocks, const RandomFrameOptions& options) {
    std::mt19937 rng(seed);
    // The weights must not sum to 0, and colours and maxRun must not be 0, as each is used as a
    // divisor.
    const uint32_t weightSum = options.weights[0] + options.weights[1] + options.weights[2] + options.weights[3];
    auto colour = [&] { return static_cast<uint32_t>((static_cast<uint32_t>(rng()) % options.colours) * 37 + 5) & 0xFFu; };
    Frame frame;
    uint64_t remaining = gridBlocks;
    while (remaining > 0) {
        VideoRun run;
        // The pick is walked through the weights. With weights 3, 0, 1, 2 a pick of 4 passes types
        // 0, 1 and 2 and lands on 3; a type of weight 0 is never chosen.
        uint32_t pick = static_cast<uint32_t>(rng()) % weightSum;
        run.type = 0;
        while (pick >= options.weights[run.type]) pick -= options.weights[run.type++];
        uint32_t want = 1 + static_cast<uint32_t>(rng()) % options.maxRun;
        // About a quarter of skip runs ask for the longest length regardless of maxRun, which
        // brings in the large run indices.
        if (run.type == MVR_BLOCK_SKIP && static_cast<uint32_t>(rng()) % 4 == 0) want = 2048;
        // Rounding down keeps a run inside the grid: wanting 100 with 70 left gives 59 blocks and
        // leaves 11. Index 0 still covers one block, so the loop always advances.
        run.runIndex = RunIndexAtMost(static_cast<uint32_t>(std::min<uint64_t>(want, remaining)));
        const uint32_t blocks = RunLength(run.runIndex);
        if (run.type == MVR_BLOCK_SOLID) run.fill = colour();
        for (uint32_t b = 0; b < blocks; ++b) {
            if (run.type == MVR_BLOCK_MONO) {
                run.values.push_back(static_cast<uint16_t>(colour() | (colour() << 8)));
                run.values.push_back(static_cast<uint16_t>(rng()));
            } else if (run.type == MVR_BLOCK_FULL) {
                uint8_t pixels[16];
                for (uint8_t& p : pixels) p = static_cast<uint8_t>(colour());
                for (uint16_t v : FullValues(pixels)) run.values.push_back(v);
            }
        }
        frame.push_back(std::move(run));
        remaining -= blocks;
    }
    return frame;
}

// The output pointer refers to memory owned by storage. Moving the result keeps it valid, but a
// copy would still point into the original's storage.
TestOutput MakeOutput(uint8_t* topLeft, uint32_t width, uint32_t rows, int32_t rowStep, bool doubled, bool wide) {
    TestOutput t;
    const uint32_t bytesPerPixel = wide ? 2 : 1;
    const uint32_t blocksPerRow = width / 4;
    const int32_t m = doubled ? 7 : 3;
    // One map byte covers 16 blocks of 16 pixels, hence the 256; 320 by 240 gives 300 bytes plus 8
    // spare.
    t.mapBytes = width * rows / 256 + 8;
    const size_t bytes = sizeof(MovraOutput) + t.mapBytes + 512;
    // Storage in 64-bit words, rounded up, gives the descriptor 8-byte alignment. The 512 bytes
    // beyond the map stay zero.
    t.storage.assign((bytes + 7) / 8, 0);
    t.output = reinterpret_cast<MovraOutput*>(t.storage.data());
    MovraOutput* o = t.output;
    o->kind = 1;
    o->doubled = doubled ? 1 : 0;
    o->format = wide ? 0x80 : 0;
    o->destination = topLeft;
    o->blocksPerRow = blocksPerRow;
    o->blockRows = rows / 4;
    o->rowStep = rowStep;
    // The casts keep these sums signed, which a negative rowStep needs. With 8-bit pixels, width
    // 320, rowStep 320 and m = 3, blockBack is 956, blockSpan 960 and rowAdvance 1280 - 320 = 960,
    // the step from the end of one block row to the start of the next.
    o->blockBack = m * rowStep - 4 * static_cast<int32_t>(bytesPerPixel);
    o->blockSpan = m * rowStep;
    o->rowAdvance = (m + 1) * rowStep - static_cast<int32_t>(4 * blocksPerRow * bytesPerPixel);
    o->width = width;
    o->rows = rows;
    o->walkFlags[0] = 1;
    o->walkX = 99;
    o->walkY = 99;
    // The fill differs from both 0 and 1, so map entries that were never written can be told
    // apart.
    std::memset(o->changeMap, 0xEE, t.mapBytes);
    return t;
}

}  // namespace movra::test

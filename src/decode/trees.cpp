#include "decode/trees.h"

#include <cstring>
#include <vector>

#include "decode/tree_parse.h"

namespace movra::decode {

void TreeBitReader::Start(const uint8_t* data, const uint8_t* dataEnd) {
    next = data;
    end = dataEnd;
    pending = 0;
    count = 0;
    overrun = false;
    bitsLeft = dataEnd > data ? static_cast<int64_t>(dataEnd - data) * 8 : 0;
}

uint32_t TreeBitReader::PeekWord() const {
    uint32_t word = 0;
    if (next < end) {
        const auto have = static_cast<size_t>(end - next);
        if (have >= 4) {
            word = LoadWord(next);
        } else {
            for (size_t i = 0; i < have; ++i) word |= static_cast<uint32_t>(next[i]) << (8 * i);
        }
    }
    return word;
}

uint32_t TreeBitReader::Fetch() {
    const uint32_t word = PeekWord();
    next += 4;
    // Keep next from running far beyond end on a stream that never ends.
    if (next > end + 4) next = end + 4;
    return word;
}

uint32_t MovraTreeStoreFixedSize() { return kStoreFixedSize; }

namespace {

constexpr uint32_t kLeafFlag = 0x80000000u;

// Walks from root by the next code bits (lowest first), at most bits deep:
// every node that ends a walk (a leaf, or any node at depth bits) is given
// to visit(node, depth, prefix) once, prefix being its path, so that the
// entries i of a 2^bits table with i mod 2^depth == prefix are its own.
// split(node, zero, one) gives an internal node's children and returns
// false for a leaf.
template <uint32_t kMaxBits, typename Split, typename Visit>
void WalkPrefixes(uint32_t bits, uint32_t root, Split split, Visit visit) {
    struct Pending {
        uint32_t node;
        uint32_t depth;
        uint32_t prefix;
    };
    Pending stack[kMaxBits + 2];  // a depth-first walk keeps at most one pending sibling per level
    uint32_t top = 0;
    stack[top++] = {root, 0, 0};
    while (top > 0) {
        const Pending v = stack[--top];
        uint32_t zero = 0, one = 0;
        if (v.depth == bits || !split(v.node, zero, one)) {
            visit(v.node, v.depth, v.prefix);
            continue;
        }
        stack[top++] = {one, v.depth + 1, v.prefix | (1u << v.depth)};
        stack[top++] = {zero, v.depth + 1, v.prefix};
    }
}

// Fills the 2^bits u32 entries of a lookup table with entryOf(node, depth)
// of the node that ends each walk.
template <uint32_t kMaxBits, typename Split, typename EntryOf>
void FillPrefixTable(uint8_t* table, uint32_t bits, uint32_t root, Split split, EntryOf entryOf) {
    WalkPrefixes<kMaxBits>(bits, root, split, [&](uint32_t node, uint32_t depth, uint32_t prefix) {
        const uint32_t entry = entryOf(node, depth);
        for (uint32_t i = prefix; i < (1u << bits); i += 1u << depth) StoreWord(table + 4 * i, entry);
    });
}

// One pending internal node of a pre-order walk: its position and whether
// its 1-subtree has begun.
struct PendingNode {
    uint32_t position;
    uint32_t inOneSubtree;
};

}  // namespace

uint32_t ReadByteTreeNodes(TreeBitReader& reader, uint32_t* nodes) {
    PendingNode stack[kByteTreeNodes];
    uint32_t depth = 0;
    uint32_t p = 0;
    for (;;) {
        if (p >= kByteTreeNodes) return 0;
        if (reader.Bit() != 0) {
            nodes[p] = 0;
            stack[depth++] = {p, 0};
            ++p;
            continue;
        }
        nodes[p++] = kLeafFlag | reader.Byte();
        // Close every subtree that this leaf completes.
        while (depth > 0 && stack[depth - 1].inOneSubtree != 0) --depth;
        if (depth == 0) break;
        PendingNode& parent = stack[depth - 1];
        nodes[parent.position] = (p - parent.position) * 4;
        parent.inOneSubtree = 1;
        if (reader.overrun) return 0;  // padding bits only ever close the tree
    }
    reader.Bit();  // terminator
    return reader.overrun ? 0 : p;
}

bool MovraReadByteTree(TreeBitReader& reader, uint32_t* nodes) {
    if (ReadByteTreeNodes(reader, nodes) != 0) return true;
    nodes[0] = kLeafFlag;
    return false;
}

void BuildByteLookup(const uint32_t* nodes, uint32_t* lookup) {
    FillPrefixTable<8>(
        reinterpret_cast<uint8_t*>(lookup), 8, 0,
        [&](uint32_t n, uint32_t& zero, uint32_t& one) {
            if ((nodes[n] & kLeafFlag) != 0) return false;
            zero = n + 1;
            one = n + (nodes[n] >> 2);
            return true;
        },
        [&](uint32_t n, uint32_t depth) {
            return (nodes[n] & kLeafFlag) != 0 ? kLeafFlag | (depth << 16) | (nodes[n] & 0xFFu) : (depth << 16) | n;
        });
}

void ResetByteTrees(ByteTreePair& pair) {
    pair.low[0] = kLeafFlag;
    pair.high[0] = kLeafFlag;
    pair.lowLeaves = 1;
    pair.highLeaves = 1;
    for (uint32_t i = 0; i < 256; ++i) pair.lowLookup[i] = pair.highLookup[i] = kLeafFlag;
}

namespace {

// A byte-tree value through the tree's 8-bit table; longer codes go on
// node by node as DecodeByteTreeValue does.
inline uint32_t DecodeByteFast(TreeBitReader& reader, const uint32_t* nodes, const uint32_t* lookup) {
    const uint32_t entry = lookup[reader.Peek8()];
    reader.Skip((entry >> 16) & 0xFFu);
    if ((entry & kLeafFlag) != 0) return entry & 0xFFu;
    uint32_t index = entry & 0xFFFFu;
    uint32_t node = nodes[index];
    while ((node & kLeafFlag) == 0) {
        index += reader.Bit() != 0 ? node >> 2 : 1;
        node = nodes[index];
    }
    return node & 0xFFu;
}

}  // namespace

const char* ParseWordTree(TreeBitReader& reader, ByteTreePair& byteTrees, uint8_t* area, uint32_t capacity,
                          uint8_t* keys, WordTreeParse& result) {
    result = WordTreeParse{};
    if (reader.Bit() == 0) return reader.overrun ? "tree block ends inside a tree" : nullptr;
    result.present = true;
    if (reader.Bit() != 0) {
        result.lowSent = true;
        const uint32_t n = ReadByteTreeNodes(reader, byteTrees.low);
        if (n == 0) {
            ResetByteTrees(byteTrees);
            return reader.overrun ? "tree block ends inside a tree" : "byte tree larger than 256 leaves";
        }
        byteTrees.lowLeaves = (n + 1) / 2;
        BuildByteLookup(byteTrees.low, byteTrees.lowLookup);
    }
    if (reader.Bit() != 0) {
        result.highSent = true;
        const uint32_t n = ReadByteTreeNodes(reader, byteTrees.high);
        if (n == 0) {
            ResetByteTrees(byteTrees);
            return reader.overrun ? "tree block ends inside a tree" : "byte tree larger than 256 leaves";
        }
        byteTrees.highLeaves = (n + 1) / 2;
        BuildByteLookup(byteTrees.high, byteTrees.highLookup);
    }
    result.lowLeaves = byteTrees.lowLeaves;
    result.highLeaves = byteTrees.highLeaves;
    for (uint16_t& marker : result.markers) marker = static_cast<uint16_t>(reader.Word16());

    // Codes are at most kMaxCodeLength bits, so no more internal nodes than
    // that are ever pending.
    PendingNode stack[kMaxCodeLength];
    uint32_t depth = 0;
    uint32_t p = 0;
    for (;;) {
        if (p >= capacity) return "word tree larger than its size in the header";
        if (reader.Bit() != 0) {
            if (depth >= kMaxCodeLength) return "code longer than 32 bits";
            StoreWord(area + 4 * p, 0);
            stack[depth++] = {p, 0};
            ++p;
            continue;
        }
        const uint32_t low = DecodeByteFast(reader, byteTrees.low, byteTrees.lowLookup);
        const uint32_t value = low | (DecodeByteFast(reader, byteTrees.high, byteTrees.highLookup) << 8);
        uint32_t upper = value;
        for (int k = 0; k < 3; ++k) {
            if (value == result.markers[k]) {
                result.referenceNode[k] = static_cast<int32_t>(p);
                upper = 0;
                break;
            }
        }
        keys[upper >> 3] = static_cast<uint8_t>(keys[upper >> 3] | (1u << (upper & 7)));
        StoreWord(area + 4 * p, (upper << 16) | 1u);
        ++p;
        ++result.leaves;
        if (depth > result.longestCode) result.longestCode = depth;
        while (depth > 0 && stack[depth - 1].inOneSubtree != 0) --depth;
        if (depth == 0) break;
        PendingNode& parent = stack[depth - 1];
        const uint32_t distance = (p - parent.position) / 2;  // in units of two nodes
        if (distance > 0xFFFFu) return "distance to a 1-child beyond 16 bits";
        StoreWord(area + 4 * parent.position, distance << 16);
        parent.inOneSubtree = 1;
        if (reader.overrun) break;  // padding bits only ever close the tree
    }
    result.terminatorSet = reader.Bit() != 0;
    result.nodes = p;
    return reader.overrun ? "tree block ends inside a tree" : nullptr;
}

int32_t LowestFreeKey(const uint8_t* keys) {
    for (uint32_t i = 0; i < 8192; ++i) {
        if (keys[i] != 0xFF) {
            for (uint32_t b = 0; b < 8; ++b) {
                if ((keys[i] & (1u << b)) == 0) return static_cast<int32_t>(i * 8 + b);
            }
        }
    }
    return -1;
}

namespace {

// Fills tree t's first-level table by walking every node of depth below
// the table's width (the tree is in its pre-tag form).
void BuildLookup(uint8_t* store, uint32_t t, uint32_t areaOffset) {
    const uint8_t* area = store + areaOffset;
    FillPrefixTable<12>(
        store + kLookupOffset[t], kLookupBits[t], 0,
        [&](uint32_t n, uint32_t& zero, uint32_t& one) {
            const uint32_t word = LoadWord(area + 4 * n);
            if ((word & 0xFFFFu) != 0) return false;
            zero = n + 1;
            one = n + 2 * (word >> 16);
            return true;
        },
        [&](uint32_t n, uint32_t depth) { return ((areaOffset + 4 * n) << 8) | depth; });
}

}  // namespace

bool BuildTreeStore(uint8_t* work, uint32_t blockSize, uint8_t* store, const uint32_t sizes[4],
                    const char** reason) {
    auto fail = [&](const char* why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    if (reason != nullptr) *reason = nullptr;
    // No second-level block until BuildSecondLevel makes one.
    StoreWord(store + kStoreSecondLevel, 0);
    uint64_t total = kStoreFixedSize;
    for (int t = 0; t < 4; ++t) total += sizes[t];
    if (total >= kStoreLimit) return fail("tree store of 16 MiB or more");

    ByteTreePair byteTrees;
    byteTrees.low = reinterpret_cast<uint32_t*>(work);
    byteTrees.high = reinterpret_cast<uint32_t*>(work + 2048);
    // A word tree that reuses a byte tree before any was sent decodes 0.
    ResetByteTrees(byteTrees);
    uint8_t keys[8192];
    std::memset(keys, 0, sizeof keys);
    keys[0] = 1;  // key 0 (reset words, recent-value leaves) is never the tag

    TreeBitReader reader;
    reader.Start(work + 4096, work + 4096 + blockSize);
    WordTreeParse trees[4];
    uint32_t areaOffset[4];
    MovraTreeRecord records[4];
    uint32_t offset = kStoreFixedSize;
    for (uint32_t t = 0; t < 4; ++t) {
        areaOffset[t] = offset;
        const uint32_t capacity = sizes[t] / 4 >= 3 ? sizes[t] / 4 - 3 : 0;
        const char* why = ParseWordTree(reader, byteTrees, store + offset, capacity, keys, trees[t]);
        if (why != nullptr) return fail(why);
        MovraTreeRecord& record = records[t];
        record.resetWord = 0;
        if (!trees[t].present) {
            const uint32_t slot = kStoreAbsentSlots + 4 * t;
            StoreWord(store + slot, 0);
            for (uint32_t& ref : record.references) ref = slot;
            const uint32_t entry = slot << 8;
            for (uint32_t i = 0; i < (1u << kLookupBits[t]); ++i) StoreWord(store + kLookupOffset[t] + 4 * i, entry);
        } else {
            uint32_t spare = trees[t].nodes;
            for (int k = 0; k < 3; ++k) {
                const uint32_t node = trees[t].referenceNode[k] >= 0 ? static_cast<uint32_t>(trees[t].referenceNode[k])
                                                                      : spare++;
                record.references[k] = offset + 4 * node;
            }
            // Spare slots and any slack of the area start defined.
            std::memset(store + offset + 4 * trees[t].nodes, 0, sizes[t] - 4 * trees[t].nodes);
            BuildLookup(store, t, offset);
        }
        offset += sizes[t];
    }
    for (uint32_t t = 0; t < 4; ++t) StoreWord(store + kStoreSizes + 4 * t, sizes[t]);

    const int32_t tag = LowestFreeKey(keys);
    if (tag < 0) return fail("no free value for the tag");
    std::memset(work, 0, 8192);
    std::memcpy(work, keys, sizeof keys);
    const auto tag16 = static_cast<uint16_t>(tag);
    std::memcpy(store + kStoreTag, &tag16, 2);
    std::memset(store + kStoreTag + 2, 0, 2);

    for (uint32_t t = 0; t < 4; ++t) {
        if (!trees[t].present) continue;
        uint8_t* area = store + areaOffset[t];
        for (uint32_t i = 0; i < trees[t].nodes; ++i) {
            const uint32_t word = LoadWord(area + 4 * i);
            const uint32_t upper = word & 0xFFFF0000u;
            StoreWord(area + 4 * i, (word & 0xFFFFu) == 0 ? upper | static_cast<uint32_t>(tag) : upper | (upper >> 16));
        }
    }
    std::memcpy(store + kStoreRecords, records, sizeof records);
    return true;
}

namespace {

// Upper bound on the leaves of a tree of this header size.
uint32_t LeafBound(uint32_t size) { return (size / 4 + 1) / 2; }

// Widest first level the block makes room for: codes longer than
// log2(leaves) + 6 bits carry under 1/64 of the values, so no wider one is
// ever chosen.
uint32_t FastBitsCap(uint32_t t, uint32_t size) {
    uint32_t bits = kFastMinBits;
    while (bits < kFastMaxBits[t] && (uint64_t{1} << (bits - 6)) < LeafBound(size)) ++bits;
    return bits;
}

uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

}  // namespace

uint32_t SecondLevelSize(const uint32_t sizes[4]) {
    uint64_t total = kFastHeader;
    for (uint32_t t = 0; t < 4; ++t) {
        const uint64_t entries = uint64_t{1} << FastBitsCap(t, sizes[t]);
        // Lengths and node indices, then one offset per subtable (at most one
        // per leaf) and the subtables: one over a subtree of n leaves has at
        // most 4n entries.
        total += kFastNodesDistance + Align4(2 * entries) + 4 * uint64_t{LeafBound(sizes[t])} +
                 16 * uint64_t{LeafBound(sizes[t])};
    }
    return total < 0xFFFFFFFFu ? static_cast<uint32_t>(total) : 0xFFFFFFFFu;
}

namespace {

// Splits an internal node of a built tree into its children (store offsets).
struct BuiltTree {
    const uint8_t* store;
    uint32_t tag;
    bool operator()(uint32_t n, uint32_t& zero, uint32_t& one) const {
        const uint32_t word = LoadWord(store + n);
        if ((word & 0xFFFFu) != tag) return false;
        zero = n + 4;
        one = n + 8 * (word >> 16);
        return true;
    }
};

// Depth below node (at most cap) and number of leaves of its subtree.
void MeasureSubtree(const uint8_t* store, uint32_t node, uint32_t tag, uint32_t cap, uint32_t& depth,
                    uint32_t& leaves) {
    struct Visit {
        uint32_t node;
        uint32_t depth;
    };
    Visit stack[2 * (kMaxCodeLength + 1)];
    uint32_t top = 0;
    stack[top++] = {node, 0};
    depth = 0;
    leaves = 0;
    const BuiltTree split{store, tag};
    while (top > 0) {
        const Visit v = stack[--top];
        uint32_t zero, one;
        if (!split(v.node, zero, one)) {
            ++leaves;
            if (v.depth > depth) depth = v.depth < cap ? v.depth : cap;
            continue;
        }
        stack[top++] = {one, v.depth + 1};
        stack[top++] = {zero, v.depth + 1};
    }
}

// Width of the subtable for the internal node: as deep as its subtree (at
// most kSubtableMaxBits), but never more than 4 entries per leaf, which
// bounds the block by the tree size.
uint32_t SubtableBits(const uint8_t* store, uint32_t node, uint32_t tag) {
    uint32_t below, count;
    MeasureSubtree(store, node, tag, kSubtableMaxBits, below, count);
    uint32_t bits = 1;
    while (bits < below && (2u << bits) <= 4 * count) ++bits;
    return bits;
}

// Fills the 2^bits entries of a subtable walking from node; recent-value
// leaves are designated by their mirror words.
void FillSubtable(const uint8_t* store, uint32_t node, uint32_t tag, uint32_t bits, uint8_t* table,
                  const MovraTreeRecord& record, uint32_t mirror) {
    FillPrefixTable<kSubtableMaxBits>(table, bits, node, BuiltTree{store, tag}, [&](uint32_t n, uint32_t depth) {
        for (uint32_t k = 0; k < 3; ++k) {
            if (n == record.references[k]) return ((mirror + 4 * k) << 8) | depth;
        }
        return (n << 8) | depth;
    });
}

// Leaves per code length of the tree at root (lengths beyond 32 count as 32).
void CodeLengths(const uint8_t* store, uint32_t root, uint32_t tag, uint64_t (&leaves)[kMaxCodeLength + 1]) {
    struct Visit {
        uint32_t node;
        uint32_t depth;
    };
    Visit stack[2 * (kMaxCodeLength + 1)];
    uint32_t top = 0;
    stack[top++] = {root, 0};
    const BuiltTree split{store, tag};
    while (top > 0) {
        const Visit v = stack[--top];
        uint32_t zero, one;
        // Trees are at most 32 deep; the cap only matters for a corrupt one.
        if (v.depth == kMaxCodeLength || !split(v.node, zero, one)) {
            ++leaves[v.depth];
            continue;
        }
        stack[top++] = {one, v.depth + 1};
        stack[top++] = {zero, v.depth + 1};
    }
}

}  // namespace

uint32_t BuildSecondLevel(uint8_t* store) {
    uint32_t sizes[4];
    uint32_t base = kStoreFixedSize;
    for (uint32_t t = 0; t < 4; ++t) {
        sizes[t] = LoadWord(store + kStoreSizes + 4 * t);
        base += sizes[t];
    }
    StoreWord(store + kStoreSecondLevel, 0);
    uint16_t tag16;
    std::memcpy(&tag16, store + kStoreTag, 2);
    const uint32_t tag = tag16;
    uint8_t* block = store + base;
    const BuiltTree split{store, tag};
    uint64_t at = kFastHeader;
    uint32_t area = kStoreFixedSize;
    for (uint32_t t = 0; t < 4; area += sizes[t], ++t) {
        FastTree fast{};
        const uint32_t root = LoadWord(store + kLookupOffset[t]) >> 8;
        if (root < kStoreFixedSize) {
            // An absent tree: its one entry designates its private slot.
            fast.base = root;
            fast.lengths = static_cast<uint32_t>(at);
            block[at] = 0;
            fast.nodes = fast.lengths + kFastNodesDistance;
            std::memset(block + fast.nodes, 0, 2);
            at = Align4(fast.nodes + 2);
            fast.subtables = static_cast<uint32_t>(at);
            std::memcpy(block + sizeof(FastTree) * t, &fast, sizeof fast);
            continue;
        }
        // The share of values beyond a width, taking a code of n bits to
        // stand for 2^-n of them, as Huffman codes do.
        uint64_t leaves[kMaxCodeLength + 1] = {};
        CodeLengths(store, area, tag, leaves);
        auto longShare = [&](uint32_t bits) {
            uint64_t share = 0;  // in 2^-32
            for (uint32_t d = bits + 1; d <= kMaxCodeLength; ++d) share += leaves[d] << (kMaxCodeLength - d);
            return static_cast<uint32_t>(share >> 16);
        };
        uint32_t deepest = 0;
        for (uint32_t d = 0; d <= kMaxCodeLength; ++d)
            if (leaves[d] != 0) deepest = d;
        const uint32_t cap = FastBitsCap(t, sizes[t]);
        uint32_t bits = kFastMinBits < cap ? kFastMinBits : cap;
        while (bits < cap && longShare(bits) >= kLongShare) ++bits;
        if (bits > deepest) bits = deepest;
        fast.bits = bits;
        fast.base = area;
        fast.longShare = longShare(bits);
        const uint32_t entries = 1u << bits;
        fast.lengths = static_cast<uint32_t>(at);
        fast.nodes = fast.lengths + kFastNodesDistance;
        // The mirror: the three spare slots after the tree's 2 * leaves - 1
        // nodes, when node indices reach them (all but trees of 2^15 leaves
        // and more); without one the slots stay in the leaves.
        uint64_t leafCount = 0;
        for (const uint64_t n : leaves) leafCount += n;
        const uint64_t mirrorIndex = 2 * leafCount - 1;
        const bool mirrored = mirrorIndex + 2 <= 0xFFFFu;
        if (mirrored) fast.mirror = static_cast<uint32_t>(area + 4 * mirrorIndex);
        MovraTreeRecord record;
        std::memcpy(&record, store + kStoreRecords + sizeof record * t, sizeof record);
        if (!mirrored) std::memset(record.references, 0, sizeof record.references);
        // Index of the node a walk ended at: a recent-value leaf's is its mirror word's.
        auto indexOf = [&](uint32_t n) -> uint64_t {
            for (uint32_t k = 0; k < 3; ++k) {
                if (n == record.references[k]) return mirrorIndex + k;
            }
            return (n - area) / 4;
        };
        uint8_t* lengths = block + fast.lengths;
        uint8_t* nodes = block + fast.nodes;
        struct Deep {
            uint32_t node;
            uint32_t bits;  // its subtable's width
        };
        std::vector<Deep> deep;  // internal nodes at the first level's depth
        bool narrow = true;
        WalkPrefixes<14>(bits, area, split, [&](uint32_t n, uint32_t depth, uint32_t prefix) {
            uint32_t length = depth;
            uint64_t index = indexOf(n);
            if (depth == bits && (LoadWord(store + n) & 0xFFFFu) == tag) {
                const uint32_t m = SubtableBits(store, n, tag);
                length = kSubtableFlag | m;
                index = static_cast<uint32_t>(deep.size());
                deep.push_back({n, m});
            }
            if (index > 0xFFFFu) narrow = false;
            const auto index16 = static_cast<uint16_t>(index);
            for (uint32_t i = prefix; i < entries; i += 1u << depth) {
                lengths[i] = static_cast<uint8_t>(length);
                std::memcpy(nodes + 2 * i, &index16, 2);
            }
        });
        if (!narrow) return 0;
        at = Align4(fast.nodes + 2 * uint64_t{entries});
        fast.subtables = static_cast<uint32_t>(at);
        at += 4 * uint64_t{deep.size()};
        for (size_t s = 0; s < deep.size(); ++s) {
            // The subtable's width is in the length entries that lead to it.
            StoreWord(block + fast.subtables + 4 * s, static_cast<uint32_t>(at / 4));
            FillSubtable(store, deep[s].node, tag, deep[s].bits, block + at, record, fast.mirror);
            at += 4u << deep[s].bits;
        }
        std::memcpy(block + sizeof(FastTree) * t, &fast, sizeof fast);
    }
    StoreWord(store + kStoreSecondLevel, base);
    return static_cast<uint32_t>(at);
}

bool MovraBuildTrees(uint8_t* work, uint32_t blockSize, uint8_t* store, uint32_t size0, uint32_t size1,
                     uint32_t size2, uint32_t size3) {
    const uint32_t sizes[4] = {size0, size1, size2, size3};
    return BuildTreeStore(work, blockSize, store, sizes, nullptr);
}

}  // namespace movra::decode

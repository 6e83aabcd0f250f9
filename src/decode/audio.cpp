#include "decode/audio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <emmintrin.h>

#include "decode/trees.h"

namespace movra::decode {
namespace {

constexpr uint32_t kNodeLeaf = 0x80000000u;  // byte-tree node: leaf
constexpr uint32_t kTreeArea = 2048;

// Widest first-level tables: one code (single) and two codes of a pair of
// trees decoded by one lookup. Narrower tables are built for short chunks
// and shallow trees, where a wide one would cost more to fill than it saves.
constexpr uint32_t kMaxSingleBits = 11;
constexpr uint32_t kMaxPairBits = 12;
// Bits a block of four lookups may take (tables of at most 12 bits): what
// a refill must leave for the decoding loop.
constexpr uint32_t kBlockBits = 48;

// The chunk reader: bits lowest first, fetched eight bytes at a time. Past
// the end it supplies zero bits and counts them, so a truncated chunk is
// noticed without reading outside it.
struct ChunkBits {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf;
    uint32_t avail;
    uint32_t zeroBits;

    void Refill() {
        if (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            buf |= v << avail;
            p += (63 - avail) >> 3;
            avail |= 56;
            return;
        }
        while (avail <= 56) {
            uint64_t b = 0;
            if (p < end)
                b = *p++;
            else
                zeroBits += 8;
            buf |= b << avail;
            avail += 8;
        }
    }
    // Bits at most 32, avail at least that many (after Refill).
    uint32_t Take(uint32_t bits) {
        const auto v = static_cast<uint32_t>(buf & ((uint64_t{1} << bits) - 1));
        buf >>= bits;
        avail -= bits;
        return v;
    }
    bool Overrun() const { return zeroBits > avail; }
};

// A leaf as the tree reader finds it: its code (bits from the root, lowest
// first; only the first 16 are kept) in bits 0-15, depth in bits 16-23,
// value in bits 24-31.
using Leaf = uint32_t;
constexpr uint32_t LeafCode(Leaf l) { return l & 0xFFFF; }
constexpr uint32_t LeafValue(Leaf l) { return l >> 24; }

// A tree's leaves grouped by depth (depths above kMaxPairBits together),
// so that the table fills repeat one trip count per group, which the
// branch predictor learns. No tree, even a malformed one cut short, has
// more than 2^d leaves at depth d or more than 256 in all.
constexpr uint32_t kDeepGroup = kMaxPairBits + 1;
constexpr uint32_t GroupCapacity(uint32_t depth) { return depth < 8 ? 1u << depth : 256u; }
constexpr std::array<uint32_t, kDeepGroup + 2> kGroupStart = [] {
    std::array<uint32_t, kDeepGroup + 2> s{};
    for (uint32_t d = 0; d <= kDeepGroup; ++d) s[d + 1] = s[d] + GroupCapacity(d);
    return s;
}();
struct TreeShape {
    uint32_t maxDepth;
    uint32_t count[kDeepGroup + 1];
    Leaf leaves[kGroupStart[kDeepGroup + 1]];

    void Clear() {
        maxDepth = 0;
        std::fill(std::begin(count), std::end(count), 0u);
    }
    void Add(Leaf l, uint32_t depth) {
        const uint32_t group = std::min(depth, kDeepGroup);
        leaves[kGroupStart[group] + count[group]++] = l;
    }
    // The leaves of depth d (at most kMaxPairBits).
    const Leaf* Begin(uint32_t d) const { return leaves + kGroupStart[d]; }
    const Leaf* End(uint32_t d) const { return leaves + kGroupStart[d] + count[d]; }
};

// ReadByteTree for trees of any depth: the stack holds the internal nodes
// whose 1-child has not started, and every leaf starts the 1-child of the
// top one.
[[gnu::noinline]] bool ReadDeepByteTree(ChunkBits& bits, uint32_t* nodes, TreeShape& shape) {
    // A well-formed tree has an odd number of nodes, so never uses the
    // area's last slot: the stack's bottom entry points there, and the
    // stores a step makes for the case it is not in land there harmlessly.
    constexpr uint32_t kSpare = kByteTreeNodes - 1;
    uint64_t stack[kByteTreeNodes + 1];  // position | depth << 16 | code << 32
    stack[0] = kSpare;
    ChunkBits b = bits;
    uint32_t sp = 1, p = 0, depth = 0, code = 0, maxDepth = 0;
    shape.Clear();
    do {
        if (p >= kByteTreeNodes) return false;
        if (b.avail < 9) b.Refill();
        const uint32_t leaf = static_cast<uint32_t>(~b.buf & 1);
        const uint32_t leafMask = 0u - leaf;
        const uint32_t value = static_cast<uint32_t>(b.buf >> 1) & 0xFF;
        nodes[p] = (kNodeLeaf | value) & leafMask;
        if (leaf != 0) shape.Add((code & 0xFFFF) | (std::min(depth, 255u) << 16) | (value << 24), depth);
        maxDepth = std::max(maxDepth, depth);
        // Leaf: the next node is the top node's 1-child, which fixes the
        // top node's distance; internal: the next is its own 0-child.
        const uint64_t top = stack[sp - 1];
        const auto topPos = static_cast<uint32_t>(top & 0xFFFF);
        const auto topDepth = static_cast<uint32_t>(top >> 16) & 0xFFFF;
        const auto topCode = static_cast<uint32_t>(top >> 32);
        nodes[topPos] = ((p + 1 - topPos) * 4) & leafMask;
        stack[sp] = p | (uint64_t{depth} << 16) | (uint64_t{code} << 32);
        const uint32_t oneBit = (topDepth < 16 ? 1u : 0u) << (topDepth & 15);
        depth = leaf != 0 ? topDepth + 1 : depth + 1;
        code = leaf != 0 ? topCode | oneBit : code;
        sp = sp + 1 - 2 * leaf;
        const uint32_t used = 1 + 8 * leaf;
        b.buf >>= used;
        b.avail -= used;
        ++p;
    } while (sp != 0);
    if (b.avail < 1) b.Refill();
    b.Take(1);  // terminator
    bits = b;
    if (b.Overrun()) return false;
    shape.maxDepth = maxDepth;
    return true;
}

// Reads one byte tree (pre-order, then its terminator bit) into nodes in
// the in-memory form of the tree store's byte trees and lists its leaves.
// False when it does not fit its 512 nodes or the chunk ends in it.
// The encoding is a series of runs of internal nodes (1 bits), each ended
// by a leaf; a step takes a whole run and its leaf, so the branches follow
// the run lengths rather than every bit. The current node's path from the
// root is kept in a register (root bit highest): after a leaf, the next
// node is the 1-child of its deepest ancestor entered by a 0 bit, found
// from the path's trailing ones. Deeper paths than the register holds are
// read again by ReadDeepByteTree.
[[gnu::noinline]] bool ReadByteTree(ChunkBits& bits, uint32_t* nodes, TreeShape& shape) {
    constexpr uint32_t kRun = 8;        // internal nodes a step stores at once
    constexpr uint32_t kPathBits = 62;  // path bits the register holds
    const ChunkBits start = bits;
    ChunkBits b = bits;
    // Fixed-width stores run up to kRun entries past the current one.
    uint32_t local[kByteTreeNodes + kRun];
    uint32_t at[kPathBits + kRun + 2];  // node position per depth along the path
    uint64_t path = 0, code = 0;         // code: the path lowest bit first
    uint32_t p = 0, depth = 0, maxDepth = 0;
    shape.Clear();
    for (;;) {
        if (p >= kByteTreeNodes) return false;
        if (depth > kPathBits - kRun) {
            bits = start;
            return ReadDeepByteTree(bits, nodes, shape);
        }
        if (b.avail < 32) b.Refill();
        // Internal nodes: 0 words (their distances come later), and their
        // positions by depth; stored kRun wide, the tail is overwritten.
        const __m128i positions = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(p)), _mm_setr_epi32(0, 1, 2, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(local + p), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(local + p + 4), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + depth), positions);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + depth + 4), _mm_add_epi32(positions, _mm_set1_epi32(4)));
        // Bits above avail may be the next bytes, all ones in a chain of 64
        // internal nodes: the top bit keeps ctz defined, and runs of kRun
        // or more are taken kRun at a time anyway.
        const auto run = static_cast<uint32_t>(__builtin_ctzll(~b.buf | (uint64_t{1} << 63)));
        if (run >= kRun) [[unlikely]] {
            b.Take(kRun);
            p += kRun;
            depth += kRun;
            path <<= kRun;
            continue;
        }
        p += run;
        depth += run;
        path <<= run;
        const uint32_t value = static_cast<uint32_t>(b.buf >> (run + 1)) & 0xFF;
        b.buf >>= run + 9;
        b.avail -= run + 9;
        if (p >= kByteTreeNodes) return false;
        local[p++] = kNodeLeaf | value;
        shape.Add(static_cast<uint32_t>(code & 0xFFFF) | (depth << 16) | (value << 24), depth);
        maxDepth = std::max(maxDepth, depth);
        const auto ones = static_cast<uint32_t>(__builtin_ctzll(~path));  // path has a 0 bit
        if (ones == depth) break;  // no 1-child left to enter: the tree is complete
        // The ancestor at depth parent gets its 1-child: the next node.
        const uint32_t parent = depth - ones - 1;
        local[at[parent]] = (p - at[parent]) * 4;
        depth = parent + 1;
        path = (path >> ones) | 1;
        const uint64_t parentBit = uint64_t{1} << parent;
        code = (code & (parentBit - 1)) | parentBit;
    }
    if (b.avail < 1) b.Refill();
    b.Take(1);  // terminator
    bits = b;
    if (b.Overrun()) return false;
    std::memcpy(nodes, local, p * sizeof(uint32_t));
    shape.maxDepth = maxDepth;
    return true;
}

// First-level table of one tree: entry i is the leaf the code bits i
// (lowest first) lead to: value in bits 8-15, bits consumed in bits 0-5;
// or, for codes longer than the table, kSingleWalk (no bits consumed).
constexpr uint32_t kSingleWalk = 0x80000000u;
struct Single {
    uint32_t mask;
    const uint32_t* nodes;
    uint32_t entries[1u << kMaxSingleBits];
};

void BuildSingle(const TreeShape& t, const uint32_t* nodes, uint32_t maxBits, Single& s) {
    const uint32_t bits = std::min(t.maxDepth, maxBits);
    s.mask = (1u << bits) - 1;
    s.nodes = nodes;
    if (t.maxDepth > bits) std::fill(s.entries, s.entries + s.mask + 1, kSingleWalk);
    for (uint32_t depth = 0; depth <= bits; ++depth) {
        const uint32_t copies = 1u << (bits - depth);
        for (const Leaf* l = t.Begin(depth); l != t.End(depth); ++l) {
            const uint32_t entry = (LeafValue(*l) << 8) | depth;
            const uint32_t code = LeafCode(*l);
            for (uint32_t j = 0; j < copies; ++j) s.entries[code + (j << depth)] = entry;
        }
    }
}

// First-level table of two trees whose codes follow each other (a then
// b): entry i is both values (a in bits 16-23, b in bits 24-31) and the
// bits of both codes (bits 0-5) when both fit; with kPairOnlyFirst, a's
// value and bits only (b's code is longer than the rest of the table);
// with kPairNeither, nothing (a's code is longer than the table).
constexpr uint32_t kPairOnlyFirst = 0x40;
constexpr uint32_t kPairNeither = 0x80;
struct Pair {
    uint32_t mask;
    const uint32_t* nodes;  // a's
    uint32_t entries[1u << kMaxPairBits];
};

void BuildPair(const TreeShape& a, const uint32_t* nodesA, const TreeShape& b, const Single& sb, uint32_t maxBits,
               Pair& out) {
    const uint32_t bits = std::min(a.maxDepth + b.maxDepth, maxBits);
    out.mask = (1u << bits) - 1;
    out.nodes = nodesA;
    if (a.maxDepth > bits) std::fill(out.entries, out.entries + out.mask + 1, kPairNeither);
    // What follows a's code of depth d: the rest of the entry, the same for
    // every leaf of that depth.
    uint32_t row[1u << kMaxPairBits];
    for (uint32_t depth = 0; depth <= bits; ++depth) {
        if (a.count[depth] == 0) continue;
        const uint32_t room = bits - depth;
        for (uint32_t j = 0; j < (1u << room); ++j) {
            const uint32_t eb = sb.entries[j & sb.mask];
            const uint32_t lb = (eb & kSingleWalk) != 0 ? 63 : eb & 63;
            row[j] = (lb <= room ? ((eb & 0xFF00) << 16) | lb : kPairOnlyFirst) + depth;
        }
        // Row by row: each row's stores stay within one 2^depth-entry block.
        for (uint32_t j = 0; j < (1u << room); ++j) {
            uint32_t* block = out.entries + (j << depth);
            const uint32_t rest = row[j];
            for (const Leaf* l = a.Begin(depth); l != a.End(depth); ++l)
                block[LeafCode(*l)] = (LeafValue(*l) << 16) + rest;
        }
    }
}

// Table widths for a chunk of frames sample frames: one to two entries per
// frame. Filling an entry costs about what a wider table saves per frame,
// so short chunks get narrow tables and long ones the widest.
uint32_t TableBits(uint32_t frames, uint32_t maxBits) {
    const uint32_t width = static_cast<uint32_t>(std::bit_width(frames));
    return std::clamp(width, 8u, maxBits);
}

// Codes longer than the table: bit by bit from the root.
[[gnu::noinline]] uint32_t WalkOn(ChunkBits& b, const uint32_t* nodes) {
    uint32_t node = 0;
    for (;;) {
        const uint32_t word = nodes[node];
        if ((word & kNodeLeaf) != 0) break;
        if (b.avail == 0) b.Refill();
        node = b.Take(1) != 0 ? node + (word >> 2) : node + 1;
        // A walk from a well-formed tree's root stays inside it; the
        // mask keeps a stale word from leading outside the area.
        node &= kByteTreeNodes - 1;
    }
    if (b.avail < kBlockBits) b.Refill();
    return nodes[node] & 0xFF;
}

[[gnu::always_inline]] inline uint32_t Decode(ChunkBits& b, const Single& s) {
    const uint32_t e = s.entries[b.buf & s.mask];
    if ((e & kSingleWalk) != 0) [[unlikely]] {
        // Through a copy: b's own address never escapes, so it stays in
        // registers on the fast path.
        ChunkBits slow = b;
        const uint32_t v = WalkOn(slow, s.nodes);
        b = slow;
        return v;
    }
    b.buf >>= (e & 63u);
    b.avail -= e & 63u;
    return (e >> 8) & 0xFF;
}

// A pair entry that does not hold both values: a's code is longer than the
// table (walked), or b's is longer than the table's rest (looked up alone).
[[gnu::noinline]] uint32_t FinishPair(ChunkBits& b, uint32_t e, const Pair& pair, const Single& second) {
    const uint32_t first = (e & kPairNeither) != 0 ? WalkOn(b, pair.nodes) : (e >> 16) & 0xFF;
    if (b.avail < kMaxSingleBits) b.Refill();
    const uint32_t value = first | (Decode(b, second) << 8);
    if (b.avail < kBlockBits) b.Refill();
    return value;
}

// Both values of a pair: a's in bits 0-7, b's in bits 8-15.
[[gnu::always_inline]] inline uint32_t DecodePair(ChunkBits& b, const Pair& pair, const Single& second) {
    const uint32_t e = pair.entries[b.buf & pair.mask];
    b.buf >>= (e & 63u);
    b.avail -= e & 63u;
    if ((e & (kPairOnlyFirst | kPairNeither)) != 0) [[unlikely]] {
        // b's code alone, here when the block's other lookups (at most
        // three) keep the bits they count on.
        if ((e & kPairNeither) == 0 && b.avail >= kMaxSingleBits + 3 * kMaxPairBits) {
            const uint32_t eb = second.entries[b.buf & second.mask];
            if ((eb & kSingleWalk) == 0) {
                b.buf >>= (eb & 63u);
                b.avail -= eb & 63u;
                return ((e >> 16) & 0xFF) | (eb & 0xFF00);
            }
        }
        ChunkBits slow = b;  // as in Decode
        const uint32_t v = FinishPair(slow, e, pair, second);
        b = slow;
        return v;
    }
    return e >> 16;
}

// The lookup tables of one chunk: single[k] for tree k where a lookup
// decodes from it alone; pair[j] for trees 2j and 2j + 1 (not used for
// 8-bit mono, whose one tree is single[0]).
struct Tables {
    Single single[4];
    Pair pair[2];
};

struct Channels {
    uint32_t left;
    uint32_t right;
};

// Decodes up to frames sample frames into out (contiguous); returns the
// frames written, fewer when the stream ran out.
// Each form starts on a cache line of its own: the speed of these loops
// was seen to swing by up to 75% (8-bit stereo) with where the linker
// happened to place them.
template <bool kStereo, bool kSixteen>
[[gnu::aligned(64)]] uint32_t DecodeRun(ChunkBits& bits, const Tables& tb, Channels& ch, uint8_t* out, uint32_t frames) {
    // A local copy whose address never escapes stays in registers: the
    // byte stores to out could otherwise alias it.
    ChunkBits b = bits;
    uint32_t left = ch.left, right = ch.right;
    // One frame into out[i]; false (nothing written) when it took bits
    // from past the end of the chunk.
    const auto frame = [&](uint32_t i) {
        if constexpr (!kStereo && !kSixteen) {
            const uint32_t d = Decode(b, tb.single[0]);
            if (b.Overrun()) return false;
            left = (left + d) & 0xFF;
            out[i] = static_cast<uint8_t>(left);
        } else if constexpr (kStereo && !kSixteen) {
            const uint32_t d = DecodePair(b, tb.pair[0], tb.single[1]);
            if (b.Overrun()) return false;
            left = (left + d) & 0xFF;
            right = (right + (d >> 8)) & 0xFF;
            out[2 * i] = static_cast<uint8_t>(left);
            out[2 * i + 1] = static_cast<uint8_t>(right);
        } else if constexpr (!kStereo && kSixteen) {
            const uint32_t d = DecodePair(b, tb.pair[0], tb.single[1]);
            if (b.Overrun()) return false;
            left = (left + d) & 0xFFFF;
            const uint16_t v = static_cast<uint16_t>(left);
            std::memcpy(out + 2 * i, &v, 2);
        } else {
            const uint32_t dl = DecodePair(b, tb.pair[0], tb.single[1]);
            const uint32_t dr = DecodePair(b, tb.pair[1], tb.single[3]);
            if (b.Overrun()) return false;
            left = (left + dl) & 0xFFFF;
            right = (right + dr) & 0xFFFF;
            const uint32_t v = left | (right << 16);
            std::memcpy(out + 4 * i, &v, 4);
        }
        return true;
    };
    // One refill serves a block of frames: four lookups of at most 12 bits
    // each (kBlockBits); the slow paths refill for themselves. Refilling
    // less often takes its load off the lookups' chain of dependencies.
    constexpr uint32_t kBlock = kStereo && kSixteen ? 2 : 4;
    uint32_t i = 0;
    bool cut = false;
    while (!cut && i + kBlock <= frames) {
        b.Refill();
#pragma GCC unroll 4
        for (uint32_t k = 0; k < kBlock; ++k) {
            if (!frame(i)) {
                cut = true;
                break;
            }
            ++i;
        }
    }
    while (!cut && i < frames) {
        b.Refill();
        if (!frame(i)) break;
        ++i;
    }
    bits = b;
    ch.left = left;
    ch.right = right;
    return i;
}

using RunFn = uint32_t (*)(ChunkBits&, const Tables&, Channels&, uint8_t*, uint32_t);

// Copies count bytes to the ring at position, continuing at ringStart.
uint8_t* CopyWrapped(uint8_t* position, const uint8_t* from, uint32_t count, uint8_t* ringStart,
                     uint8_t* ringEnd) {
    while (count != 0) {
        const uint32_t piece = std::min(count, static_cast<uint32_t>(ringEnd - position));
        std::memcpy(position, from, piece);
        position += piece;
        from += piece;
        count -= piece;
        if (position == ringEnd) position = ringStart;
    }
    return position;
}

uint8_t* FillWrapped(uint8_t* position, int value, uint32_t count, uint8_t* ringStart, uint8_t* ringEnd) {
    while (count != 0) {
        const uint32_t piece = std::min(count, static_cast<uint32_t>(ringEnd - position));
        std::memset(position, value, piece);
        position += piece;
        count -= piece;
        if (position == ringEnd) position = ringStart;
    }
    return position;
}

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

bool SampleRatePlayable(uint32_t rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

uint32_t DecompressAudio(const uint8_t* source, const uint8_t* sourceEnd, uint32_t n, uint8_t* work,
                         uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos) {
    if (source == nullptr || sourceEnd < source || work == nullptr) return 0;
    if (ringStart == nullptr || ringEnd <= ringStart || writePos < ringStart || writePos > ringEnd) return 0;
    if (writePos == ringEnd) writePos = ringStart;

    ChunkBits b{source, sourceEnd, 0, 0, 0};
    b.Refill();
    if (b.Take(1) == 0) return 0;
    const uint32_t stereo = b.Take(1);
    const uint32_t sixteen = b.Take(1);
    const uint32_t treeCount = 1u << (stereo + sixteen);
    TreeShape shapes[4];
    uint32_t* nodes[4];
    for (uint32_t k = 0; k < treeCount; ++k) {
        if (b.avail < 1) b.Refill();
        b.Take(1);  // presence bit, not examined
        nodes[k] = reinterpret_cast<uint32_t*>(work + kTreeArea * k);
        if (!ReadByteTree(b, nodes[k], shapes[k])) return 0;
    }
    if (n == 0) return 0;

    // Never more than the ring holds: more would overwrite its own output.
    const uint32_t frameSize = treeCount;
    const uint32_t ringSize = static_cast<uint32_t>(ringEnd - ringStart);
    const uint32_t frames = std::min(n, ringSize) / frameSize;
    if (frames == 0) return 0;

    Tables tables;
    if (treeCount == 1) {
        BuildSingle(shapes[0], nodes[0], TableBits(frames, kMaxSingleBits), tables.single[0]);
    } else {
        for (uint32_t j = 0; 2 * j < treeCount; ++j) {
            Single& second = tables.single[2 * j + 1];
            BuildSingle(shapes[2 * j + 1], nodes[2 * j + 1], TableBits(frames, kMaxSingleBits), second);
            BuildPair(shapes[2 * j], nodes[2 * j], shapes[2 * j + 1], second, TableBits(frames, kMaxPairBits),
                      tables.pair[j]);
        }
    }

    // Initial values: right channel first, high byte first.
    if (b.avail < 32) b.Refill();
    Channels ch{};
    if (sixteen != 0) {
        const uint32_t rh = b.Take(8);
        ch.right = b.Take(8) | (rh << 8);
        if (stereo != 0) {
            const uint32_t lh = b.Take(8);
            ch.left = b.Take(8) | (lh << 8);
        } else {
            ch.left = ch.right;
        }
    } else {
        ch.right = b.Take(8);
        ch.left = stereo != 0 ? b.Take(8) : ch.right;
    }
    if (b.Overrun()) return 0;
    uint8_t first[4];
    if (sixteen != 0) {
        std::memcpy(first, &ch.left, 2);
        std::memcpy(first + 2, &ch.right, 2);
    } else {
        first[0] = static_cast<uint8_t>(ch.left);
        first[1] = static_cast<uint8_t>(ch.right);
    }

    static constexpr RunFn kRuns[4] = {DecodeRun<false, false>, DecodeRun<true, false>,
                                       DecodeRun<false, true>, DecodeRun<true, true>};
    const RunFn run = kRuns[stereo + 2 * sixteen];

    uint8_t* w = CopyWrapped(writePos, first, frameSize, ringStart, ringEnd);
    uint32_t done = 1;
    while (done < frames) {
        const uint32_t contiguous = static_cast<uint32_t>(ringEnd - w) / frameSize;
        if (contiguous == 0) {
            // A frame that straddles the ring's end (only in rings that are
            // not a whole number of frames).
            uint8_t tmp[4];
            if (run(b, tables, ch, tmp, 1) == 0) break;
            w = CopyWrapped(w, tmp, frameSize, ringStart, ringEnd);
            ++done;
            continue;
        }
        const uint32_t want = std::min(contiguous, frames - done);
        const uint32_t got = run(b, tables, ch, w, want);
        w += got * frameSize;
        done += got;
        if (got < want) break;
        if (w == ringEnd) w = ringStart;
    }
    return done * frameSize;
}

uint8_t* RingAdvance(const MovraTrack* t, uint8_t* position, uint32_t count) {
    const auto offset = static_cast<uint32_t>(position - t->ringStart);
    const uint32_t rest = t->ringSize - offset;
    return count < rest ? position + count : t->ringStart + (count - rest);
}

uint32_t FrameSize(const MovraTrack* t) { return (t->sixteenBit != 0 ? 2u : 1u) * (t->stereo != 0 ? 2u : 1u); }

AudioChunk FindAudioChunk(const Movra* movra, int track) {
    AudioChunk c;
    const uint8_t* p = movra->audioChunk[track];
    const uint8_t* recordEnd = movra->recordEnd;
    if (p == nullptr || recordEnd == nullptr || recordEnd - p < 4) return c;
    const uint32_t length = ReadU32(p);
    const uint8_t* end = p + std::min<uint64_t>(length, static_cast<uint64_t>(recordEnd - p));
    c.compressed = (movra->header.audioFormat[track] & MVR_AUDIO_COMPRESSED) != 0;
    if (c.compressed) {
        if (end - p < 8) return c;
        c.n = ReadU32(p + 4);
        c.data = p + 8;
    } else {
        if (end - p < 4) return c;
        c.data = p + 4;
        c.n = static_cast<uint32_t>(end - c.data);
    }
    c.end = end;
    return c;
}

uint8_t* WriteSilence(const MovraTrack* t, uint8_t* position, uint32_t count) {
    return FillWrapped(position, t->sixteenBit != 0 ? 0 : 0x80, count, t->ringStart, t->ringEnd);
}

void WriteChunk(const MovraTrack* t, const AudioChunk& c, uint32_t n, uint8_t* work) {
    uint32_t written = 0;
    if (n != 0) {
        if (c.compressed) {
            written = DecompressAudio(c.data, c.end, n, work, t->ringStart, t->ringEnd, t->writePos);
        } else {
            CopyWrapped(t->writePos, c.data, n, t->ringStart, t->ringEnd);
            written = n;
        }
    }
    // What a chunk did not decode to (present bit 0, malformed or cut
    // short) becomes silence: the ring must not replay old sound.
    if (written < n) WriteSilence(t, RingAdvance(t, t->writePos, written), n - written);
}

}  // namespace movra::decode

#include "decode/video.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "blit/cpu.h"
#include "decode/trees.h"

#if defined(__GNUC__)
#define MOVRA_INLINE inline __attribute__((always_inline))
#define MOVRA_NOINLINE __attribute__((noinline))
#else
#define MOVRA_INLINE inline
#define MOVRA_NOINLINE
#endif

namespace movra::decode {
namespace {

uint16_t g_colorTable[256];

constexpr uint32_t kRunLength[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,
                                     33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,
                                     49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

// Two-colour expansion, pixel 0 in the lowest bits: for 8-bit pixels, 8
// mask bits give the byte masks of the upper row (low word) and the lower
// row (high word); for 16-bit pixels, 4 mask bits give one row.
template <uint32_t PixelBits>
constexpr std::array<uint64_t, size_t{1} << (64 / PixelBits)> MakeExpand() {
    constexpr uint32_t kPixels = 64 / PixelBits;
    std::array<uint64_t, size_t{1} << kPixels> table{};
    for (uint32_t m = 0; m < table.size(); ++m) {
        uint64_t v = 0;
        for (uint32_t k = 0; k < kPixels; ++k) {
            if ((m >> k) & 1u) v |= ((uint64_t{1} << PixelBits) - 1) << (PixelBits * k);
        }
        table[m] = v;
    }
    return table;
}
constexpr std::array<uint64_t, 256> kExpand8 = MakeExpand<8>();
constexpr std::array<uint64_t, 16> kExpand16 = MakeExpand<16>();
static_assert(kExpand8[0x81] == 0xFF000000000000FFull && kExpand16[0x9] == 0xFFFF00000000FFFFull);

// Where a tree's values come from during a frame.
struct Tree {
    const uint8_t* lookup;  // the fixed first level (stores without fast tables)
    // The fast tables (FastTree): lengths (node indices from base follow
    // kFastNodesDistance bytes after them), the
    // tree's subtable offsets and the block they count from.
    const uint8_t* lengths;
    const uint8_t* subtables;
    const uint8_t* block;
    const uint8_t* base;
    uint32_t mask;  // 2^bits - 1
    uint32_t bits;
    // Where the recent-value slots are kept during the frame: the leaves
    // themselves, or with fast tables the tree's mirror words.
    uint8_t* slot0;
    uint8_t* slot1;
    uint8_t* slot2;
    // The recent-value leaves, for a walk that ends at one while the slots
    // are in the mirror (null otherwise).
    const uint8_t* leaf0;
    const uint8_t* leaf1;
    const uint8_t* leaf2;
};

// Both readers keep the bits fetched but not yet taken in a window and
// fetch at an offset from base that never passes fetchLimit, so a stream
// that runs out yields padding, never a read beyond the 16 spare bytes.
// Peek() starts every value. The 32-bit reader tops up there when fewer
// bits than the lookup's are pending; the 64-bit one tops up to 56-63 bits
// after taking the lookup index from the bits it already holds (at least
// 24, as no code is longer than 32 bits), so that its refill runs beside
// the table read instead of in front of it.

struct Reader64 {
    const uint8_t* base;
    size_t pos;  // offset of the first byte not yet in the window
    size_t fetchLimit;
    uint64_t window;
    uint32_t count;

    void Start(const uint8_t* data, size_t length) {
        base = data;
        fetchLimit = length + 8;  // an 8-byte fetch ends within the spare bytes
        window = 0;
        pos = 0;
        count = 0;
        Refill();
    }
    MOVRA_INLINE uint64_t Consumed() const { return 8 * static_cast<uint64_t>(pos) - count; }
    // Bits above count may already hold the next bytes' bits; a later fill
    // ORs the same bits in again.
    MOVRA_INLINE void Refill() {
        uint64_t fresh;
        std::memcpy(&fresh, base + (pos < fetchLimit ? pos : fetchLimit), 8);
        window |= fresh << count;
        pos += (63 - count) >> 3;
        count |= 56;
    }
    // Top: refill after the index (the first value of a pair); else the
    // second value of a pair, which Settle() follows.
    template <uint32_t K, bool Top>
    MOVRA_INLINE uint32_t Peek() {
        const uint32_t index = static_cast<uint32_t>(window) & ((1u << K) - 1);
        if constexpr (Top) Refill();
        return index;
    }
    template <bool Top>
    MOVRA_INLINE uint32_t PeekMasked(uint32_t mask, uint32_t) {
        const uint32_t index = static_cast<uint32_t>(window) & mask;
        if constexpr (Top) Refill();
        return index;
    }
    // After the second value of a pair: only two long codes leave fewer
    // than the 24 bits the next index needs.
    MOVRA_INLINE void Settle() {
        if (count < 24) Refill();
    }
    // The next n bits (n <= 8, within the first 20 bits of a code: every
    // value starts with at least 24 bits held).
    MOVRA_INLINE uint32_t PeekBits(uint32_t n) { return static_cast<uint32_t>(window) & ((1u << n) - 1); }
    MOVRA_INLINE void Skip(uint32_t n) {
        window >>= n;
        count -= n;
    }
    MOVRA_INLINE uint32_t Bit() {
        // Only a long second value of a pair can use up the bits held.
        if (count == 0) Refill();
        const auto bit = static_cast<uint32_t>(window) & 1u;
        window >>= 1;
        --count;
        return bit;
    }
};

struct Reader32 {
    const uint8_t* base;
    size_t pos;
    size_t fetchLimit;
    uint32_t window;
    uint32_t count;

    MOVRA_INLINE uint32_t Fetch(size_t at) const { return LoadWord(base + (at < fetchLimit ? at : fetchLimit)); }
    void Start(const uint8_t* data, size_t length) {
        base = data;
        fetchLimit = length + 12;  // a 4-byte fetch ends within the spare bytes
        window = Fetch(0);
        pos = 4;
        count = 32;
    }
    MOVRA_INLINE uint64_t Consumed() const { return 8 * static_cast<uint64_t>(pos) - count; }
    template <uint32_t K, bool>
    MOVRA_INLINE uint32_t Peek() {
        if (count < K) {
            window |= (Fetch(pos) & 0xFFFFu) << count;
            pos += 2;
            count += 16;
        }
        return window & ((1u << K) - 1);
    }
    // bits: the lookup's width, at most 14.
    template <bool>
    MOVRA_INLINE uint32_t PeekMasked(uint32_t mask, uint32_t bits) {
        if (count < bits) {
            window |= (Fetch(pos) & 0xFFFFu) << count;
            pos += 2;
            count += 16;
        }
        return window & mask;
    }
    MOVRA_INLINE void Settle() {}
    MOVRA_INLINE uint32_t PeekBits(uint32_t n) {
        if (count < n) {
            window |= (Fetch(pos) & 0xFFFFu) << count;
            pos += 2;
            count += 16;
        }
        return window & ((1u << n) - 1);
    }
    MOVRA_INLINE void Skip(uint32_t n) {
        window >>= n;
        count -= n;
    }
    MOVRA_INLINE uint32_t Bit() {
        if (count == 0) {
            window = Fetch(pos);
            pos += 4;
            count = 32;
        }
        const uint32_t bit = window & 1u;
        window >>= 1;
        --count;
        return bit;
    }
};

// A reader for a store with (Second) or without a second-level block.
template <class Base, bool Second>
struct Levels : Base {
    static constexpr bool kSecond = Second;
    // Values taken in groups between refills.
    static constexpr bool kGrouped = Second && std::is_same_v<Base, Reader64>;
};

// The recent-value slots of a tree, held in registers over a run: the
// shift after every value (whole words compared, key half included) is two
// selects, and the words are stored at once, so a code that lands on a
// recent-value leaf still finds its slot's word in the store.
struct RegisterSlots {
    uint32_t s0, s1, s2;
    uint8_t* p0;
    uint8_t* p1;
    uint8_t* p2;

    explicit RegisterSlots(const Tree& tree)
        : s0(LoadWord(tree.slot0)), s1(LoadWord(tree.slot1)), s2(LoadWord(tree.slot2)), p0(tree.slot0),
          p1(tree.slot1), p2(tree.slot2) {}
    MOVRA_INLINE void Update(uint32_t word) {
        // All ones when the slots shift. Whether a value repeats is data:
        // a branch on it mispredicts, so the compiler is kept from making one.
        uint32_t shift = 0 - static_cast<uint32_t>(word != s0);
#if defined(__GNUC__)
        asm("" : "+r"(shift));
#endif
        s2 ^= (s2 ^ s1) & shift;
        s1 ^= (s1 ^ s0) & shift;
        s0 = word;
        StoreWord(p2, s2);
        StoreWord(p1, s1);
        StoreWord(p0, s0);
    }
};

// The recent-value shift after a value: when it differs from slot 0 the
// slots move up one. Whether a value repeats is data: a branch on it
// mispredicts, so the shift is two conditional moves.
MOVRA_INLINE void ShiftSlots(uint32_t word, uint32_t& s0, uint32_t& s1, uint32_t& s2) {
#if defined(__GNUC__) && defined(__x86_64__)
    asm("cmpl %[word], %[s0]\n\t"
        "cmovnel %[s1], %[s2]\n\t"
        "cmovnel %[s0], %[s1]"
        : [s1] "+r"(s1), [s2] "+r"(s2)
        : [word] "r"(word), [s0] "r"(s0)
        : "cc");
#else
    const uint32_t shift = 0 - static_cast<uint32_t>(word != s0);
    s2 ^= (s2 ^ s1) & shift;
    s1 ^= (s1 ^ s0) & shift;
#endif
    s0 = word;
}

// The recent-value slots of a tree left in the store, shifted on a branch:
// for descriptors, one value per run, where this measured faster than
// loading the slots into registers for the selects.
struct StoreSlots {
    const Tree& tree;
    MOVRA_INLINE void Update(uint32_t word) {
        const uint32_t recent = LoadWord(tree.slot0);
        if (word != recent) {
            StoreWord(tree.slot2, LoadWord(tree.slot1));
            StoreWord(tree.slot1, recent);
            StoreWord(tree.slot0, word);
        }
    }
};

// The tree walk: from node, whose word (word) is internal, node by node
// while it is, one bit from bit() a step. Leaves node and word at the leaf
// (or mirror word) where it ends.
template <class Bit>
MOVRA_INLINE void Walk(const uint8_t*& node, uint32_t& word, uint32_t tag, Bit&& bit) {
    do {
        // Branch-free step: the bit is data, a branch on it mispredicts.
        const size_t one = 8 * static_cast<size_t>(word >> 16) - 4;
        node += 4 + (one & (0 - static_cast<size_t>(bit())));
        word = LoadWord(node);
    } while ((word & 0xFFFFu) == tag);
}

// From the node a lookup reached.
template <class R>
MOVRA_INLINE uint32_t WalkFrom(R& reader, const uint8_t* node, uint32_t tag) {
    uint32_t word = LoadWord(node);
    if ((word & 0xFFFFu) == tag) Walk(node, word, tag, [&reader] { return reader.Bit(); });
    return word;
}

// The node a walk from the node a subtable reached ends at. The walk
// finds a recent-value leaf in the tree itself; its slot is in the mirror
// (tree.slot0, the two others after it).
template <class Bit>
MOVRA_INLINE const uint8_t* WalkFromSubtable(const uint8_t* node, uint32_t tag, const Tree& tree,
                                             const uint8_t* mirror, Bit&& bit) {
    uint32_t word = LoadWord(node);
    if ((word & 0xFFFFu) == tag) {
        Walk(node, word, tag, bit);
        if (node == tree.leaf0) {
            node = mirror;
        } else if (node == tree.leaf1) {
            node = mirror + 4;
        } else if (node == tree.leaf2) {
            node = mirror + 8;
        }
    }
    return node;
}

// The rest of a code longer than the first level: its subtable, then node
// by node.
template <class R>
MOVRA_INLINE uint32_t DecodeLong(R& reader, const uint8_t* store, uint32_t tag, const Tree& tree, uint32_t length,
                                 uint32_t at) {
    reader.Skip(tree.bits);
    const size_t sub = reader.PeekBits(length & 15u);
    const uint32_t entry = LoadWord(tree.block + 4 * (LoadWord(tree.subtables + 4 * size_t{at}) + sub));
    reader.Skip(entry & 63u);
    return LoadWord(WalkFromSubtable(store + (entry >> 8), tag, tree, tree.slot0, [&reader] { return reader.Bit(); }));
}

// One value through the fast tables: the bits a lookup takes come from the
// byte table alone, so the next lookup never waits for the node index or
// the node; a code longer than the first level goes on in its subtable,
// then node by node.
template <class R, bool Top, class Slots>
MOVRA_INLINE uint32_t DecodeFast(R& reader, const uint8_t* store, uint32_t tag, const Tree& tree, Slots& slots) {
    size_t index = reader.template PeekMasked<Top>(tree.mask, tree.bits);
#if defined(__GNUC__)
    asm("" : "+r"(index));
#endif
    const uint32_t length = tree.lengths[index];
    uint16_t at;
    std::memcpy(&at, tree.lengths + kFastNodesDistance + 2 * index, 2);
    uint32_t word;
    if ((length & kSubtableFlag) != 0) [[unlikely]] {
        word = DecodeLong(reader, store, tag, tree, length, at);
    } else {
        // An entry without the flag designates a leaf (or a mirror word):
        // no walk. Lengths are at most 32, so the shift needs no mask of
        // its own.
        reader.Skip(length);
        word = LoadWord(tree.base + 4 * static_cast<size_t>(at));
    }
    slots.Update(word);
    return word;
}

// One value of a word tree: first-level lookup, then the subtable for a
// longer code, a walk node by node beyond that, then the recent-value
// shift. Top as for Peek.
template <uint32_t K, class R, bool Top = true, class Slots>
MOVRA_INLINE uint32_t DecodeValue(R& reader, const uint8_t* store, uint32_t tag, const Tree& tree,
                                  Slots&& slots) {
    if constexpr (R::kSecond) {
        return DecodeFast<R, Top>(reader, store, tag, tree, slots);
    } else {
        size_t index = reader.template Peek<K, Top>();
#if defined(__GNUC__)
        // Keeps the index a plain register so the load scales it (one op fewer
        // on the bit-to-bit path than a folded shift-and-mask).
        asm("" : "+r"(index));
#endif
        const uint32_t entry = LoadWord(tree.lookup + 4 * index);
        // Counts are at most 32, so the shift needs no mask of its own.
        reader.Skip(entry & 63u);
        const uint32_t word = WalkFrom(reader, store + (entry >> 8), tag);
        slots.Update(word);
        return word;
    }
}

// Position in the block grid.
struct Cursor {
    uint8_t* dest;
    uint32_t leftInRow;
    uint32_t rowsLeft;
};

template <class R>
struct Frame {
    R reader;
    Cursor cursor;
    uint64_t limitBits;  // bits of video data
    bool exhausted;      // the data ran out before the grid was complete
    const uint8_t* store;
    uint32_t tag;
    Tree trees[4];
    ptrdiff_t rowStep;
    ptrdiff_t rowAdvance;
    uint32_t blocksPerRow;
    const uint16_t* colours;
};

// Counts segment blocks off the current row and moves to the next row when
// that one is done; false when it was the last row of the frame.
template <class R>
MOVRA_INLINE bool EndSegment(const Frame<R>& frame, Cursor& c, uint32_t segment) {
    c.leftInRow -= segment;
    if (c.leftInRow != 0) return true;
    if (--c.rowsLeft == 0) return false;
    c.dest += frame.rowAdvance;
    c.leftInRow = frame.blocksPerRow;
    return true;
}

// Visits up to run blocks in raster order. block(dest) writes one block and
// returns false when the data ran out. Returns false when the frame ends.
template <uint32_t P, class R, class Block>
MOVRA_INLINE bool ForEachBlock(Frame<R>& frame, Cursor& c, uint32_t run, Block&& block) {
    while (run > 0) {
        const uint32_t segment = run < c.leftInRow ? run : c.leftInRow;
        for (uint32_t i = 0; i < segment; ++i) {
            if (!block(c.dest)) {
                frame.exhausted = true;
                return false;
            }
            c.dest += 4 * P;
        }
        run -= segment;
        if (!EndSegment(frame, c, segment)) return false;
    }
    return true;
}

// Visits up to run blocks a row's worth at a time: piece(dest, bytes) covers
// the bytes of one row of blocks from dest. Returns false when the frame ends.
template <uint32_t P, class R, class Piece>
MOVRA_INLINE bool ForEachRowPiece(Frame<R>& frame, uint32_t run, Piece&& piece) {
    Cursor c = frame.cursor;
    while (run > 0) {
        const uint32_t segment = run < c.leftInRow ? run : c.leftInRow;
        const size_t bytes = 4 * P * static_cast<size_t>(segment);
        piece(c.dest, bytes);
        c.dest += bytes;
        run -= segment;
        if (!EndSegment(frame, c, segment)) {
            frame.cursor = c;
            return false;
        }
    }
    frame.cursor = c;
    return true;
}

// Writes one decoded row (4 palette indices, pixel 0 in the lowest byte)
// to the destination row(s) of block row y.
template <bool Wide, bool Doubled>
MOVRA_INLINE void PutRow(uint8_t* dest, ptrdiff_t step, uint32_t y, uint32_t pixels, const uint16_t* colours) {
    uint8_t* row = dest + static_cast<ptrdiff_t>(Doubled ? 2 * y : y) * step;
    if constexpr (Wide) {
        const uint64_t wide = uint64_t{colours[pixels & 0xFF]} | (uint64_t{colours[(pixels >> 8) & 0xFF]} << 16) |
                              (uint64_t{colours[(pixels >> 16) & 0xFF]} << 32) |
                              (uint64_t{colours[pixels >> 24]} << 48);
        std::memcpy(row, &wide, 8);
        if constexpr (Doubled) std::memcpy(row + step, &wide, 8);
    } else {
        std::memcpy(row, &pixels, 4);
        if constexpr (Doubled) std::memcpy(row + step, &pixels, 4);
    }
}

template <bool Wide, bool Doubled>
MOVRA_INLINE void PutRow64(uint8_t* dest, ptrdiff_t step, uint32_t y, uint64_t wide) {
    uint8_t* row = dest + static_cast<ptrdiff_t>(Doubled ? 2 * y : y) * step;
    std::memcpy(row, &wide, 8);
    if constexpr (Doubled) std::memcpy(row + step, &wide, 8);
}

template <class R, bool Wide, bool Doubled>
MOVRA_INLINE bool MonoRun(Frame<R>& frame, uint32_t run, uint32_t) {
    R reader = frame.reader;
    Cursor c = frame.cursor;
    const Tree& masks = frame.trees[MVR_TREE_BITMAP];
    const Tree& pairs = frame.trees[MVR_TREE_COLOUR];
    const uint8_t* store = frame.store;
    const uint32_t tag = frame.tag;
    const uint64_t limit = frame.limitBits;
    const ptrdiff_t step = frame.rowStep;
    const uint16_t* colours = frame.colours;
    RegisterSlots pairSlots(pairs), maskSlots(masks);
    const bool more = ForEachBlock<Wide ? 2 : 1>(frame, c, run, [&](uint8_t* dest) {
        const uint32_t pair = DecodeValue<12>(reader, store, tag, pairs, pairSlots) >> 16;
        const uint32_t mask = DecodeValue<12, R, false>(reader, store, tag, masks, maskSlots) >> 16;
        reader.Settle();
        if (reader.Consumed() > limit) return false;  // bits past the data: leave the block
        if constexpr (Wide) {
            const uint64_t c0 = colours[pair & 0xFF] * 0x0001000100010001ull;
            const uint64_t flip = c0 ^ (colours[pair >> 8] * 0x0001000100010001ull);
            for (uint32_t y = 0; y < 4; ++y) {
                PutRow64<Wide, Doubled>(dest, step, y, c0 ^ (flip & kExpand16[(mask >> (4 * y)) & 15]));
            }
        } else {
            const uint64_t c0 = (pair & 0xFF) * 0x0101010101010101ull;
            const uint64_t flip = c0 ^ ((pair >> 8) * 0x0101010101010101ull);
            const uint64_t upper = c0 ^ (flip & kExpand8[mask & 0xFF]);
            const uint64_t lower = c0 ^ (flip & kExpand8[mask >> 8]);
            PutRow<false, Doubled>(dest, step, 0, static_cast<uint32_t>(upper), nullptr);
            PutRow<false, Doubled>(dest, step, 1, static_cast<uint32_t>(upper >> 32), nullptr);
            PutRow<false, Doubled>(dest, step, 2, static_cast<uint32_t>(lower), nullptr);
            PutRow<false, Doubled>(dest, step, 3, static_cast<uint32_t>(lower >> 32), nullptr);
        }
        return true;
    });
    frame.reader = reader;
    frame.cursor = c;
    return more;
}

// The slots' word for a value whose node index is at: word k of the mirror
// (d = at - the mirror's index is k) stands for slot k, in a register; any
// other index is the node's own word.
MOVRA_INLINE uint32_t SlotOrNode(uint32_t word, size_t d, uint32_t s0, uint32_t s1, uint32_t s2) {
#if defined(__GNUC__) && defined(__x86_64__)
    asm("cmpq $2, %[d]\n\t"
        "cmovel %[s2], %[word]\n\t"
        "cmpq $1, %[d]\n\t"
        "cmovel %[s1], %[word]\n\t"
        "testq %[d], %[d]\n\t"
        "cmovel %[s0], %[word]"
        : [word] "+&r"(word)
        : [d] "r"(d), [s0] "r"(s0), [s1] "r"(s1), [s2] "r"(s2)
        : "cc");
    return word;
#else
    return d == 0 ? s0 : d == 1 ? s1 : d == 2 ? s2 : word;
#endif
}

// Full blocks of one block row with the 64-bit reader and fast tables, while
// no block can take a bit past safeBits + 256 (eight codes of at most 32
// bits): the reader, the slots and the tables in registers, the rows stored
// as they are decoded. The reader refills before values 0, 3 and 6 of a
// block, after that value's index is taken: one refill gives at least 56
// bits, three first-level codes take at most 42, and a longer code refills
// before and after itself. The slots live in registers: the tables
// designate recent-value leaves by their mirror words, which the kernel
// reads from the registers and stores when it returns. Returns the blocks
// done.
template <bool Wide, bool Doubled>
MOVRA_NOINLINE uint32_t FullBlocks(Reader64& reader, const Tree& tree, const uint8_t* store, uint32_t tag,
                                   uint8_t* dest, ptrdiff_t step, uint32_t blocks, uint64_t safeBits,
                                   const uint16_t* colours) {
    uint64_t window = reader.window;
    uint32_t count = reader.count;
    const uint8_t* data = reader.base;
    size_t pos = reader.pos;
    const uint8_t* lengths = tree.lengths;
    const uint8_t* base = tree.base;
    uint8_t* mirror = tree.slot0;
    const size_t mirrorIndex = static_cast<size_t>(mirror - base) / 4;
    const uint32_t mask = tree.mask;
    uint32_t s0 = LoadWord(mirror), s1 = LoadWord(mirror + 4), s2 = LoadWord(mirror + 8);
    // Within safeBits a fetch stays within the bytes after the data.
    auto refill = [&] {
        uint64_t fresh;
        std::memcpy(&fresh, data + pos, 8);
        window |= fresh << count;
        pos += (63 - count) >> 3;
        count |= 56;
    };
    auto skip = [&](uint32_t n) {
        window >>= n;
        count -= n;
    };
    // The node index of a code longer than the first level: its subtable,
    // then node by node; a walk that ends at a recent-value leaf gives its
    // mirror word.
    auto longCode = [&](uint32_t length, uint32_t at) -> size_t {
        refill();
        skip(tree.bits);
        const size_t sub = static_cast<uint32_t>(window) & ((1u << (length & 15u)) - 1);
        const uint32_t entry = LoadWord(tree.block + 4 * (LoadWord(tree.subtables + 4 * size_t{at}) + sub));
        skip(entry & 63u);
        const uint8_t* node = WalkFromSubtable(store + (entry >> 8), tag, tree, mirror, [&] {
            const auto bit = static_cast<size_t>(window & 1u);
            skip(1);
            return bit;
        });
        refill();
        return static_cast<size_t>(node - base) / 4;
    };
    // Top: the first value of a row, which refills once its index is taken
    // so that the refill runs beside the table read.
    auto take = [&](bool top) -> uint32_t {
        size_t index = static_cast<uint32_t>(window) & mask;
#if defined(__GNUC__)
        asm("" : "+r"(index));
#endif
        if (top) refill();
        const uint32_t length = lengths[index];
        uint16_t at16;
        std::memcpy(&at16, lengths + kFastNodesDistance + 2 * index, 2);
        size_t at = at16;
        if ((length & kSubtableFlag) != 0) [[unlikely]] {
            at = longCode(length, at16);
        } else {
            skip(length);
        }
        const uint32_t word = SlotOrNode(LoadWord(base + 4 * at), at - mirrorIndex, s0, s1, s2);
        ShiftSlots(word, s0, s1, s2);
        return word;
    };
    // The bits taken never pass 8 * pos: a block starting there within
    // safeBits is safe.
    const size_t safePos = static_cast<size_t>(safeBits / 8);
    uint8_t* const first = dest;
    uint8_t* const end = dest + (Wide ? 8 : 4) * static_cast<size_t>(blocks);
    for (; dest != end; dest += Wide ? 8 : 4) {
        if (pos > safePos) break;
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
        for (uint32_t y = 0; y < 4; ++y) {
            // Refills before values 0, 3 and 6: three values take at most
            // 42 of the 56 bits, leaving the next index its 14.
            const uint32_t right = take(2 * y % 3 == 0) & 0xFFFF0000u;
            PutRow<Wide, Doubled>(dest, step, y, right | (take((2 * y + 1) % 3 == 0) >> 16), colours);
        }
    }
    const auto done = static_cast<uint32_t>(static_cast<size_t>(dest - first) / (Wide ? 8 : 4));
    StoreWord(mirror, s0);
    StoreWord(mirror + 4, s1);
    StoreWord(mirror + 8, s2);
    reader.window = window;
    reader.count = count;
    reader.pos = pos;
    return done;
}

template <class R, bool Wide, bool Doubled>
MOVRA_INLINE bool FullRun(Frame<R>& frame, uint32_t run, uint32_t) {
    Cursor c = frame.cursor;
    const Tree& pixels = frame.trees[MVR_TREE_FULL];
    const uint8_t* store = frame.store;
    const uint32_t tag = frame.tag;
    const uint64_t limit = frame.limitBits;
    const ptrdiff_t step = frame.rowStep;
    const uint16_t* colours = frame.colours;
    if constexpr (R::kGrouped) {
        if (pixels.leaf0 != nullptr && limit >= 256) {
            while (run > 0) {
                const uint32_t segment = run < c.leftInRow ? run : c.leftInRow;
                const uint32_t done = FullBlocks<Wide, Doubled>(frame.reader, pixels, store, tag, c.dest, step,
                                                                segment, limit - 256, colours);
                c.dest += (Wide ? 8 : 4) * static_cast<size_t>(done);
                run -= done;
                if (done < segment) {
                    // Near the end of the data: block by block below.
                    c.leftInRow -= done;
                    break;
                }
                if (!EndSegment(frame, c, segment)) {
                    frame.cursor = c;
                    return false;
                }
            }
            if (run == 0) {
                frame.cursor = c;
                return true;
            }
        }
    }
    R reader = frame.reader;
    RegisterSlots slots(pixels);
    const bool more = ForEachBlock<Wide ? 2 : 1>(frame, c, run, [&](uint8_t* dest) {
        // The whole block first: one whose bits run past the data is not written.
        uint32_t rows[4];
#if defined(__GNUC__)
#pragma GCC unroll 4
#endif
        for (uint32_t& row : rows) {
            const uint32_t right = DecodeValue<12>(reader, store, tag, pixels, slots) & 0xFFFF0000u;
            row = right | (DecodeValue<12, R, false>(reader, store, tag, pixels, slots) >> 16);
            reader.Settle();
        }
        if (reader.Consumed() > limit) return false;
        for (uint32_t y = 0; y < 4; ++y) PutRow<Wide, Doubled>(dest, step, y, rows[y], colours);
        return true;
    });
    frame.reader = reader;
    frame.cursor = c;
    return more;
}

template <class R, bool Wide, bool Doubled>
MOVRA_INLINE bool SkipRun(Frame<R>& frame, uint32_t run, uint32_t) {
    return ForEachRowPiece<Wide ? 2 : 1>(frame, run, [](uint8_t*, size_t) {});
}

template <class R, bool Wide, bool Doubled>
MOVRA_INLINE bool SolidRun(Frame<R>& frame, uint32_t run, uint32_t fill) {
    constexpr uint32_t L = Doubled ? 8 : 4;
    const ptrdiff_t step = frame.rowStep;
    const uint16_t colour = Wide ? frame.colours[fill] : 0;
    return ForEachRowPiece<Wide ? 2 : 1>(frame, run, [&](uint8_t* row, size_t bytes) {
        for (uint32_t y = 0; y < L; ++y, row += step) {
            if constexpr (Wide) {
                const uint64_t four = colour * 0x0001000100010001ull;
                for (size_t x = 0; x < bytes; x += 8) std::memcpy(row + x, &four, 8);
            } else {
                std::memset(row, static_cast<int>(fill), bytes);
            }
        }
    });
}

MOVRA_INLINE void SetMap(uint8_t* map, uint64_t from, uint64_t to, uint8_t value) {
    const uint64_t n = to - from;
    if (n > 4) {
        std::memset(map + from, value, n);
        return;
    }
    if (n > 0) map[from] = value;
    if (n > 1) map[from + 1] = value;
    if (n > 2) map[from + 2] = value;
    if (n > 3) map[from + 3] = value;
}

// The four block-type handlers of one output form and reader, inlined
// into the frame loop, which picks one per run: the reader's state then
// stays in registers from one run to the next.
template <class R, bool Wide, bool Doubled>
void DecodeFrame(const uint8_t* video, size_t length, uint8_t* store, MovraOutput* output) {
    Frame<R> frame{};
    frame.store = store;
    std::memcpy(&frame.tag, store + kStoreTag, 2);
    frame.tag &= 0xFFFFu;
    MovraTreeRecord records[4];
    std::memcpy(records, store + kStoreRecords, sizeof records);
    const uint8_t* block = R::kSecond ? store + LoadWord(store + kStoreSecondLevel) : nullptr;
    // The spare slots' own words under each mirror, put back at the end.
    uint32_t spare[4][3] = {};
    for (uint32_t t = 0; t < 4; ++t) {
        Tree& tree = frame.trees[t];
        tree = Tree{};
        tree.lookup = store + kLookupOffset[t];
        tree.slot0 = store + records[t].references[0];
        tree.slot1 = store + records[t].references[1];
        tree.slot2 = store + records[t].references[2];
        if (R::kSecond) {
            FastTree fast;
            std::memcpy(&fast, block + sizeof(FastTree) * t, sizeof fast);
            tree.lengths = block + fast.lengths;
            tree.subtables = block + fast.subtables;
            tree.block = block;
            tree.base = store + fast.base;
            tree.bits = fast.bits;
            tree.mask = (1u << fast.bits) - 1;
            if (fast.mirror != 0) {
                uint8_t* mirror = store + fast.mirror;
                for (uint32_t k = 0; k < 3; ++k) spare[t][k] = LoadWord(mirror + 4 * k);
                tree.leaf0 = tree.slot0;
                tree.leaf1 = tree.slot1;
                tree.leaf2 = tree.slot2;
                tree.slot0 = mirror;
                tree.slot1 = mirror + 4;
                tree.slot2 = mirror + 8;
            }
        }
    }
    for (uint32_t t = 0; t < 4; ++t) {
        for (uint32_t ref : records[t].references) StoreWord(store + ref, records[t].resetWord);
        StoreWord(frame.trees[t].slot0, records[t].resetWord);
        StoreWord(frame.trees[t].slot1, records[t].resetWord);
        StoreWord(frame.trees[t].slot2, records[t].resetWord);
    }
    frame.rowStep = output->rowStep;
    frame.rowAdvance = output->rowAdvance;
    frame.blocksPerRow = output->blocksPerRow;
    frame.colours = g_colorTable;
    frame.cursor = {output->destination, output->blocksPerRow, output->blockRows};
    frame.limitBits = 8 * static_cast<uint64_t>(length);
    frame.reader.Start(video, length);

    std::memset(output->walkFlags, 0, sizeof output->walkFlags);
    output->walkX = 0;
    output->walkY = 0;
    uint8_t* map = output->changeMap;
    const uint64_t total = static_cast<uint64_t>(output->blocksPerRow) * output->blockRows;
    uint64_t counted = 0;
    uint64_t decided = 0;

    if (total != 0) {
        const Tree types = frame.trees[MVR_TREE_TYPE];
        const uint32_t tag = frame.tag;
        const uint64_t limitBits = frame.limitBits;
        for (;;) {
            R reader = frame.reader;
            const uint32_t descriptor = DecodeValue<10>(reader, store, tag, types, StoreSlots{types}) >> 16;
            frame.reader = reader;
            if (reader.Consumed() > limitBits) {
                frame.exhausted = true;
                break;
            }
            const uint32_t type = descriptor & 3u;
            const uint32_t run = kRunLength[(descriptor >> 2) & 63u];
            counted = counted + run < total ? counted + run : total;
            if (decided <= counted) {
                // Small runs decide at most a byte or two.
                const uint64_t end = type != MVR_BLOCK_SKIP ? (counted + 15) / 16 : counted / 16;
                SetMap(map, decided / 16, end, type != MVR_BLOCK_SKIP ? 1 : 0);
                decided = 16 * end;
            }
            bool more;
            switch (type) {
                case MVR_BLOCK_MONO: more = MonoRun<R, Wide, Doubled>(frame, run, 0); break;
                case MVR_BLOCK_FULL: more = FullRun<R, Wide, Doubled>(frame, run, 0); break;
                case MVR_BLOCK_SKIP: more = SkipRun<R, Wide, Doubled>(frame, run, 0); break;
                default: more = SolidRun<R, Wide, Doubled>(frame, run, descriptor >> 8); break;
            }
            if (!more) break;
        }
    }
    if (frame.exhausted) {
        // The blocks not reached keep their pixels: their groups count as unwritten.
        const uint64_t groups = (total + 15) / 16;
        if (decided / 16 <= groups) std::memset(map + decided / 16, 0, groups - decided / 16 + 1);
    } else {
        map[decided / 16] = 0;
    }
    for (uint32_t t = 0; t < 4; ++t) {
        const Tree& tree = frame.trees[t];
        if (tree.leaf0 == nullptr) continue;
        // The slots go back into the leaves, the spare slots' words under the mirror.
        const uint32_t s0 = LoadWord(tree.slot0), s1 = LoadWord(tree.slot1), s2 = LoadWord(tree.slot2);
        StoreWord(tree.slot0, spare[t][0]);
        StoreWord(tree.slot1, spare[t][1]);
        StoreWord(tree.slot2, spare[t][2]);
        StoreWord(store + records[t].references[2], s2);
        StoreWord(store + records[t].references[1], s1);
        StoreWord(store + records[t].references[0], s0);
    }
}

using FrameDecoder = void (*)(const uint8_t* video, size_t length, uint8_t* store, MovraOutput* output);

// The handler sets of one reader, indexed by 2 * wide + doubled.
template <class R>
constexpr FrameDecoder kHandlerSets[4] = {&DecodeFrame<R, false, false>, &DecodeFrame<R, false, true>,
                                          &DecodeFrame<R, true, false>, &DecodeFrame<R, true, true>};

}  // namespace

uint16_t* CurrentColorTable() { return g_colorTable; }

void MovraVideoDecode(const uint8_t* video, const uint8_t* videoEnd, uint8_t* store, MovraOutput* output) {
    if (video == nullptr || store == nullptr || output == nullptr) return;
    const size_t length = videoEnd > video ? static_cast<size_t>(videoEnd - video) : 0;
    const bool second = LoadWord(store + kStoreSecondLevel) != 0;
    const size_t form = ((output->format & 0x80u) != 0 ? 2 : 0) + (output->doubled != 0 ? 1 : 0);
    FrameDecoder decode;
    if (blit::SimdLevel() == blit::kLevelSimd) {
        decode = second ? kHandlerSets<Levels<Reader64, true>>[form] : kHandlerSets<Levels<Reader64, false>>[form];
    } else {
        decode = second ? kHandlerSets<Levels<Reader32, true>>[form] : kHandlerSets<Levels<Reader32, false>>[form];
    }
    decode(video, length, store, output);
}

}  // namespace movra::decode

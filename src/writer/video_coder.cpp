/*
 * Turns a picture of palette indices into words and then into the bits of one video frame.
 * CodeFrame gives every 4x4 block one of four types, brings shown up to what the decoder will
 * display, and gathers runs of equal blocks into type words. WriteFrame replays those words,
 * pulling each block's colours, masks or pixel pairs from lists that CodeFrame filled in the same
 * block order. Between the two calls the trees must be planned so that every value has a code.
 */
#include "writer/video_coder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace movra::encode {
namespace {

constexpr uint32_t kLongRuns[5] = {128, 256, 512, 1024, 2048};

// Inverse of RunLength: 1 to 59 map to indices 0 to 58 and the five long runs to 59 to 63, so 512
// gives 61. Other lengths throw, so runs go through SplitRun first.
unsigned RunIndex(uint32_t length) {
    if (length >= 1 && length <= 59) return length - 1;
    for (unsigned k = 0; k < 5; ++k)
        if (kLongRuns[k] == length) return 59 + k;
    throw std::logic_error("no run index for this length");
}

// Splits a run into lengths the table offers. A run that ends the frame
// may overshoot, since the decoder drops what passes the grid's end.
void SplitRun(uint32_t length, bool endsFrame, std::vector<uint32_t>& out) {
    // A run of 300 inside the frame becomes 256 and 44; one that may overshoot at the frame's end
    // becomes a single 512. A final run of 3000 exceeds the table, so 2048 comes off first and
    // 1024 covers the 952 left.
    while (length > 0) {
        if (endsFrame && length > 59) {
            uint32_t over = 0;
            for (uint32_t l : kLongRuns)
                if (l >= length) {
                    over = l;
                    break;
                }
            if (over) {
                out.push_back(over);
                return;
            }
        }
        uint32_t take = length >= 2048 ? 2048 : 0;
        if (!take)
            for (int k = 4; k >= 0; --k)
                if (kLongRuns[k] <= length) {
                    take = kLongRuns[k];
                    break;
                }
        if (!take) take = std::min<uint32_t>(length, 59);
        out.push_back(take);
        length -= take;
    }
}

struct Block {
    uint8_t px[16];
};

uint32_t ColourDistance(const uint8_t* pal, uint8_t a, uint8_t b) {
    int dr = pal[3 * a] - pal[3 * b], dg = pal[3 * a + 1] - pal[3 * b + 1], db = pal[3 * a + 2] - pal[3 * b + 2];
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

void LoadBlock(Block& b, const uint8_t* at, size_t stride) {
    for (int y = 0; y < 4; ++y) std::memcpy(b.px + 4 * y, at + size_t(y) * stride, 4);
}

void StoreBlock(const Block& b, uint8_t* at, size_t stride) {
    for (int y = 0; y < 4; ++y) std::memcpy(at + size_t(y) * stride, b.px + 4 * y, 4);
}

bool SameBlock(const Block& a, const Block& b) { return std::memcmp(a.px, b.px, 16) == 0; }

// Bit k set where pixel k differs from c.
unsigned DiffersFrom(const Block& b, uint8_t c) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.px));
    // The compare mask has only 16 meaningful bits, so the complement also sets the upper half,
    // which is cut off to match the plain loop.
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))))) & 0xFFFFu;
#else
    unsigned m = 0;
    for (int k = 0; k < 16; ++k) m |= (b.px[k] != c ? 1u : 0u) << k;
    return m;
#endif
}

// The block's colours in the order they first occur; returns their number.
int DistinctColours(const Block& b, uint8_t* distinct) {
    int nd = 0;
    for (uint8_t p : b.px) {
        bool seen = false;
        for (int k = 0; k < nd; ++k) seen = seen || distinct[k] == p;
        if (!seen) distinct[nd++] = p;
    }
    return nd;
}

// Reused between frames: the full-block values of a frame before they are
// copied out at their final size.
thread_local std::vector<uint16_t> t_fullScratch;
// Reused between frames: a frame's video bits before they are copied out.
thread_local std::vector<uint8_t> t_bitScratch;

}  // namespace

uint32_t RunLength(unsigned index) { return index < 59 ? index + 1 : kLongRuns[index - 59]; }

FrameTokens CodeFrame(const uint8_t* target, std::vector<uint8_t>& shown, uint32_t blocksAcross,
                      uint32_t blockRows, const uint8_t* palette, bool canSkip, const BlockChoiceOptions& options) {
    const uint32_t width = blocksAcross * 4;
    const uint32_t count = blocksAcross * blockRows;
    FrameTokens tokens;
    // Per block: type and, for solid blocks, the fill colour.
    std::vector<uint16_t> kind(count);
    const bool exact = options.quality >= 100;
    const int q = std::clamp(options.quality, 0, 100);
    const double tol = (100 - q) * 0.6;
    // Largest summed squared error a block may have: quality 90 gives tol 6 and a budget of 48 *
    // 36 = 1728, a root-mean-square error of 6 per component.
    const uint32_t budget = static_cast<uint32_t>(16.0 * 3.0 * tol * tol);
    std::vector<uint16_t>& full = t_fullScratch;
    full.resize(size_t{count} * 8);
    size_t fullAt = 0;

    for (uint32_t n = 0; n < count; ++n) {
        uint32_t bx = n % blocksAcross, by = n / blocksAcross;
        size_t origin = size_t{by} * 4 * width + bx * 4;
        Block t, s;
        LoadBlock(t, target + origin, width);
        LoadBlock(s, shown.data() + origin, width);
        Block out = t;
        uint16_t type;
        // The block's first colour, and where the others are.
        const uint8_t c0 = t.px[0];
        const unsigned others = DiffersFrom(t, c0);
        bool skip = false;
        if (canSkip && exact) {
            skip = SameBlock(t, s);
        } else if (canSkip) {
            // Measured against what the decoder shows, not the previous target, so the error of
            // repeated skips cannot pile up beyond one budget.
            uint32_t skipError = 0;
            for (int k = 0; k < 16 && skipError <= budget; ++k) skipError += ColourDistance(palette, t.px[k], s.px[k]);
            skip = skipError <= budget;
        }
        if (skip) {
            type = kBlockSkip;
            out = s;
        } else if (others == 0) {
            // The fill colour sits in the high byte, leaving bits 2 to 7 free for the run index.
            type = static_cast<uint16_t>(kBlockSolid | (c0 << 8));
        } else if ((DiffersFrom(t, t.px[__builtin_ctz(others)]) & others) == 0) {
            // The lowest pixel marked in others supplies the second colour, and no marked pixel
            // differs from that one too. The solid test before this keeps others nonzero, as
            // __builtin_ctz requires.
            type = kBlockMono;
        } else {
            type = kBlockFull;
            if (!exact) {
                uint8_t distinct[16];
                const int nd = DistinctColours(t, distinct);
                // Best single colour, then best colour pair, among the
                // block's own colours.
                uint32_t best = ~0u;
                uint8_t fill = 0;
                for (int a = 0; a < nd; ++a) {
                    uint32_t e = 0;
                    for (uint8_t p : t.px) e += ColourDistance(palette, p, distinct[a]);
                    if (e < best) {
                        best = e;
                        fill = distinct[a];
                    }
                }
                // One colour is tried before two: a solid block sends nothing beyond its type
                // word, while a mono block adds a colour word and a mask.
                if (best <= budget) {
                    type = static_cast<uint16_t>(kBlockSolid | (fill << 8));
                    for (uint8_t& p : out.px) p = fill;
                } else {
                    // At least three colours reach this point, so a pair always exists. Each pixel
                    // is charged the distance to the nearer colour of the pair.
                    uint32_t bestPair = ~0u;
                    uint8_t ca = 0, cb = 0;
                    for (int a = 0; a < nd; ++a)
                        for (int b = a + 1; b < nd; ++b) {
                            uint32_t e = 0;
                            for (uint8_t p : t.px)
                                e += std::min(ColourDistance(palette, p, distinct[a]),
                                              ColourDistance(palette, p, distinct[b]));
                            if (e < bestPair) {
                                bestPair = e;
                                ca = distinct[a];
                                cb = distinct[b];
                            }
                        }
                    if (bestPair <= budget) {
                        type = kBlockMono;
                        for (uint8_t& p : out.px)
                            p = ColourDistance(palette, p, ca) <= ColourDistance(palette, p, cb) ? ca : cb;
                    }
                }
            }
        }
        kind[n] = type;
        uint32_t bt = type & 3u;
        ++tokens.blocks[bt];
        if (bt == kBlockMono) {
            // Colour 0 is the top-left pixel's, so masks are always even.
            const uint8_t m0 = out.px[0];
            const unsigned mask = DiffersFrom(out, m0);
            // With two colours in the block any set bit finds the second one; this takes the
            // highest. Left half 7 and right half 9 give colour word 0x0907 and mask 0xCCCC.
            const uint8_t m1 = mask ? out.px[31 - __builtin_clz(mask)] : m0;
            tokens.values[kTreeColour].push_back(static_cast<uint16_t>(m0 | (m1 << 8)));
            tokens.values[kTreeBitmap].push_back(static_cast<uint16_t>(mask));
        } else if (bt == kBlockFull) {
            // Each row as two pixel pairs, its right half first.
            for (int y = 0; y < 4; ++y) {
                // Pixels 1 2 3 4 become 0x0403, then 0x0201.
                const uint8_t* r = out.px + 4 * y;
                full[fullAt++] = static_cast<uint16_t>(r[2] | (r[3] << 8));
                full[fullAt++] = static_cast<uint16_t>(r[0] | (r[1] << 8));
            }
        }
        // Stores the decoded block rather than the target, because the next frame's skips are
        // judged against it.
        if (!skip) StoreBlock(out, shown.data() + origin, width);
    }
    tokens.values[kTreeFull].assign(full.begin(), full.begin() + static_cast<ptrdiff_t>(fullAt));

    // Runs of equal kind, each split into table lengths.
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n < count;) {
        uint32_t end = n + 1;
        // Solid blocks carry their colour in the kind, so a run keeps one colour.
        while (end < count && kind[end] == kind[n]) ++end;
        lengths.clear();
        uint16_t k = kind[n];
        // Mono and full blocks each bring values of their own, so only skip and solid runs, which
        // bring none, may pass the end.
        bool mayOvershoot = (k & 3u) == kBlockSkip || (k & 3u) == kBlockSolid;
        SplitRun(end - n, end == count && mayOvershoot, lengths);
        // Type word: block type in bits 0 and 1, run index in bits 2 to 7, fill colour above. A
        // 512-block solid run of colour 0x25 is 0x2503 | (61 << 2) = 0x25F7.
        for (uint32_t l : lengths)
            tokens.values[kTreeType].push_back(static_cast<uint16_t>(k | (RunIndex(l) << 2)));
        n = end;
    }
    return tokens;
}

std::vector<uint8_t> WriteFrame(const FrameTokens& tokens, std::array<WordTreeCoder, 4>& trees, uint32_t blockCount) {
    std::vector<uint8_t> bytes;
    WriteFrame(tokens, trees, blockCount, bytes);
    return bytes;
}

size_t WriteFrame(const FrameTokens& tokens, std::array<WordTreeCoder, 4>& trees, uint32_t blockCount,
                  std::vector<uint8_t>& out) {
    // No code is longer than 32 bits.
    size_t values = 0;
    for (const auto& v : tokens.values) values += v.size();
    // All bits go to the scratch buffer first, so a value without a code throws while out is still
    // as it was.
    std::vector<uint8_t>& buffer = t_bitScratch;
    buffer.resize(4 * values + 8);
    BufferBitWriter bits(buffer.data());
    // Each coder starts with its recent-value slots at zero, matching the decoder's reset at a
    // frame start.
    WordTreeCoder::FrameCoder type(trees[kTreeType]), colour(trees[kTreeColour]), bitmap(trees[kTreeBitmap]),
        full(trees[kTreeFull]);
    const uint16_t* colours = tokens.values[kTreeColour].data();
    const uint16_t* masks = tokens.values[kTreeBitmap].data();
    const uint16_t* pairs = tokens.values[kTreeFull].data();
    uint32_t left = blockCount;
    for (uint16_t d : tokens.values[kTreeType]) {
        type.Emit(bits, d);
        // An overshooting last run is cut to the blocks that remain: 512 over the last 300 counts
        // as 300, and left cannot wrap.
        uint32_t run = std::min(RunLength((d >> 2) & 63u), left);
        left -= run;
        unsigned kind = d & 3u;
        if (kind == kBlockMono) {
            for (uint32_t b = 0; b < run; ++b) {
                colour.Emit(bits, *colours++);
                bitmap.Emit(bits, *masks++);
            }
        } else if (kind == kBlockFull) {
            for (uint32_t b = 0; b < 8 * run; ++b) full.Emit(bits, *pairs++);
        }
    }
    // The coders count locally; without Done their counts would be missing from the trees' totals.
    type.Done();
    colour.Done();
    bitmap.Done();
    full.Done();
    const size_t n = bits.Finish();
    // Padded to a multiple of 4 bytes, and never empty.
    const size_t padded = std::max<size_t>(4, (n + 3) & ~size_t{3});
    const size_t at = out.size();
    // Growing out may move its storage, so the old end is kept as an offset. The zero fill
    // supplies the padding: 5 bytes become 8, and none become 4.
    out.resize(at + padded, 0);
    std::memcpy(out.data() + at, buffer.data(), n);
    return padded;
}

}  // namespace movra::encode

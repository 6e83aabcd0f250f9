/*
 * Turns pictures into block tokens, and tokens into bits. CodeFrame picks a type for each 4x4
 * block, gathers the values for each tree, writes the decoded result back into `shown` and merges
 * equal neighbours into runs. WriteFrame replays those runs and draws the other trees' values in
 * the same order. Frames have to pass through CodeFrame in sequence, since each is coded against
 * what the last one left in `shown`, and the trees must be planned from the tokens before
 * WriteFrame runs.
 */
#include "video_coder.h"

#include <algorithm>
#include <stdexcept>

namespace movra::encode {
namespace {

constexpr uint32_t kLongRuns[5] = {128, 256, 512, 1024, 2048};

// Inverse of RunLength: 59 gives 58, 128 gives 59 and 2048 gives 63, so an index fits six bits.
// Lengths in between, such as 60, throw, which is why runs go through SplitRun first.
unsigned RunIndex(uint32_t length) {
    if (length >= 1 && length <= 59) return length - 1;
    for (unsigned k = 0; k < 5; ++k)
        if (kLongRuns[k] == length) return 59 + k;
    throw std::logic_error("no run index for this length");
}

// Splits a run into lengths the table offers. A run that ends the frame
// may overshoot, since the decoder drops what passes the grid's end.
void SplitRun(uint32_t length, bool endsFrame, std::vector<uint32_t>& out) {
    while (length > 0) {
        // One overshooting length replaces several: 300 blocks at the frame's end become a single
        // 512, while elsewhere they split into 256 and 44. Above 2048 no entry is long enough, so
        // 2048 is taken off first and the rest is tried again.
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

// Sum of squared component differences, at most 195075, so the total over 16 pixels fits easily in
// 32 bits.
uint32_t ColourDistance(const uint8_t* pal, uint8_t a, uint8_t b) {
    int dr = pal[3 * a] - pal[3 * b], dg = pal[3 * a + 1] - pal[3 * b + 1], db = pal[3 * a + 2] - pal[3 * b + 2];
    return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

}  // namespace

// The index must stay below 64; WriteFrame masks it to six bits.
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
    // Quality 90 gives a tolerance of 6 per component and a budget of 16 * 3 * 36 = 1728, the
    // summed squared error a whole block may reach.
    const double tol = (100 - q) * 0.6;
    const uint32_t budget = static_cast<uint32_t>(16.0 * 3.0 * tol * tol);

    for (uint32_t n = 0; n < count; ++n) {
        uint32_t bx = n % blocksAcross, by = n / blocksAcross;
        size_t origin = size_t{by} * 4 * width + bx * 4;
        Block t, s;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                t.px[4 * y + x] = target[origin + size_t(y) * width + x];
                s.px[4 * y + x] = shown[origin + size_t(y) * width + x];
            }
        uint8_t distinct[16];
        int nd = 0;
        for (uint8_t p : t.px) {
            bool seen = false;
            for (int k = 0; k < nd; ++k) seen = seen || distinct[k] == p;
            if (!seen) distinct[nd++] = p;
        }
        Block out = t;
        uint16_t type;
        uint32_t skipError = 0;
        // Exact mode counts differing indices, not colours. Otherwise the distance is taken in
        // this frame's palette for both pixels, so another index with the same colour costs
        // nothing. The sum stops early once it passes the budget.
        if (canSkip)
            for (int k = 0; k < 16 && skipError <= budget; ++k)
                skipError += exact ? (t.px[k] != s.px[k]) : ColourDistance(palette, t.px[k], s.px[k]);
        if (canSkip && (exact ? skipError == 0 : skipError <= budget)) {
            type = kBlockSkip;
            // A skipped block leaves the decoder's old pixels in place, so these, not the
            // target's, go back into `shown`.
            out = s;
        } else if (nd == 1) {
            // The fill colour sits in the high byte, and bits 2 to 7 stay free for the run index
            // added later. Colour 5 over a run of 3 blocks becomes 3 | (2 << 2) | (5 << 8) =
            // 0x050B.
            type = static_cast<uint16_t>(kBlockSolid | (t.px[0] << 8));
        } else if (nd == 2) {
            type = kBlockMono;
        } else {
            type = kBlockFull;
            // Only blocks of three or more colours are simplified here; one that fits the budget
            // neither way stays full, with its exact pixels.
            if (!exact) {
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
                if (best <= budget) {
                    type = static_cast<uint16_t>(kBlockSolid | (fill << 8));
                    for (uint8_t& p : out.px) p = fill;
                } else {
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
            uint8_t c0 = out.px[0], c1 = c0;
            for (uint8_t p : out.px)
                if (p != c0) c1 = p;
            // Bit k is set where pixel k has colour 1. If only the second pixel differs, a 9 among
            // 7s, the colour value is 0x0907 and the mask 0x0002.
            uint16_t mask = 0;
            for (int k = 0; k < 16; ++k)
                if (out.px[k] != c0) mask = static_cast<uint16_t>(mask | (1u << k));
            tokens.values[kTreeColour].push_back(static_cast<uint16_t>(c0 | (c1 << 8)));
            tokens.values[kTreeBitmap].push_back(mask);
        } else if (bt == kBlockFull) {
            for (int y = 0; y < 4; ++y) {
                const uint8_t* r = out.px + 4 * y;
                // The right-hand pair goes first: a row 1 2 3 4 sends 0x0403, then 0x0201.
                // WriteFrame counts on eight values per full block.
                tokens.values[kTreeFull].push_back(static_cast<uint16_t>(r[2] | (r[3] << 8)));
                tokens.values[kTreeFull].push_back(static_cast<uint16_t>(r[0] | (r[1] << 8)));
            }
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) shown[origin + size_t(y) * width + x] = out.px[4 * y + x];
    }

    // Runs of equal kind, each split into table lengths.
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n < count;) {
        uint32_t end = n + 1;
        // Solid blocks carry their colour in the kind, so a run keeps one colour.
        while (end < count && kind[end] == kind[n]) ++end;
        lengths.clear();
        uint16_t k = kind[n];
        // Mono and full blocks each have values of their own, so their runs are split to the exact
        // length.
        bool mayOvershoot = (k & 3u) == kBlockSkip || (k & 3u) == kBlockSolid;
        SplitRun(end - n, end == count && mayOvershoot, lengths);
        for (uint32_t l : lengths)
            tokens.values[kTreeType].push_back(static_cast<uint16_t>(k | (RunIndex(l) << 2)));
        n = end;
    }
    return tokens;
}

std::vector<uint8_t> WriteFrame(const FrameTokens& tokens, std::array<WordTreeCoder, 4>& trees, uint32_t blockCount) {
    BitWriter out;
    // Plan resets the recent slots before each frame, so coding has to begin each frame the same
    // way for its choices to match the tree.
    for (WordTreeCoder& t : trees) t.BeginFrame();
    size_t next[3] = {0, 0, 0};
    uint32_t left = blockCount;
    for (uint16_t d : tokens.values[kTreeType]) {
        trees[kTreeType].Emit(out, d);
        // A last run that overshoots is cut to the blocks still left in the frame.
        uint32_t run = std::min(RunLength((d >> 2) & 63u), left);
        left -= run;
        unsigned type = d & 3u;
        for (uint32_t b = 0; b < run; ++b) {
            if (type == kBlockMono) {
                trees[kTreeColour].Emit(out, tokens.values[kTreeColour][next[kTreeColour]++]);
                trees[kTreeBitmap].Emit(out, tokens.values[kTreeBitmap][next[kTreeBitmap]++]);
            } else if (type == kBlockFull) {
                for (int k = 0; k < 8; ++k) trees[kTreeFull].Emit(out, tokens.values[kTreeFull][next[kTreeFull]++]);
            }
        }
    }
    std::vector<uint8_t> bytes = out.Finish(4);
    // A frame whose codes took no bits still yields four zero bytes.
    if (bytes.empty()) bytes.assign(4, 0);
    return bytes;
}

}  // namespace movra::encode

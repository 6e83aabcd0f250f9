/*
 * Rounds palettes to the 64 levels a 6-bit component can show, and codes the step from one
 * 256-colour palette to the next as a padded chunk of commands. Palettes should go through
 * RoundPalette before EncodePaletteChunk, which compares raw bytes but sends new colours at 6
 * bits. CountPaletteCommands walks a finished chunk by the same byte layout, so the two must
 * change together.
 */
#include "writer/palette_coder.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace movra::encode {

uint8_t NearestComponent(uint8_t c) {
    uint8_t best = 0;
    int bestDiff = 1000;
    for (uint8_t x = 0; x < 64; ++x) {
        int d = std::abs(int{ExpandComponent(x)} - int{c});
        // The strict comparison gives a tie to the lower step: 2 lies midway between the shown
        // values 0 and 4 and yields step 0.
        if (d < bestDiff) {
            bestDiff = d;
            best = x;
        }
    }
    return best;
}

namespace {

// Every 8-bit component as the format shows its nearest 6-bit step.
struct RoundedComponents {
    RoundedComponents() {
        for (int c = 0; c < 256; ++c) shown[c] = ExpandComponent(NearestComponent(static_cast<uint8_t>(c)));
    }
    uint8_t shown[256];
};

}  // namespace

unsigned RoundPalette(uint8_t* palette768) {
    static const RoundedComponents rounded;
    unsigned changed = 0;
    for (int i = 0; i < 768; ++i) {
        uint8_t r = rounded.shown[palette768[i]];
        if (r != palette768[i]) ++changed;
        palette768[i] = r;
    }
    return changed;
}

std::vector<uint8_t> EncodePaletteChunk(const uint8_t* previous, const uint8_t* next) {
    auto same = [&](int s, int i) { return std::memcmp(previous + 3 * s, next + 3 * i, 3) == 0; };
    // match[s][i]: how many entries from previous[s] equal next[i] onward.
    static thread_local uint16_t match[257][257];
    // Filled from the end because each cell builds on the one diagonally after it; row and column
    // 256 hold the zeros that stop a run.
    for (int s = 256; s >= 0; --s)
        for (int i = 256; i >= 0; --i)
            match[s][i] = (s == 256 || i == 256 || !same(s, i)) ? 0 : static_cast<uint16_t>(match[s + 1][i + 1] + 1);

    // Fewest bytes from entry i to the end; choice[i] = (kind, n, source).
    int cost[257];
    struct Choice {
        uint8_t kind;  // 0 keep, 1 copy, 2 new
        uint16_t n;
        uint8_t source;
    } choice[257];
    cost[256] = 0;
    // Solved last to first, so cost[i + n] is final when read. A keep costs one byte for up to 128
    // entries, a copy two for up to 64, a new colour three for one.
    for (int i = 255; i >= 0; --i) {
        cost[i] = 3 + cost[i + 1];
        choice[i] = {2, 1, 0};
        int keep = match[i][i] < 128 ? match[i][i] : 128;
        for (int n = 1; n <= keep; ++n)
            if (1 + cost[i + n] < cost[i]) {
                cost[i] = 1 + cost[i + n];
                choice[i] = {0, static_cast<uint16_t>(n), 0};
            }
        for (int s = 0; s < 256; ++s) {
            int m = match[s][i] < 64 ? match[s][i] : 64;
            for (int n = 1; n <= m; ++n)
                if (2 + cost[i + n] < cost[i]) {
                    cost[i] = 2 + cost[i + n];
                    choice[i] = {1, static_cast<uint16_t>(n), static_cast<uint8_t>(s)};
                }
        }
    }
    std::vector<uint8_t> chunk{0};
    for (int i = 0; i < 256;) {
        const Choice& c = choice[i];
        if (c.kind == 0) {
            chunk.push_back(static_cast<uint8_t>(0x80 | (c.n - 1)));
        } else if (c.kind == 1) {
            chunk.push_back(static_cast<uint8_t>(0x40 | (c.n - 1)));
            chunk.push_back(c.source);
        } else {
            // 6-bit values leave the top two bits clear, which tells a new colour from the other
            // two commands.
            for (int k = 0; k < 3; ++k) chunk.push_back(NearestComponent(next[3 * i + k]));
        }
        i += c.n;
    }
    while (chunk.size() % 4 != 0) chunk.push_back(0);
    // The length byte counts 4-byte units, hence 255 * 4; even 256 new colours take only 769
    // bytes, padded to 772.
    if (chunk.size() > 1020) throw std::logic_error("palette chunk too long");
    chunk[0] = static_cast<uint8_t>(chunk.size() / 4);
    return chunk;
}

PaletteCommandCounts CountPaletteCommands(const std::vector<uint8_t>& chunk) {
    PaletteCommandCounts c;
    size_t p = 1;
    // Stops at 256 entries because a padding zero would otherwise count as a new colour.
    for (int i = 0; i < 256 && p < chunk.size();) {
        uint8_t b = chunk[p];
        // Bit 7 is tested first, since a keep of more than 64 entries also has bit 6 set.
        if (b & 0x80) {
            ++c.keep;
            i += (b & 0x7F) + 1;
            p += 1;
        } else if (b & 0x40) {
            ++c.copy;
            i += (b & 0x3F) + 1;
            p += 2;
        } else {
            ++c.fresh;
            i += 1;
            p += 3;
        }
    }
    return c;
}

}  // namespace movra::encode

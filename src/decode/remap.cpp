/*
 * Turns a caller's palette into a 256-entry nearest-colour map, then writes mapped indices into
 * the upper halves of the tree words. The lower halves keep the video's own palette indices, so a
 * later remap starts from them again and replaces the earlier result instead of compounding it.
 * The store must already be built, because its sizes and tag tell where the trees lie and which
 * words are internal nodes.
 */
#include "decode/remap.h"

#include <cstring>
#include <utility>

#include "decode/trees.h"
#include "movra/movra.h"

namespace movra::decode {
namespace {

// Maps both bytes of a key separately: key 0x0201 gives map[1] in the low byte and map[2] in the
// high byte.
uint32_t PairOutput(const uint8_t* map, uint32_t key) {
    return map[key & 0xFF] | (uint32_t{map[(key >> 8) & 0xFF]} << 8);
}

}  // namespace

void BuildRemapMap(const uint8_t* videoPalette, const uint8_t* palette, uint32_t count, uint32_t flags,
                   uint8_t* map) {
    uint32_t size = 3, red = 0, green = 1, blue = 2;
    if ((flags & 4) != 0) {
        size = 4;
        if ((flags & 8) != 0) red = 1, green = 2, blue = 3;
    }
    if ((flags & 2) != 0) std::swap(red, blue);
    // Runs last so that it scales offsets already shifted or swapped: 0, 1, 2 with size 3 become
    // 0, 2, 4 with size 6.
    if ((flags & 1) != 0) size *= 2, red *= 2, green *= 2, blue *= 2;

    for (uint32_t i = 0; i < 256; ++i) {
        const int r = videoPalette[3 * i], g = videoPalette[3 * i + 1], b = videoPalette[3 * i + 2];
        // Starting at the colour's own index and replacing only on a strictly smaller distance
        // lets index i win ties, so an identical palette maps every colour to itself.
        uint32_t entry = i < count ? i : 0;
        uint32_t best = 0xFFFFFFFFu, chosen = entry;
        for (uint32_t looked = 0; looked < count; ++looked) {
            const uint8_t* e = palette + size * entry;
            const int dr = r - e[red], dg = g - e[green], db = b - e[blue];
            const auto distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
            if (distance < best) {
                best = distance;
                chosen = entry;
                if (distance == 0) break;
            }
            if (++entry == count) entry = 0;
        }
        map[i] = static_cast<uint8_t>(chosen);
    }
}

void RemapTreeColours(uint8_t* store, const uint8_t* map) {
    uint32_t sizes[4];
    std::memcpy(sizes, store + kStoreSizes, sizeof(sizes));
    uint16_t tag;
    std::memcpy(&tag, store + kStoreTag, 2);

    // The recent-value slots start every frame as key 0.
    const uint32_t resetOutput = PairOutput(map, 0) << 16;
    for (int t = MVR_TREE_COLOUR; t <= MVR_TREE_FULL; ++t) {
        uint8_t* record = store + kStoreRecords + 16 * t;
        // Only the output half changes; the key half of the reset word stays.
        StoreWord(record, (LoadWord(record) & 0xFFFF) | resetOutput);
    }

    uint8_t* area = store + kStoreFixedSize + sizes[0];
    for (int t = MVR_TREE_COLOUR; t <= MVR_TREE_TYPE; ++t) {
        const uint32_t words = sizes[t] / 4;
        for (uint32_t i = 0; i < words; ++i) {
            uint8_t* p = area + 4 * i;
            // Selects rather than branches: internal nodes and leaves alternate
            // unpredictably.
            const uint32_t w = LoadWord(p);
            const uint32_t key = w & 0xFFFF;
            uint32_t remapped;
            if (t != MVR_TREE_TYPE)
                remapped = key | (PairOutput(map, key) << 16);
            else  // solid-block descriptors (bits 0-1 set): their fill colour
                remapped = (w & 3) == 3 ? (w & 0x00FFFFFFu) | (uint32_t{map[(key >> 8) & 0xFF]} << 24) : w;
            // A lower half equal to the tag marks an internal node, whose upper half is the
            // distance to its 1-child. The mask is then all ones and keeps the word whole, since
            // remapping it would break the tree walk.
            const uint32_t keep = 0u - static_cast<uint32_t>(key == tag);
            StoreWord(p, (w & keep) | (remapped & ~keep));
        }
        area += sizes[t];
    }
}

}  // namespace movra::decode

extern "C" void MovraRemapToPalette(Movra* movra, const void* palette, uint32_t count, uint32_t flags) {
    if (movra == nullptr) return;
    SoundPoll();
    // Map entries are bytes, so indices must stay within 0 to 255.
    if (count > 256) count = 256;
    // With no entry to choose from the trees are left as they are.
    if (count == 0 || palette == nullptr || movra->trees == nullptr) return;
    uint8_t map[256];
    movra::decode::BuildRemapMap(movra->palette, static_cast<const uint8_t*>(palette), count, flags, map);
    movra::decode::RemapTreeColours(movra->trees, map);
    movra->outputChanges += 1;
}

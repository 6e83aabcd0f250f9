// A slow, literal reader of Movra files for checking what the writer makes:
// trees walked one bit at a time, recent-value slots kept in the tree's
// own leaves, internal nodes told apart by the tag.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace refdec {

struct Header {
    uint32_t width = 0, height = 0, frameCount = 0;
    int32_t period = 0;
    uint32_t flags = 0;
    std::array<uint32_t, 7> lead{};
    uint32_t treeBlockSize = 0;
    std::array<uint32_t, 4> treeSizes{};
    std::array<uint32_t, 7> audioFormat{};
};

struct Decoded {
    Header header;
    uint32_t records = 0;
    // One entry per record played in order 0..records-1: the palette after
    // the record was parsed and the picture at the stored size.
    std::vector<std::array<uint8_t, 768>> palettes;
    std::vector<std::vector<uint8_t>> pictures;
    std::array<std::vector<uint8_t>, 7> sound;     // records 0..frameCount-1
    std::array<std::vector<uint8_t>, 7> allSound;  // every record, the ring frame too
    std::array<std::vector<uint32_t>, 7> chunkBytes;  // decoded bytes per record, all records
    uint16_t tag = 0;
    std::array<uint32_t, 4> treeLeaves{};
    std::array<uint32_t, 4> longestCode{};
};

// Decodes every record once, in file order. Returns false with a reason on
// any violation of the format's rules.
bool Decode(const std::vector<uint8_t>& file, Decoded& out, std::string& error);

}  // namespace refdec

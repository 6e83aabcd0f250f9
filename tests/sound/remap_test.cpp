// Colour remapping: the palette search and the rewritten tree words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/remap.h"
#include "decode/trees.h"
#include "support/file_builder.h"

namespace {

using movra::decode::BuildRemapMap;
using movra::decode::RemapTreeColours;

// A video palette of one colour everywhere except where set.
std::vector<uint8_t> VideoPalette(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(768);
    for (size_t i = 0; i < 256; ++i) p[3 * i] = r, p[3 * i + 1] = g, p[3 * i + 2] = b;
    return p;
}

TEST(RemapSearch, TieGoesToTheFirstEntryLookedAtFromTheColoursOwnIndex) {
    const std::vector<uint8_t> video = VideoPalette(1, 1, 1);
    const uint8_t palette[] = {0, 0, 0, 2, 2, 2};
    uint8_t map[256];
    BuildRemapMap(video.data(), palette, 2, 0, map);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[2], 0);    // beyond count: the search starts at entry 0
    EXPECT_EQ(map[255], 0);
}

TEST(RemapSearch, SearchWrapsAndStopsAtAnExactMatch) {
    // Exact matches at 3 and 5; colour 4 looks at 4, 5 first; colour 6 at
    // 6, 7, 0, 1, 2, 3.
    std::vector<uint8_t> palette(8 * 3, 200);
    for (int e : {3, 5}) palette[3 * e] = palette[3 * e + 1] = palette[3 * e + 2] = 10;
    const std::vector<uint8_t> video = VideoPalette(10, 10, 10);
    uint8_t map[256];
    BuildRemapMap(video.data(), palette.data(), 8, 0, map);
    EXPECT_EQ(map[4], 5);
    EXPECT_EQ(map[6], 3);
    EXPECT_EQ(map[3], 3);
    EXPECT_EQ(map[0], 3);
}

TEST(RemapSearch, IdenticalPaletteMapsEveryIndexToItself) {
    std::vector<uint8_t> video(768);
    for (size_t i = 0; i < 768; ++i) video[i] = static_cast<uint8_t>((i * 37) / 5);
    video[3 * 9] = video[3 * 20];  // duplicates still map to themselves
    video[3 * 9 + 1] = video[3 * 20 + 1];
    video[3 * 9 + 2] = video[3 * 20 + 2];
    uint8_t map[256];
    BuildRemapMap(video.data(), video.data(), 256, 0, map);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(map[i], i);
}

TEST(RemapSearch, EntryLayouts) {
    // Video colour 0 is (10, 20, 30); entry 1 of each layout holds it, entry
    // 0 holds it with red and blue exchanged.
    struct Case {
        uint32_t flags;
        size_t size;
        int r, g, b;  // offsets
    };
    const Case cases[] = {
        {0, 3, 0, 1, 2}, {2, 3, 2, 1, 0}, {4, 4, 0, 1, 2},  {6, 4, 2, 1, 0},
        {12, 4, 1, 2, 3}, {14, 4, 3, 2, 1}, {1, 6, 0, 2, 4}, {7, 8, 4, 2, 0},
    };
    std::vector<uint8_t> video = VideoPalette(10, 20, 30);
    for (const Case& c : cases) {
        std::vector<uint8_t> palette(2 * c.size, 0xEE);
        auto put = [&](size_t entry, uint8_t r, uint8_t g, uint8_t b) {
            palette[entry * c.size + static_cast<size_t>(c.r)] = r;
            palette[entry * c.size + static_cast<size_t>(c.g)] = g;
            palette[entry * c.size + static_cast<size_t>(c.b)] = b;
        };
        put(0, 30, 20, 10);
        put(1, 10, 20, 30);
        uint8_t map[256];
        BuildRemapMap(video.data(), palette.data(), 2, c.flags, map);
        EXPECT_EQ(map[0], 1) << "flags " << c.flags;
    }
}

// A store with three-word trees, laid out as the tree builder lays it out.
struct Store {
    static constexpr uint32_t kTag = 0x0134;
    Store() : bytes(movra::decode::kStoreFixedSize + 4 * 4 * 4, 0) {
        const uint32_t sizes[4] = {16, 16, 16, 16};
        std::memcpy(bytes.data(), sizes, sizeof sizes);
        const uint16_t tag = kTag;
        std::memcpy(bytes.data() + movra::decode::kStoreTag, &tag, 2);
        for (int t = 0; t < 4; ++t) Record(t) = 0x00000000u;
    }
    uint32_t& Word(int tree, int i) {
        return *reinterpret_cast<uint32_t*>(bytes.data() + movra::decode::kStoreFixedSize + 16 * tree + 4 * i);
    }
    uint32_t& Record(int tree) {
        return *reinterpret_cast<uint32_t*>(bytes.data() + movra::decode::kStoreRecords + 16 * tree);
    }
    std::vector<uint8_t> bytes;
};

TEST(RemapTrees, OutputHalvesFollowTheKeysThroughTheMap) {
    Store s;
    for (int t = 0; t < 4; ++t) {
        s.Word(t, 0) = (0x0001u << 16) | Store::kTag;  // internal node
        s.Word(t, 1) = 0x01020102u;                     // leaf 0x0102
        s.Word(t, 2) = 0x77770503u;                     // leaf 0x0503 (remapped before: output 0x7777)
        s.Word(t, 3) = 0x00000000u;                     // spare slot, key 0
    }
    s.Word(3, 1) = 0xAABB0702u;  // a descriptor that is not a solid block
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(255 - i);
    for (int pass = 0; pass < 2; ++pass) {  // repeating gives the same words
        RemapTreeColours(s.bytes.data(), map);
        for (int t = 0; t < 4; ++t) EXPECT_EQ(s.Word(t, 0), (0x0001u << 16) | Store::kTag) << t;
        EXPECT_EQ(s.Word(0, 1), 0x01020102u);  // masks are not colours
        EXPECT_EQ(s.Word(0, 2), 0x77770503u);
        for (int t = 1; t <= 2; ++t) {
            EXPECT_EQ(s.Word(t, 1), 0xFEFD0102u) << t;
            EXPECT_EQ(s.Word(t, 2), 0xFAFC0503u) << t;
            EXPECT_EQ(s.Word(t, 3), 0xFFFF0000u) << t;
            EXPECT_EQ(s.Record(t), 0xFFFF0000u) << t;
        }
        EXPECT_EQ(s.Word(3, 1), 0xAABB0702u);
        EXPECT_EQ(s.Word(3, 2), 0xFA770503u);  // only the fill colour byte
        EXPECT_EQ(s.Record(0), 0u);
        EXPECT_EQ(s.Record(3), 0u);
    }
}

// Decoding after a remap: pictures come out in the caller's indices.
std::vector<uint8_t> DecodeFrames(const std::string& path, const std::vector<uint8_t>* remapTo,
                                  std::vector<std::vector<uint8_t>>* palettes) {
    Movra* m = MovraOpen(path.c_str(), 0, MOVRA_AUTO_BUFFER);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return {};
    const uint32_t w = m->header.width, h = m->header.height;
    std::vector<uint8_t> pixels(size_t{w} * h), out;
    MovraSetOutputBuffer(m, 0, 0, w, h, pixels.data(), 0);
    if (remapTo != nullptr) MovraRemapToPalette(m, remapTo->data(), 256, 0);
    for (uint32_t f = 0; f < m->header.frameCount; ++f) {
        if (palettes != nullptr) palettes->emplace_back(m->palette, m->palette + 768);
        MovraFrameDecode(m);
        out.insert(out.end(), pixels.begin(), pixels.end());
        if (f + 1 < m->header.frameCount) MovraAdvance(m);
    }
    MovraClose(m);
    return out;
}

TEST(RemapTrees, DecodedPixelsTakeTheCallersIndices) {
    const std::string path = std::string(MOVRA_TEST_DATA) + "/conformance/tiny_8x8.mvr";
    std::vector<std::vector<uint8_t>> palettes;
    const std::vector<uint8_t> plain = DecodeFrames(path, nullptr, &palettes);
    ASSERT_EQ(plain.size(), 3u * 64);

    // The video's own palette maps to itself: the same pixels.
    EXPECT_EQ(DecodeFrames(path, &palettes[0], nullptr), plain);

    // Frame 0's palette reversed: every pixel of frame 0 (all four blocks
    // are drawn) shows the same colour through the new index.
    std::vector<uint8_t> reversed(768);
    for (size_t i = 0; i < 256; ++i)
        std::memcpy(&reversed[3 * (255 - i)], &palettes[0][3 * i], 3);
    const std::vector<uint8_t> remapped = DecodeFrames(path, &reversed, nullptr);
    ASSERT_EQ(remapped.size(), plain.size());
    for (size_t p = 0; p < 64; ++p) {
        EXPECT_EQ(std::memcmp(&reversed[3 * size_t{remapped[p]}], &palettes[0][3 * size_t{plain[p]}], 3), 0)
            << "pixel " << p;
    }
}

TEST(RemapTrees, NothingWithoutEntriesOrFile) {
    MovraRemapToPalette(nullptr, nullptr, 0, 0);
    const std::string path = std::string(MOVRA_TEST_DATA) + "/conformance/tiny_8x8.mvr";
    Movra* m = MovraOpen(path.c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> before(m->trees, m->trees + movra::decode::kStoreFixedSize + 96);
    const uint8_t black[3] = {0, 0, 0};
    MovraRemapToPalette(m, black, 0, 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m->trees));
    MovraClose(m);
}

}  // namespace

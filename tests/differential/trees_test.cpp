// Hand-made tree blocks and video data, whole files played through the
// tools' decode loop with both bit readers, against pictures rendered by
// the test model: absent and one-leaf trees, markers no leaf carries,
// duplicate markers, byte trees reused from an earlier word tree, codes of
// 32 bits, tags at various values; runs across row ends and past the grid;
// palettes in later records only, keep/copy/new mixes, palettes after a loop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "play_util.h"
#include "support/bitstream_writer.h"

namespace movra::diff {
namespace {

using test::CodeTable;
using test::Frame;
using test::TreePlans;
using test::VideoRun;

// Palette commands as the chunk carries them, and the palette they make.
Bytes PaletteChunkOf(const Bytes& commands) {
    Bytes chunk = {0};
    chunk.insert(chunk.end(), commands.begin(), commands.end());
    while (chunk.size() % 4 != 0) chunk.push_back(0);
    chunk[0] = static_cast<uint8_t>(chunk.size() / 4);
    return chunk;
}

Palette ApplyCommands(const Palette& previous, const Bytes& commands) {
    Palette out = previous;
    size_t i = 0, p = 0;
    auto expand = [](uint8_t x) { return static_cast<uint8_t>((x << 2) | (x >> 4)); };
    while (i < 256) {
        const uint8_t b = commands.at(p);
        if ((b & 0x80) != 0) {
            i += (b & 0x7Fu) + 1;  // entries kept as they were
            p += 1;
        } else if ((b & 0x40) != 0) {
            const size_t n = (b & 0x3Fu) + 1, s = commands.at(p + 1);
            for (size_t k = 0; k < n; ++k)
                for (size_t c = 0; c < 3; ++c) out[3 * (i + k) + c] = previous[3 * (s + k) + c];
            i += n;
            p += 2;
        } else {
            out[3 * i] = expand(b);
            out[3 * i + 1] = expand(commands.at(p + 1));
            out[3 * i + 2] = expand(commands.at(p + 2));
            i += 1;
            p += 3;
        }
    }
    return out;
}

struct HandRecord {
    HandRecord(Frame r, Bytes commands, std::map<int, Bytes> chunks = {})
        : runs(std::move(r)), paletteCommands(std::move(commands)), audio(std::move(chunks)) {}
    Frame runs;
    Bytes paletteCommands;  // empty: no palette chunk
    std::map<int, Bytes> audio;  // track: whole chunk, length field included
};

struct HandMovie {
    uint32_t width = 16, height = 16;
    bool ring = false;
    TreePlans trees;
    bool plannedTrees = false;  // false: Huffman trees from the frames' symbols
    bool unaligned = false;     // records of any length, not padded to 4 bytes
    std::vector<HandRecord> records;  // the ring frame last
};

struct HandCase {
    const char* name;
    std::function<HandMovie()> make;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

// Runs of length blocks in all (lengths the table lacks take several runs).
Frame Plain(uint32_t type, uint32_t length, uint32_t colour) {
    Frame runs;
    while (length > 0) {
        const uint32_t index = test::RunIndexAtMost(length);
        runs.push_back({type, index, colour, {}});
        length -= test::RunLength(index);
    }
    return runs;
}
Frame Solid(uint32_t length, uint32_t colour) { return Plain(MVR_BLOCK_SOLID, length, colour); }
Frame Skip(uint32_t length) { return Plain(MVR_BLOCK_SKIP, length, 0); }
// Runs of one type over blocks given by their values (per block: 2 for
// two-colour, 8 for full blocks), split into lengths the run table has.
Frame Blocks(uint32_t type, const std::vector<uint16_t>& values) {
    const size_t per = type == MVR_BLOCK_MONO ? 2 : 8;
    Frame runs;
    size_t at = 0;
    while (at < values.size()) {
        const auto left = static_cast<uint32_t>((values.size() - at) / per);
        const uint32_t index = test::RunIndexAtMost(left);
        const size_t n = per * test::RunLength(index);
        runs.push_back({type, index, 0, std::vector<uint16_t>(values.begin() + static_cast<ptrdiff_t>(at),
                                                               values.begin() + static_cast<ptrdiff_t>(at + n))});
        at += n;
    }
    return runs;
}
Frame Mono(const std::vector<uint16_t>& pairsAndMasks) { return Blocks(MVR_BLOCK_MONO, pairsAndMasks); }
Frame Full(const std::vector<uint16_t>& values) { return Blocks(MVR_BLOCK_FULL, values); }

// Runs joined in order.
Frame Join(std::initializer_list<Frame> parts) {
    Frame out;
    for (const Frame& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Build(HandMovie& movie, std::vector<Bytes>& videos) {
    const uint64_t grid = uint64_t{movie.width / 4} * (movie.height / 4);
    if (!movie.plannedTrees) {
        test::SymbolCounts counts;
        for (const HandRecord& r : movie.records) test::CountSymbols(r.runs, counts);
        movie.trees = test::TreesFor(counts);
    }
    const test::TreeBlock block = test::WriteTreeBlock(movie.trees);
    test::VideoWriter writer(movie.trees);
    Layout l;
    l.width = movie.width;
    l.height = movie.height;
    l.flags = movie.ring ? MVR_FLAG_RING_FRAME : 0;
    l.treeBlock = block.bytes;
    l.treeBlock.resize(block.size);
    for (int t = 0; t < 4; ++t) l.treeSizes[static_cast<size_t>(t)] = block.sizes[t];
    for (const HandRecord& r : movie.records) {
        Bytes video = test::EncodeFrame(writer, r.runs, grid);
        // No spare bytes: the decoder must manage with the record alone.
        video.resize(video.size() - 16);
        if (movie.unaligned) {
            video.insert(video.end(), videos.size() % 3, 0);
            if (video.empty()) video.push_back(0);
        } else {
            while (video.empty() || video.size() % 4 != 0) video.push_back(0);
        }
        videos.push_back(video);
        Bytes bytes;
        uint8_t type = 0;
        if (!r.paletteCommands.empty()) {
            bytes = PaletteChunkOf(r.paletteCommands);
            type = MVR_FRAME_PALETTE;
        }
        for (const auto& [track, chunk] : r.audio) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            type = static_cast<uint8_t>(type | (MVR_FRAME_AUDIO0 << track));
        }
        bytes.insert(bytes.end(), video.begin(), video.end());
        l.records.emplace_back(type, bytes);
    }
    return LayOut(l);
}

struct Expected {
    Shown shown;
    std::vector<bool> written;  // pixels the frame wrote (the rest kept)
};

// What a player looping `loops` times must show, from the test model.
std::vector<Expected> ExpectedPlayback(const HandMovie& movie, uint32_t loops) {
    const auto records = static_cast<uint32_t>(movie.records.size());
    const uint32_t frames = records - (movie.ring ? 1 : 0);
    const uint32_t across = movie.width / 4, rows = movie.height / 4;
    std::vector<Expected> expected;
    Bytes picture(size_t{movie.width} * movie.height, 0);
    Palette palette{};
    auto show = [&](uint32_t r) {
        if (!movie.records[r].paletteCommands.empty()) palette = ApplyCommands(palette, movie.records[r].paletteCommands);
        // Rendered over two different pictures: the pixels it writes agree.
        Bytes a(picture.size(), 0), b(picture.size(), 1);
        test::RenderFrame(movie.records[r].runs, across, rows, a);
        test::RenderFrame(movie.records[r].runs, across, rows, b);
        test::RenderFrame(movie.records[r].runs, across, rows, picture);
        Expected e{{r, palette, picture}, std::vector<bool>(picture.size())};
        for (size_t p = 0; p < a.size(); ++p) e.written[p] = a[p] == b[p];
        expected.push_back(std::move(e));
    };
    for (uint32_t l = 0; l < loops; ++l) {
        if (l > 0 && movie.ring) {
            show(frames);
            for (uint32_t r = 1; r < frames; ++r) show(r);
            continue;
        }
        if (l > 0) palette = Palette{};  // back at record 0 the palette starts cleared
        for (uint32_t r = 0; r < frames; ++r) show(r);
    }
    return expected;
}

class HandTreeTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandTreeTest, LoopedPlaybackMatchesTheModel) {
    HandMovie movie = GetParam().make();
    std::vector<Bytes> videos;
    const Bytes file = Build(movie, videos);
    TempMovie temp(file);
    constexpr uint32_t kLoops = 3;

    const std::vector<Expected> expected = ExpectedPlayback(movie, kLoops);

    for (uint32_t mmx : {0u, 1u}) {
        MovraUseMMX(mmx);
        const Playback played = Play(temp.path(), kLoops);
        MovraUseMMX(1);
        SCOPED_TRACE("MovraUseMMX(" + std::to_string(mmx) + ")");
        ASSERT_TRUE(played.ok) << played.error;
        ASSERT_EQ(played.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(played.frames[i].record, expected[i].shown.record) << "shown frame " << i;
            EXPECT_TRUE(played.frames[i].palette == expected[i].shown.palette) << "shown frame " << i;
            EXPECT_TRUE(played.frames[i].picture == expected[i].shown.picture) << "shown frame " << i;
            if (HasFailure()) return;
        }
    }
}

// A 16-bit pixel holds the colour-table entry of the palette in force when
// it was last written; skipped blocks keep older colours.
TEST_P(HandTreeTest, SixteenBitOutputKeepsTheColourEachPixelWasWrittenIn) {
    HandMovie movie = GetParam().make();
    std::vector<Bytes> videos;
    TempMovie temp(Build(movie, videos));
    constexpr uint32_t kLoops = 2;
    const std::vector<Expected> expected = ExpectedPlayback(movie, kLoops);
    const DirectOutput outputs[] = {{MOVRA_OUT_RGB555, 0}, {MOVRA_OUT_RGB555 | MOVRA_OUT_BOTTOM_UP, 1},
                                    {MOVRA_OUT_RGB565, 1}, {MOVRA_OUT_RGB565 | MOVRA_OUT_BOTTOM_UP, 0},
                                    {MOVRA_OUT_BOTTOM_UP, 1}};
    for (const DirectOutput& out : outputs) {
        SCOPED_TRACE("format " + std::to_string(out.format) + ", mmx " + std::to_string(out.mmx));
        const bool wide = (out.format & MOVRA_OUT_RGB555) != 0;
        const std::vector<Bytes> direct = DecodeDirect(temp.path(), MOVRA_OPT_NEVER_SKIP, kLoops, out);
        ASSERT_EQ(direct.size(), expected.size());
        Bytes picture(expected[0].shown.picture.size() * (wide ? 2 : 1), 0);
        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            uint16_t table[256];
            if ((out.format & MOVRA_OUT_RGB565) == MOVRA_OUT_RGB565)
                BuildColorTable565(table, e.shown.palette.data());
            else
                BuildColorTable555(table, e.shown.palette.data());
            for (size_t p = 0; p < e.written.size(); ++p) {
                if (!e.written[p]) continue;
                const uint8_t index = e.shown.picture[p];
                if (wide) {
                    picture[2 * p] = static_cast<uint8_t>(table[index]);
                    picture[2 * p + 1] = static_cast<uint8_t>(table[index] >> 8);
                } else {
                    picture[p] = index;
                }
            }
            EXPECT_TRUE(direct[i] == picture) << "shown frame " << i;
            if (HasFailure()) return;
        }
    }
}

// Helpers for the cases.
std::vector<uint16_t> RepeatPairs(uint32_t blocks, uint16_t pair, uint16_t mask) {
    std::vector<uint16_t> v;
    for (uint32_t b = 0; b < blocks; ++b) {
        v.push_back(pair);
        v.push_back(mask);
    }
    return v;
}

std::vector<uint16_t> FullBlocks(uint32_t blocks, const std::function<uint16_t(uint32_t)>& value) {
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < 8 * blocks; ++i) v.push_back(value(i));
    return v;
}

// One leaf of every byte, so that any later word tree can reuse it.
CodeTable AllBytes() {
    std::vector<std::pair<uint32_t, uint32_t>> lengths;
    for (uint32_t b = 0; b < 256; ++b) lengths.emplace_back(b, 8);
    return test::CanonicalCodes(lengths);
}

// Word-tree leaves with the given values, Huffman-coded by count.
CodeTable Leaves(const std::map<uint32_t, uint64_t>& counts) { return test::HuffmanCodes(counts, 32); }

std::map<uint32_t, uint64_t> Count(const Frame& runs, uint32_t tree) {
    test::SymbolCounts counts;
    test::CountSymbols(runs, counts);
    return counts[tree];
}

HandMovie RandomMovie(uint32_t width, uint32_t height, uint32_t records, bool ring,
                      const test::RandomFrameOptions& options) {
    HandMovie m;
    m.width = width;
    m.height = height;
    m.ring = ring;
    const uint64_t grid = uint64_t{width / 4} * (height / 4);
    for (uint32_t r = 0; r < records; ++r) {
        Bytes commands;
        if (r % 2 == 0) {
            // A new colour for entry r, a copy of the first 8 entries to 8..15, the rest kept.
            commands = {static_cast<uint8_t>(0x80 | (r == 0 ? 0 : r - 1))};
            if (r == 0) commands.clear();
            commands.insert(commands.end(), {static_cast<uint8_t>(r * 5), 0x3F, static_cast<uint8_t>(r)});
            const uint32_t kept = 8 - (r + 1);
            commands.push_back(static_cast<uint8_t>(0x80 | (kept - 1)));
            commands.insert(commands.end(), {0x47, 0x00, 0xFF, 0xEF});
        }
        m.records.push_back({test::RandomFrame(1000 * width + 10 * r + height, grid, options), commands});
    }
    return m;
}

const HandCase kHandCases[] = {
    {"absent_trees_solid_and_skip_runs",
     [] {
         // 100 x 12: 25 blocks a row, 75 in all; runs cross row ends and the
         // last ones run past the grid.
         HandMovie m;
         m.width = 100;
         m.height = 12;
         m.records.push_back({Join({Solid(30, 3), Solid(59, 9), Solid(2048, 4)}), {0x80, 0x00, 0x3F, 0x00, 0xFF, 0xFD}});
         // Chunks of tracks the header leaves absent still come before the video.
         m.records.push_back({Join({Skip(26), Solid(7, 1), Skip(1), Solid(1, 2), Skip(2048)}), {},
                              {{0, {8, 0, 0, 0, 1, 2, 3, 4}}, {6, {4, 0, 0, 0}}}});
         m.records.push_back({Join({Skip(24), Solid(2, 8), Skip(48), Solid(128, 5)}), {0x82, 0x41, 0x00, 0xFF, 0xFA}});
         return m;
     }},
    {"unaligned_records",
     [] {
         // Raw chunks of 5 and 7 bytes and video data of any length: records
         // and video data start at any byte.
         HandMovie m = RandomMovie(20, 8, 4, true, {{1, 1, 1, 1}, 5, 8});
         m.unaligned = true;
         m.records[0].audio[1] = {7, 0, 0, 0, 0x80, 0x81, 0x82};
         m.records[1].audio[0] = {5, 0, 0, 0, 0x7F};
         m.records[2].audio[0] = {7, 0, 0, 0, 1, 2, 3};
         m.records[2].audio[4] = {5, 0, 0, 0, 9};
         return m;
     }},
    {"one_leaf_trees_and_unused_markers",
     [] {
         // Every tree but the type tree a single leaf: their codes take no
         // bits; the markers are values no leaf carries.
         HandMovie m;
         m.width = 12;
         m.height = 8;
         const uint16_t row = 0x0403;
         m.records.push_back({Join({Mono(RepeatPairs(3, 0x0201, 0xA5C3)), Full(FullBlocks(3, [&](uint32_t) { return row; }))}),
                              {0x00, 0x10, 0x20, 0x30, 0x01, 0x02, 0xFF, 0xFD}});
         m.records.push_back({Join({Full(FullBlocks(2, [&](uint32_t) { return row; })), Skip(2), Mono(RepeatPairs(2, 0x0201, 0xA5C3))}), {}});
         test::SymbolCounts counts;
         for (const HandRecord& r : m.records) test::CountSymbols(r.runs, counts);
         m.trees = test::TreesFor(counts, false);
         m.plannedTrees = true;
         return m;
     }},
    {"duplicate_markers_and_marker_on_another_trees_key",
     [] {
         HandMovie m;
         m.width = 16;
         m.height = 8;
         const Frame f0 = Join({Mono({0x0201, 0x00FF, 0x0201, 0x00FF, 0x0302, 0x00FF}), Solid(5, 7)});
         const Frame f1 = Join({Skip(2), Mono({0x0201, 0xFF00, 0x0201, 0xFF00}), Solid(4, 2)});
         m.records.push_back({f0, {0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xFF, 0xFD}});
         m.records.push_back({f1, {}});
         Frame all = f0;
         all.insert(all.end(), f1.begin(), f1.end());
         for (uint32_t t = 0; t < 4; ++t) {
             std::map<uint32_t, uint64_t> c = Count(all, t);
             test::WordTreePlan& plan = m.trees[t];
             if (t == MVR_TREE_FULL) {
                 plan.present = false;
                 continue;
             }
             // Markers 0 and 1 equal (slot 1 gets a spare slot, no code);
             // marker 2 is a key of the type tree, not of this one.
             const uint16_t marker = t == MVR_TREE_TYPE ? 0x7777 : 0x4444;
             plan.markers[0] = marker;
             plan.markers[1] = marker;
             plan.markers[2] = static_cast<uint16_t>(t == MVR_TREE_TYPE ? 0x00FF : test::Descriptor(f0[1]));
             c[marker] = 2;
             plan.leaves = Leaves(c);
         }
         m.plannedTrees = true;
         return m;
     }},
    {"byte_trees_reused_from_earlier_word_trees",
     [] {
         HandMovie m;
         m.width = 16;
         m.height = 16;
         Frame f0 = Join({Full(FullBlocks(6, [](uint32_t i) { return static_cast<uint16_t>(0x0101 * (i % 9) + 0x3000); })),
                           Mono(RepeatPairs(4, 0x1122, 0x0F0F)), Solid(6, 0x33)});
         m.records.push_back({f0, {0x8F, 0x00, 0x01, 0x02, 0xEF, 0xFE}});
         Frame all = f0;
         for (uint32_t t = 0; t < 4; ++t) {
             test::WordTreePlan& plan = m.trees[t];
             std::map<uint32_t, uint64_t> c = Count(all, t);
             uint16_t free = 0x5000;
             for (uint16_t& marker : plan.markers) marker = free++;
             c[plan.markers[0]] = 1;
             plan.leaves = Leaves(c);
             // Tree 0 sends both byte trees (all bytes); the others reuse
             // one or both.
             plan.low = AllBytes();
             plan.high = AllBytes();
             plan.sendLow = t == 0 || t == 2;
             plan.sendHigh = t == 0;
         }
         m.plannedTrees = true;
         return m;
     }},
    {"codes_of_32_bits",
     [] {
         // Full-tree code lengths 1, 2, ..., 31, 32, 32: the rarest values
         // take 32 bits, two of them in one row of a block.
         HandMovie m;
         m.width = 8;
         m.height = 8;
         std::vector<std::pair<uint32_t, uint32_t>> lengths;
         for (uint32_t k = 1; k <= 32; ++k) lengths.emplace_back(0x0100 + k, k);
         lengths.emplace_back(0x0200, 32);
         Frame f0 = Join({Full(FullBlocks(4, [](uint32_t i) {
             return static_cast<uint16_t>(i % 3 == 0 ? 0x0200 : 0x0100 + 32 - i % 32);
         }))});
         Frame f1 = Join({Skip(1), Full(FullBlocks(2, [](uint32_t i) { return static_cast<uint16_t>(i < 8 ? 0x0120 : 0x0200); })), Skip(1)});
         m.records.push_back({f0, {0x00, 0x01, 0x02, 0xFE, 0xFF}});
         m.records.push_back({f1, {}});
         Frame all = f0;
         all.insert(all.end(), f1.begin(), f1.end());
         for (uint32_t t = 0; t < 4; ++t) {
             test::WordTreePlan& plan = m.trees[t];
             std::map<uint32_t, uint64_t> c = Count(all, t);
             if (c.empty()) {
                 plan.present = false;
                 continue;
             }
             plan.markers[0] = 0x7000;
             plan.markers[1] = 0x7001;
             plan.markers[2] = 0x7002;
             plan.leaves = t == MVR_TREE_FULL ? test::CanonicalCodes(lengths) : Leaves(c);
         }
         m.plannedTrees = true;
         return m;
     }},
    {"long_byte_codes_and_deep_descriptors",
     [] {
         // The full tree's low bytes come through a byte tree with codes of
         // 1 to 20 bits (past its 8-bit table); the type tree has codes of
         // 1 to 20 bits, the descriptors in use the deepest (past its 10-bit table).
         HandMovie m;
         m.width = 16;
         m.height = 8;
         std::vector<std::pair<uint32_t, uint32_t>> lowLengths;
         for (uint32_t k = 1; k <= 20; ++k) lowLengths.emplace_back(k * 11, k);
         lowLengths.emplace_back(250, 20);
         auto value = [](uint32_t i) { return static_cast<uint16_t>(((i % 4) << 8) | (11 * (1 + (i * 7) % 20))); };
         const Frame f0 = Join({Full(FullBlocks(3, value)), Solid(5, 0x21)});
         const Frame f1 = Join({Skip(3), Full(FullBlocks(2, [&](uint32_t i) { return value(i + 5); })), Skip(3),
                                Full(FullBlocks(1, [](uint32_t) { return static_cast<uint16_t>(0x03FA); }))});
         m.records.push_back({f0, {0x00, 0x01, 0x02, 0xFF, 0xFE}});
         m.records.push_back({f1, {}});
         Frame all = f0;
         all.insert(all.end(), f1.begin(), f1.end());
         for (uint32_t t = 0; t < 4; ++t) {
             test::WordTreePlan& plan = m.trees[t];
             const std::map<uint32_t, uint64_t> c = Count(all, t);
             if (c.empty()) {
                 plan.present = false;
                 continue;
             }
             plan.markers[0] = 0x7100;
             plan.markers[1] = 0x7101;
             plan.markers[2] = 0x7102;
             if (t == MVR_TREE_FULL) {
                 plan.leaves = Leaves(c);
                 plan.low = test::CanonicalCodes(lowLengths);
                 plan.high = test::CanonicalCodes({{0, 1}, {1, 2}, {2, 3}, {3, 3}});
             } else {
                 // Unused descriptors take the short codes.
                 std::vector<uint32_t> values;
                 for (uint32_t k = 0; k + c.size() < 21; ++k) values.push_back(0x6000 + k);
                 for (const auto& kv : c) values.push_back(kv.first);
                 std::vector<std::pair<uint32_t, uint32_t>> lengths;
                 for (uint32_t k = 0; k < 21; ++k) lengths.emplace_back(values[k], k < 20 ? k + 1 : 20);
                 plan.leaves = test::CanonicalCodes(lengths);
             }
         }
         m.plannedTrees = true;
         return m;
     }},
    {"tag_at_0x1000_ring_frame",
     [] {
         // Keys 0 to 0x0FFF all taken by full-block pixel pairs: the tag is 0x1000.
         HandMovie m;
         m.width = 128;
         m.height = 64;  // 512 blocks: 4096 values
         m.ring = true;
         Frame f0 = Full(FullBlocks(512, [](uint32_t i) { return static_cast<uint16_t>(i); }));
         Frame f1 = Join({Skip(100), Solid(59, 0x0E), Mono(RepeatPairs(3, 0x0FFF, 0x8001)), Skip(2048)});
         Frame ring = Join({Skip(100), Full(FullBlocks(62, [](uint32_t i) { return static_cast<uint16_t>(800 + 8 * 100 + i); })), Skip(2048)});
         m.records.push_back({f0, {0x00, 0x3F, 0x00, 0xFF, 0xFE}});
         m.records.push_back({f1, {0x40, 0x00, 0x05, 0x06, 0x07, 0xFF, 0xFD}});
         m.records.push_back({ring, {0x40, 0x01, 0xFE, 0xFF}});
         return m;
     }},
    {"tag_at_0x0100_palette_in_later_records_only",
     [] {
         // Keys 0 to 0xFF in the colour tree; record 0 has no palette chunk.
         HandMovie m;
         m.width = 64;
         m.height = 16;
         std::vector<uint16_t> pairs;
         for (uint32_t b = 0; b < 64; ++b) {
             pairs.push_back(static_cast<uint16_t>(4 * b + (b & 3)));
             pairs.push_back(static_cast<uint16_t>(0x1234 + b));
         }
         Frame f0 = Mono(pairs);
         std::vector<uint16_t> more;
         for (uint32_t b = 0; b < 3; ++b) {
             more.push_back(static_cast<uint16_t>(4 * b + 1));
             more.push_back(static_cast<uint16_t>(4 * b + 2));
         }
         Frame f1 = Join({Skip(59), Mono(more), Skip(2)});
         Frame f2 = Solid(128, 0xFF);  // past the grid's end
         m.records.push_back({f0, {}});
         m.records.push_back({f1, {0x00, 0x3F, 0x00, 0x80 | 0x7F, 0x40 | 0x3F, 0x00, 0x40 | 0x3E, 0x41}});
         m.records.push_back({f2, {}});
         m.records.push_back({Skip(2048), {0xFF, 0x7F, 0x80, 0xBF}});
         return m;
     }},
    // Random frames with few colours, so that values repeat and travel
    // through the recent-value slots; Huffman trees with marker leaves.
    {"random_100x12", [] { return RandomMovie(100, 12, 5, false, {{1, 1, 1, 1}, 6, 64}); }},
    {"random_644x8_ring", [] { return RandomMovie(644, 8, 3, true, {{2, 3, 1, 1}, 12, 200}); }},
    {"random_8x400_long_runs", [] { return RandomMovie(8, 400, 4, false, {{1, 1, 3, 3}, 4, 2048}); }},
};

INSTANTIATE_TEST_SUITE_P(Hand, HandTreeTest, ::testing::ValuesIn(kHandCases),
                         [](const ::testing::TestParamInfo<HandCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace movra::diff

namespace movra::diff {
namespace {

// Sizes that are not multiples of 4: the grid ignores the leftover columns
// and rows, which stay 0, in every height mode.
TEST(HandOddSize, LeftoverPixelsStayZeroAndTheGridIsDecoded) {
    for (uint32_t flags : {0u, MVR_FLAG_INTERLACED, MVR_FLAG_DOUBLED}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        HandMovie m;
        m.width = 10;   // 2 blocks across, 2 columns over
        m.height = 14;  // 3 block rows, 2 rows over
        const uint64_t grid = 6;
        m.records.push_back({test::RandomFrame(7, grid, {{1, 1, 0, 1}, 5, 4}), {0x00, 0x3F, 0x3F, 0xFF, 0xFE}});
        m.records.push_back({test::RandomFrame(8, grid, {{1, 1, 1, 1}, 5, 4}), {}});
        std::vector<Bytes> videos;
        Bytes file = Build(m, videos);
        file[20] = static_cast<uint8_t>(flags);  // header flags
        TempMovie temp(file);
        const Playback played = Play(temp.path(), 2);
        ASSERT_TRUE(played.ok) << played.error;
        const Height mode = HeightInForce(flags, 0);
        ASSERT_EQ(played.height, mode == Height::Stored ? 14u : 28u);
        ASSERT_EQ(played.frames.size(), 4u);
        Bytes grid8(8 * 12, 0);
        for (size_t i = 0; i < played.frames.size(); ++i) {
            test::RenderFrame(m.records[i % 2].runs, 2, 3, grid8);
            Bytes stored(10 * 14, 0);
            for (uint32_t y = 0; y < 12; ++y) std::memcpy(&stored[10 * y], &grid8[8 * y], 8);
            EXPECT_TRUE(played.frames[i].picture == ShowPicture(stored, 10, 14, mode)) << "shown frame " << i;
        }
    }
}

}  // namespace
}  // namespace movra::diff

// Palette chunks decoded into a hand-built Movra.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/palette.h"

namespace {

using movra::decode::DecodePalette;

// A Movra whose current record is frame `frame` of a two-frame file, the
// record holding exactly the given bytes (allocated to size, so that a read
// past the record is caught by the address sanitizer).
class PaletteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&movra, 0, sizeof movra);
        movra.header.frameCount = 2;
        movra.typeTable = types;
        movra.paletteFrame = -1;
    }

    void SetRecord(const std::vector<uint8_t>& bytes, uint32_t frame = 0) {
        record = std::make_unique<uint8_t[]>(bytes.size());
        std::memcpy(record.get(), bytes.data(), bytes.size());
        movra.currentFrame = frame;
        types[frame] = MVR_FRAME_PALETTE;
        movra.record = record.get();
        movra.paletteChunk = record.get();
        movra.recordEnd = record.get() + bytes.size();
    }

    // Entry i = (i, 255 - i, i ^ 0x55): every entry distinct.
    void FillDistinct() {
        for (int i = 0; i < 256; ++i) {
            movra.palette[3 * i] = static_cast<uint8_t>(i);
            movra.palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
            movra.palette[3 * i + 2] = static_cast<uint8_t>(i ^ 0x55);
        }
    }

    // Decodes and checks that nothing outside the palette and the two flags
    // of the structure was touched.
    void Decode() {
        Movra before;
        std::memcpy(&before, &movra, sizeof movra);
        std::memcpy(previous, movra.palette, sizeof previous);
        DecodePalette(&movra);
        Movra after;
        std::memcpy(&after, &movra, sizeof movra);
        std::memcpy(after.palette, before.palette, sizeof after.palette);
        after.paletteChanged = before.paletteChanged;
        after.colorTableDirty = before.colorTableDirty;
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "fields beside the palette changed";
    }

    void ExpectEntry(int i, uint8_t r, uint8_t g, uint8_t b) const {
        EXPECT_EQ(r, movra.palette[3 * i]) << "entry " << i;
        EXPECT_EQ(g, movra.palette[3 * i + 1]) << "entry " << i;
        EXPECT_EQ(b, movra.palette[3 * i + 2]) << "entry " << i;
    }

    void ExpectPrevious(int i, int source) const {
        ExpectEntry(i, previous[3 * source], previous[3 * source + 1], previous[3 * source + 2]);
    }

    Movra movra;
    uint8_t types[2] = {0, 0};
    uint8_t previous[768];
    std::unique_ptr<uint8_t[]> record;
};

uint8_t Expand(uint32_t x) { return static_cast<uint8_t>((x << 2) | (x >> 4)); }

TEST_F(PaletteFixture, KeepOneThen255NewColours) {
    // Length byte 192 (768 bytes), keep 1, 255 new colours, one padding byte.
    std::vector<uint8_t> chunk = {192, 0x80};
    for (uint32_t i = 1; i < 256; ++i) {
        chunk.push_back(static_cast<uint8_t>(i & 63));
        chunk.push_back(static_cast<uint8_t>((i * 3) & 63));
        chunk.push_back(static_cast<uint8_t>((i * 7) & 63));
    }
    ASSERT_EQ(767u, chunk.size());
    chunk.push_back(0);
    SetRecord(chunk);

    Decode();
    ExpectEntry(0, 0, 0, 0);
    for (uint32_t i = 1; i < 256; ++i) ExpectEntry(int(i), Expand(i & 63), Expand((i * 3) & 63), Expand((i * 7) & 63));
    EXPECT_EQ(1u, movra.paletteChanged);
    EXPECT_EQ(1u, movra.colorTableDirty);
}

TEST_F(PaletteFixture, CopiesReadThePreviousPalette) {
    // 0..63 take 64..127, then 64..127 take 0..63 (as they were), keep 128.
    SetRecord({2, 0x7F, 64, 0x7F, 0, 0xFF, 0, 0});
    FillDistinct();
    Decode();
    for (int i = 0; i < 64; ++i) {
        ExpectPrevious(i, i + 64);
        ExpectPrevious(i + 64, i);
    }
    for (int i = 128; i < 256; ++i) ExpectPrevious(i, i);
}

TEST_F(PaletteFixture, ComponentsExpandSixBitsToEight) {
    // 64 grey entries x = 0..63, then keep 128 + keep 64.
    std::vector<uint8_t> chunk = {0};
    for (uint8_t x = 0; x < 64; ++x) chunk.insert(chunk.end(), {x, x, x});
    chunk.insert(chunk.end(), {0xFF, 0xBF});
    while (chunk.size() % 4) chunk.push_back(0);
    chunk[0] = static_cast<uint8_t>(chunk.size() / 4);
    SetRecord(chunk);
    Decode();

    struct Case {
        int x;
        uint8_t expanded;
    };
    const Case cases[] = {{0, 0},    {1, 4},     {15, 60},   {16, 65},   {17, 69},  {31, 125},
                          {32, 130}, {47, 190},  {48, 195},  {62, 251},  {63, 255}};
    for (const Case& c : cases) ExpectEntry(c.x, c.expanded, c.expanded, c.expanded);
    // The whole table rises, never by more than 5.
    for (int x = 1; x < 64; ++x) {
        const int step = movra.palette[3 * x] - movra.palette[3 * (x - 1)];
        EXPECT_TRUE(step == 4 || step == 5) << x;
    }
}

TEST_F(PaletteFixture, MixedComponentsOfOneColour) {
    SetRecord({1, 0x3F, 0x20, 0x10, 0xFF, 0xFF, 0, 0});
    FillDistinct();
    Decode();
    ExpectEntry(0, 255, 130, 65);
    for (int i = 1; i < 256; ++i) ExpectPrevious(i, i);
}

TEST_F(PaletteFixture, SameFrameAgainReportsNoChange) {
    const std::vector<uint8_t> chunk = {1, 0x3F, 0x3F, 0x3F, 0xFF, 0xFF, 0, 0};
    SetRecord(chunk, 1);
    movra.paletteFrame = 1;
    Decode();
    ExpectEntry(0, 255, 255, 255);  // decoded all the same
    EXPECT_EQ(0u, movra.paletteChanged);
    EXPECT_EQ(0u, movra.colorTableDirty);

    // The other frame does report it, and the dirty flag then stays.
    SetRecord(chunk, 0);
    Decode();
    EXPECT_EQ(1u, movra.paletteChanged);
    EXPECT_EQ(1u, movra.colorTableDirty);
    SetRecord(chunk, 1);
    Decode();
    EXPECT_EQ(0u, movra.paletteChanged);
    EXPECT_EQ(1u, movra.colorTableDirty);
}

TEST_F(PaletteFixture, RecordWithoutChunkLeavesThePalette) {
    SetRecord({1, 0x3F, 0x3F, 0x3F});
    types[0] = 0;
    FillDistinct();
    movra.paletteChanged = 1;
    Decode();
    EXPECT_EQ(0u, movra.paletteChanged);
    for (int i = 0; i < 256; ++i) ExpectPrevious(i, i);
}

// Commands outside the format: nothing is read or written outside the
// chunk, the record, the 256 entries or the component table. Runs are
// clipped at entry 255; a command cut off by the end of the chunk or the
// record stops decoding, the entries not reached keeping their colours.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> record;
    // Expected entry i: new colour (r, g, b) when set, else previous entry
    // source[i].
    std::vector<std::pair<int, int>> fromPrevious;  // (entry, source)
    std::vector<std::pair<int, std::vector<uint8_t>>> colours;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class PaletteMalformed : public PaletteFixture, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(PaletteMalformed, StaysInBounds) {
    const MalformedCase& c = GetParam();
    SetRecord(c.record);
    FillDistinct();
    Decode();
    for (const auto& [entry, source] : c.fromPrevious) ExpectPrevious(entry, source);
    for (const auto& [entry, rgb] : c.colours) ExpectEntry(entry, rgb[0], rgb[1], rgb[2]);
}

std::vector<std::pair<int, int>> Identity(int from, int to) {
    std::vector<std::pair<int, int>> v;
    for (int i = from; i < to; ++i) v.emplace_back(i, i);
    return v;
}

std::vector<std::pair<int, int>> Shifted(int from, int to, int source) {
    std::vector<std::pair<int, int>> v;
    for (int i = from; i < to; ++i) v.emplace_back(i, source + i - from);
    return v;
}

std::vector<std::pair<int, int>> Concat(std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteMalformed,
    ::testing::Values(
        // new colour, keep 128, keep 128: the second keep reaches entry 256.
        MalformedCase{"KeepPast255", {2, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0, 0}, Identity(1, 256), {{0, {4, 8, 12}}}},
        // keep 128, keep 127, copy 64 from 0 at entry 255.
        MalformedCase{"CopyDestinationPast255",
                      {2, 0xFF, 0xFE, 0x7F, 0, 0, 0, 0},
                      Concat(Identity(0, 255), {{255, 0}}),
                      {}},
        // copy 64 from 250: 0..5 take 250..255, 6..63 keep; then keep 128, 64.
        MalformedCase{"CopySourcePast255",
                      {2, 0x7F, 250, 0xFF, 0xBF, 0, 0, 0},
                      Concat(Shifted(0, 6, 250), Identity(6, 256)),
                      {}},
        // green and blue above 63 saturate.
        MalformedCase{"ComponentsAbove63", {2, 0x3F, 0xFF, 0x40, 0xFF, 0xFF, 0, 0}, Identity(1, 256),
                      {{0, {255, 255, 255}}}},
        // One 4-byte chunk: keep 1, then a new colour whose third byte lies
        // past the chunk (the record goes on).
        MalformedCase{"CommandCutByChunkEnd", {1, 0x80, 0x05, 0x06, 0x07, 0xFF, 0xFF}, Identity(0, 256), {}},
        // The chunk ends after one new colour; what follows in the record
        // (video data) is not taken for commands.
        MalformedCase{"CommandsAfterChunkIgnored", {1, 0x01, 0x01, 0x01, 0x3F, 0x3F, 0x3F, 0},
                      Identity(1, 256), {{0, {4, 4, 4}}}},
        // The length claims 768 bytes; the record ends inside a new colour.
        MalformedCase{"RecordEndsInsideChunk", {192, 0x3F, 0x00, 0x00, 0x3F, 0x00}, Identity(1, 256),
                      {{0, {255, 0, 0}}}},
        // A length byte of 0: no commands at all.
        MalformedCase{"ZeroLength", {0, 0x3F, 0x3F, 0x3F}, Identity(0, 256), {}}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

TEST_F(PaletteFixture, ChunkStartingAtRecordEndReadsNothing) {
    SetRecord({0x3F});
    movra.paletteChunk = movra.recordEnd;
    FillDistinct();
    Decode();
    EXPECT_EQ(0u, movra.paletteChanged);
    for (int i = 0; i < 256; ++i) ExpectPrevious(i, i);
}

}  // namespace

// Files made by the writer, played through the tools' decode loop and
// compared with the pictures they were made from and with the reference
// reader: sizes, height modes, looping with and without a ring frame,
// palettes, 16-bit and bottom-up output, both bit readers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>

#include "writer/movra_encode.h"
#include "play_util.h"
#include "reference_decoder.h"

namespace movra::diff {
namespace {

using encode::ExpandComponent;

// Palette mode of a generated movie.
enum class Colours {
    Fixed,      // one palette for every frame
    LaterOnly,  // frame 0's palette, then changes from frame 2 on
    Every,      // a different palette in every frame
};

struct MovieCase {
    const char* name;
    uint32_t width, height, frames;
    bool ring, interlaced, doubled;
    int32_t periodField;
    uint32_t openHeight;  // MOVRA_OPT_INTERLACE / _DOUBLE / _NO_SCALING or 0
    Colours colours;
    uint32_t stillRows = 0;  // block rows that never change; 0: a third
};

void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.name; }

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 13);
}

// Frame k: a static band at the top (long skip runs after frame 0), solid
// stripes that cross row ends, a moving two-colour checker and a moving
// patch of noise (full blocks).
Bytes MakePicture(uint32_t w, uint32_t h, uint32_t k, uint32_t stillRows) {
    Bytes p(size_t{w} * h);
    const uint32_t bw = w / 4, bh = h / 4;
    const uint32_t still = stillRows != 0 ? stillRows : bh / 3;
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint32_t n = by * bw + bx;
            const uint32_t kind = by < still ? 0 : Hash(bx / 3, by / 2, k / 2) % 4;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) {
                    uint8_t v;
                    switch (kind) {
                        case 0: v = static_cast<uint8_t>(n % 7 == 0 ? (x + y) % 5 : n / 13 % 200); break;
                        case 1: v = static_cast<uint8_t>(((x + y + k) & 1) != 0 ? 17 + k : 200); break;
                        case 2: v = static_cast<uint8_t>(Hash(n, 4 * y + x, k)); break;
                        default: v = static_cast<uint8_t>(40 + (n + k) / 5 % 3); break;
                    }
                    p[size_t{4 * by + y} * w + 4 * bx + x] = v;
                }
            }
        }
    }
    return p;
}

Palette MakePalette(Colours mode, uint32_t k) {
    uint32_t variant = 0;
    if (mode == Colours::LaterOnly) variant = k < 2 ? 0 : k / 2;
    if (mode == Colours::Every) variant = k;
    Palette pal{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Components the format shows exactly.
        pal[3 * i] = ExpandComponent(static_cast<uint8_t>((i + 5 * variant) & 63));
        pal[3 * i + 1] = ExpandComponent(static_cast<uint8_t>((i / 4 + variant) & 63));
        pal[3 * i + 2] = ExpandComponent(static_cast<uint8_t>((255 - i) / 4 & 63));
    }
    if (variant % 2 == 1) std::swap_ranges(pal.begin(), pal.begin() + 96, pal.begin() + 96);
    return pal;
}

struct Made {
    Bytes file;
    std::vector<Bytes> pictures;  // stored size, one per frame
    std::vector<Palette> palettes;
};

Made MakeMovie(const MovieCase& c) {
    encode::MovieSettings s;
    s.width = c.width;
    s.height = c.height;
    s.periodField = c.periodField;
    s.ringFrame = c.ring;
    s.interlaced = c.interlaced;
    s.doubled = c.doubled;
    encode::MovieEncoder enc(s);
    Made m;
    for (uint32_t k = 0; k < c.frames; ++k) {
        m.pictures.push_back(MakePicture(c.width, c.height, k, c.stillRows));
        m.palettes.push_back(MakePalette(c.colours, k));
        enc.AddFrame(m.pictures.back().data(), m.palettes.back().data());
    }
    m.file = enc.Finish();
    return m;
}

// Records in the order a player that loops `loops` times shows them.
std::vector<uint32_t> PlayOrder(uint32_t frames, bool ring, uint32_t loops) {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < frames; ++i) order.push_back(i);
    for (uint32_t l = 1; l < loops; ++l) {
        if (ring) {
            order.push_back(frames);
            for (uint32_t i = 1; i < frames; ++i) order.push_back(i);
        } else {
            for (uint32_t i = 0; i < frames; ++i) order.push_back(i);
        }
    }
    return order;
}

class MovieTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(MovieTest, LoopedPlaybackShowsTheFramesItWasMadeFrom) {
    const MovieCase& c = GetParam();
    const Made m = MakeMovie(c);
    TempMovie file(m.file);
    constexpr uint32_t kLoops = 3;
    // Automatic read-ahead (small files are preloaded), the smallest ring
    // (larger ones are streamed and loop by seeking), and preloading asked for.
    const std::pair<uint32_t, uint32_t> reading[] = {
        {MOVRA_AUTO_BUFFER, 0}, {0, 0}, {0, MOVRA_OPT_FILL_READAHEAD}, {MOVRA_AUTO_BUFFER, MOVRA_OPT_PRELOAD}};
    for (const auto& [extraBuffer, readOption] : reading) {
        SCOPED_TRACE("extraBuffer " + std::to_string(extraBuffer) + ", option " + std::to_string(readOption));
        const Playback played =
            Play(file.path(), kLoops, MOVRA_OPT_NEVER_SKIP | c.openHeight | readOption, extraBuffer);
        ASSERT_TRUE(played.ok) << played.error;

        const uint32_t flags = (c.ring ? 1u : 0u) | (c.interlaced ? 2u : 0u) | (c.doubled ? 4u : 0u);
        const Height mode = HeightInForce(flags, c.openHeight);
        EXPECT_EQ(played.width, c.width);
        EXPECT_EQ(played.height, mode == Height::Stored ? c.height : 2 * c.height);
        const std::vector<uint32_t> order = PlayOrder(c.frames, c.ring, kLoops);
        ASSERT_EQ(played.frames.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            const uint32_t r = order[i];
            const uint32_t source = r == c.frames ? 0 : r;  // the ring frame brings frame 0 back
            SCOPED_TRACE("shown frame " + std::to_string(i) + ", record " + std::to_string(r));
            EXPECT_EQ(played.frames[i].record, r);
            EXPECT_TRUE(played.frames[i].palette == m.palettes[source]);
            EXPECT_TRUE(played.frames[i].picture == ShowPicture(m.pictures[source], c.width, c.height, mode));
            if (HasFailure()) return;
        }
    }
}

TEST_P(MovieTest, FirstPassMatchesTheReferenceReader) {
    const MovieCase& c = GetParam();
    const Made m = MakeMovie(c);
    refdec::Decoded ref;
    std::string error;
    ASSERT_TRUE(refdec::Decode(m.file, ref, error)) << error;
    TempMovie file(m.file);
    // At the stored height, so the pictures compare as they are.
    const Playback played = Play(file.path(), 1, MOVRA_OPT_NEVER_SKIP | MOVRA_OPT_NO_SCALING);
    ASSERT_TRUE(played.ok) << played.error;
    ASSERT_EQ(played.frames.size(), c.frames);
    for (uint32_t r = 0; r < c.frames; ++r) {
        SCOPED_TRACE("record " + std::to_string(r));
        EXPECT_TRUE(played.frames[r].picture == ref.pictures[r]);
        EXPECT_TRUE(played.frames[r].palette == ref.palettes[r]);
    }
    if (c.ring) {
        ASSERT_EQ(ref.pictures.size(), c.frames + 1);
        EXPECT_TRUE(ref.pictures[c.frames] == m.pictures[0]);
    }
}

TEST_P(MovieTest, EveryOutputFormAndReaderAgreesWithTheFramePlayer) {
    const MovieCase& c = GetParam();
    const Made m = MakeMovie(c);
    TempMovie file(m.file);
    constexpr uint32_t kLoops = 2;
    const uint32_t options = MOVRA_OPT_NEVER_SKIP | c.openHeight;
    const Playback played = Play(file.path(), kLoops, options);
    ASSERT_TRUE(played.ok) << played.error;

    const DirectOutput outputs[] = {
        {0, 0}, {0, 1}, {MOVRA_OUT_BOTTOM_UP, 0}, {MOVRA_OUT_BOTTOM_UP, 1},
        {MOVRA_OUT_RGB555, 0}, {MOVRA_OUT_RGB555, 1}, {MOVRA_OUT_RGB565 | MOVRA_OUT_BOTTOM_UP, 1},
        {MOVRA_OUT_RGB565, 0},
    };
    for (const DirectOutput& out : outputs) {
        const bool wide = (out.format & MOVRA_OUT_RGB555) != 0;
        // A 16-bit pixel keeps the colour of the palette it was written
        // under, so only a fixed palette maps the 8-bit pictures exactly.
        if (wide && c.colours != Colours::Fixed) continue;
        SCOPED_TRACE("format " + std::to_string(out.format) + ", mmx " + std::to_string(out.mmx));
        const std::vector<Bytes> direct = DecodeDirect(file.path(), options, kLoops, out);
        ASSERT_EQ(direct.size(), played.frames.size());
        for (size_t i = 0; i < direct.size(); ++i) {
            const Shown& s = played.frames[i];
            Bytes expected = s.picture;
            if (wide) {
                uint16_t table[256];
                if ((out.format & MOVRA_OUT_RGB565) == MOVRA_OUT_RGB565)
                    BuildColorTable565(table, s.palette.data());
                else
                    BuildColorTable555(table, s.palette.data());
                expected.resize(2 * s.picture.size());
                for (size_t p = 0; p < s.picture.size(); ++p) {
                    // Interlaced output never writes the odd rows: they stay 0.
                    const bool untouched = HeightInForce((c.interlaced ? 2u : 0u) | (c.doubled ? 4u : 0u),
                                                         c.openHeight) == Height::Interlaced &&
                                           (p / c.width) % 2 == 1;
                    const uint16_t v = untouched ? 0 : table[s.picture[p]];
                    expected[2 * p] = static_cast<uint8_t>(v);
                    expected[2 * p + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
            EXPECT_TRUE(direct[i] == expected) << "shown frame " << i;
            if (HasFailure()) break;
        }
    }
}

const MovieCase kMovies[] = {
    // name, w, h, frames, ring, interlaced, doubled, period, open height, colours
    {"w4_h4_one_frame", 4, 4, 1, false, false, false, 100, 0, Colours::Fixed},
    {"w4_h4_one_frame_ring", 4, 4, 1, true, false, false, 100, 0, Colours::Fixed},
    {"w8_h12_ring_doubled", 8, 12, 4, true, false, true, -6666, 0, Colours::LaterOnly},
    {"w24_h16_doubled_ring", 24, 16, 4, true, false, true, 100, 0, Colours::Fixed},
    {"w12_h8_interlaced", 12, 8, 5, false, true, false, 0, 0, Colours::Every},
    {"w100_h40_both_flags", 100, 40, 6, false, true, true, 40, 0, Colours::Fixed},
    {"w100_h40_both_flags_ring", 100, 40, 6, true, true, true, -4000, 0, Colours::LaterOnly},
    {"w644_h64_ring", 644, 64, 5, true, false, false, -7100, 0, Colours::Every},
    {"w644_h64_period0", 644, 64, 5, false, false, false, 0, 0, Colours::Fixed},
    {"w256_h160_long_runs", 256, 160, 4, false, false, false, 66, 0, Colours::LaterOnly},
    {"doubled_opened_interlaced", 16, 16, 4, false, false, true, 100, MOVRA_OPT_INTERLACE, Colours::Fixed},
    {"interlaced_opened_doubled", 16, 16, 4, true, true, false, 100, MOVRA_OPT_DOUBLE, Colours::LaterOnly},
    {"doubled_opened_unscaled", 16, 16, 4, false, false, true, 100, MOVRA_OPT_NO_SCALING, Colours::Fixed},
    {"plain_opened_doubled", 20, 8, 3, false, false, false, 100, MOVRA_OPT_DOUBLE, Colours::Every},
    {"both_flags_opened_interlaced", 20, 8, 3, true, true, true, 100, MOVRA_OPT_INTERLACE, Colours::Fixed},
    // Period fields at the ends of their range: timing only.
    {"period_largest", 16, 8, 3, false, false, false, INT32_MAX, 0, Colours::Every},
    {"period_smallest_ring", 16, 8, 3, true, false, false, INT32_MIN, 0, Colours::Every},
    {"period_one_hundredth", 16, 8, 3, false, false, false, -1, 0, Colours::Fixed},
    // Skip runs of 2048 and more after frame 0.
    {"w512_h128_still", 512, 128, 4, true, false, false, -6666, 0, Colours::Fixed, 31},
};

INSTANTIATE_TEST_SUITE_P(Writer, MovieTest, ::testing::ValuesIn(kMovies),
                         [](const ::testing::TestParamInfo<MovieCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace movra::diff

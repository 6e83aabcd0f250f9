// Files from the writer, read back by the checking reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "writer/movra_encode.h"
#include "reference_decoder.h"
#include "test_util.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::encode::TrackFormat;

// Pictures and palettes run in parallel: entry i of both describes frame i, with width x height
// indices in one and 768 palette bytes in the other. The helpers below index both with the same i,
// so a test that pushes a picture must push a palette too.
struct Clip {
    uint32_t width, height;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<uint8_t>> palettes;
};

// Takes the settings by value and overwrites their size with the clip's, so callers set only the
// other fields. The check on Decode is an EXPECT because gtest's ASSERT macros need a function
// returning void; after a failed decode the caller still gets whatever the reader had filled in.
refdec::Decoded EncodeAndDecode(const Clip& clip, MovieSettings s, std::vector<uint8_t>* fileOut = nullptr,
                                const std::vector<std::pair<TrackFormat, std::vector<uint8_t>>>& tracks = {}) {
    s.width = clip.width;
    s.height = clip.height;
    MovieEncoder enc(s);
    for (const auto& t : tracks) enc.AddTrack(t.first, t.second);
    for (size_t i = 0; i < clip.pictures.size(); ++i) enc.AddFrame(clip.pictures[i].data(), clip.palettes[i].data());
    std::vector<uint8_t> file = enc.Finish();
    refdec::Decoded d;
    std::string error;
    EXPECT_TRUE(refdec::Decode(file, d, error)) << error;
    if (fileOut) *fileOut = file;
    return d;
}

// An ASSERT that fails in here leaves this helper only, and the calling test goes on. The two
// counts are compared first because the loop indexes the decoded vectors by the clip's frame
// numbers. With a ring the file has one record more than frameCount, and that last record must
// bring back frame 0's picture and palette.
void ExpectExact(const Clip& clip, const refdec::Decoded& d, bool ring) {
    ASSERT_EQ(d.header.frameCount, clip.pictures.size());
    ASSERT_EQ(d.records, clip.pictures.size() + (ring ? 1 : 0));
    for (size_t i = 0; i < clip.pictures.size(); ++i) {
        ASSERT_EQ(d.pictures[i], clip.pictures[i]) << "picture " << i;
        ASSERT_EQ(0, std::memcmp(d.palettes[i].data(), clip.palettes[i].data(), 768)) << "palette " << i;
    }
    if (ring) {
        EXPECT_EQ(d.pictures.back(), clip.pictures[0]) << "ring frame";
        EXPECT_EQ(0, std::memcmp(d.palettes.back().data(), clip.palettes[0].data(), 768));
    }
}

// Moving shapes over a static background: every block type occurs.
Clip Animation(uint32_t w, uint32_t h, int frames, uint32_t seed) {
    Clip c{w, h, {}, {}};
    std::mt19937 rng(seed);
    std::vector<uint8_t> bg(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) bg[y * w + x] = static_cast<uint8_t>(((x / 8) + (y / 8)) % 2 ? 10 : 20);
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> p = bg;
        // The 12x12 shape moves 7 pixels right and 3 down per frame, and its corner wraps at the
        // edges while its body is clipped there. In a 4x4 picture, frame 1 puts the corner at (3,
        // 3), so one pixel of the shape shows.
        uint32_t bx = (7u * f) % w, by = (3u * f) % h;
        for (uint32_t y = 0; y < 12 && by + y < h; ++y)
            for (uint32_t x = 0; x < 12 && bx + x < w; ++x)
                p[(by + y) * w + bx + x] = static_cast<uint8_t>(100 + (x * y + f) % 7);
        // The specks go into this frame's copy and not into bg, so the next frame has to restore
        // those pixels as well as draw its own. The generator is seeded by the caller, which keeps
        // the clip the same on each run.
        for (int k = 0; k < 20; ++k) p[rng() % p.size()] = static_cast<uint8_t>(rng());
        c.pictures.push_back(p);
        // The palette changes once, halfway: with 12 frames, 0 to 5 use seed 1 and 6 to 11 use
        // seed 2. A single frame gets seed 2, since 0 < 0 / 2 fails.
        c.palettes.push_back(enctest::RepresentablePalette(f < frames / 2 ? 1 : 2));
    }
    return c;
}

// The period is the raw header field, where the sign picks the unit: 100 means 100 ms, -6666 means
// 66.66 ms and 0 means no timing. The name becomes part of the gtest test name, so it must be
// unique and hold only letters, digits and underscores.
struct RoundTripCase {
    const char* name;
    uint32_t width, height;
    int frames;
    int32_t period;
    bool ring;
};

// The instantiation prefix puts the parameterised tests in the suite Cases/IndexedRoundTrip, so
// the plain TESTs below can use the bare suite name without clashing with this fixture.
class IndexedRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(IndexedRoundTrip, DecodesToTheSameIndicesAndPalettes) {
    const RoundTripCase& rc = GetParam();
    Clip clip = Animation(rc.width, rc.height, rc.frames, 7);
    MovieSettings s;
    s.periodField = rc.period;
    s.ringFrame = rc.ring;
    refdec::Decoded d = EncodeAndDecode(clip, s);
    ExpectExact(clip, d, rc.ring);
    // The field must come back as given, sign included, and not converted to the other unit.
    EXPECT_EQ(d.header.period, rc.period);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexedRoundTrip,
                         ::testing::Values(RoundTripCase{"one_block", 4, 4, 3, 100, false},
                                           RoundTripCase{"single_frame", 64, 32, 1, -6666, false},
                                           RoundTripCase{"ring", 96, 64, 12, 80, true},
                                           RoundTripCase{"untimed", 40, 8, 5, 0, false},
                                           RoundTripCase{"wide", 320, 48, 6, -4000, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IndexedRoundTrip, StaticAndNoisyPicturesStayExact) {
    // A still picture is all skip runs after frame 0; noise is all full
    // blocks with thousands of distinct pixel pairs.
    Clip clip{128, 64, {}, {}};
    std::mt19937 rng(3);
    std::vector<uint8_t> noise(128 * 64);
    for (auto& p : noise) p = static_cast<uint8_t>(rng());
    std::vector<uint8_t> flat(128 * 64, 42);
    // The order is noise, flat, noise, flat, so each of these frames replaces almost the whole
    // picture before it.
    for (int f = 0; f < 4; ++f) {
        clip.pictures.push_back(f % 2 ? flat : noise);
        clip.palettes.push_back(enctest::RepresentablePalette(9));
    }
    // The fifth picture equals the fourth, which makes it the one frame in this clip with nothing
    // to update.
    clip.pictures.push_back(flat);
    clip.palettes.push_back(enctest::RepresentablePalette(9));
    MovieSettings s;
    refdec::Decoded d = EncodeAndDecode(clip, s);
    ExpectExact(clip, d, false);
}

TEST(IndexedRoundTrip, EveryPixelPairInFullBlocksStillLeavesATag) {
    // 65536 distinct pairs fill the whole 16-bit range of the full-block
    // tree; the writer must free a value for the tag and the markers.
    Clip clip{512, 256, {}, {}};
    std::vector<uint8_t> p(512 * 256);
    // Block (bx, by) row y holds pairs that enumerate all (lo, hi); a third
    // colour in each block keeps it a full block.
    uint32_t pair = 0;
    // 64 x 128 blocks x 4 rows x 2 halves make 65536 steps, so pair takes each 16-bit value
    // exactly once and the 131072 pixels are all filled.
    for (uint32_t by = 0; by < 64; ++by)
        for (uint32_t bx = 0; bx < 128; ++bx)
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t half = 0; half < 2; ++half, ++pair) {
                    // The left pixel takes the low byte: pair 0x1234 is stored as 0x34, 0x12. The
                    // first block holds pairs 0 to 7, so its row y reads 2y, 0, 2y + 1, 0.
                    uint8_t* row = p.data() + (by * 4 + y) * 512 + bx * 4 + half * 2;
                    row[0] = static_cast<uint8_t>(pair & 0xFF);
                    row[1] = static_cast<uint8_t>(pair >> 8);
                }
    clip.pictures.push_back(p);
    clip.palettes.push_back(enctest::RepresentablePalette(4));
    MovieSettings s;
    // The encoder is built here rather than through EncodeAndDecode because the test needs its
    // Report() after Finish().
    MovieEncoder enc([&] {
        MovieSettings t = s;
        t.width = 512;
        t.height = 256;
        return t;
    }());
    enc.AddFrame(p.data(), clip.palettes[0].data());
    std::vector<uint8_t> file = enc.Finish();
    refdec::Decoded d;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, d, error)) << error;
    // At least one pair must have been given up, since none of the 65536 values was free. The
    // limit of 8 changed pixels means that if 8 pairs are replaced, each may differ in just one of
    // its two indices.
    EXPECT_GT(enc.Report().approximatedPairs, 0u);
    EXPECT_LE(enc.Report().approximatedPairs, 8u);
    size_t differ = 0;
    for (size_t i = 0; i < p.size(); ++i) differ += d.pictures[0][i] != p[i];
    EXPECT_LE(differ, 8u);
    EXPECT_EQ(d.tag, enc.Report().tag);
}

TEST(PaletteRounding, UnrepresentableComponentsAreRoundedAndCounted) {
    Clip clip = Animation(16, 16, 2, 1);
    // The value 3 lies 1 away from 4 and 3 away from 0, so it must come back as 4.
    clip.palettes[0][0] = 3;  // 6-bit steps give 0 or 4
    clip.palettes[1] = clip.palettes[0];
    MovieSettings s;
    s.width = 16;
    s.height = 16;
    MovieEncoder enc(s);
    for (int i = 0; i < 2; ++i) enc.AddFrame(clip.pictures[i].data(), clip.palettes[i].data());
    std::vector<uint8_t> file = enc.Finish();
    // The count runs over frames, not distinct palettes: the same component is rounded once in
    // each of the two.
    EXPECT_EQ(enc.Report().roundedPaletteComponents, 2u);
    refdec::Decoded d;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, d, error)) << error;
    EXPECT_EQ(d.palettes[0][0], 4);
}

TEST(LossyQuality, BlocksStayWithinTheColourBudget) {
    Clip clip{64, 64, {}, {}};
    std::mt19937 rng(5);
    // A grey ramp palette: neighbouring indices are close colours.
    std::vector<uint8_t> pal(768);
    // Each run of four indices shares one grey. Index 128 gives level 32 and the value 130, and
    // index 132 gives level 33 and 134.
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) pal[3 * i + k] = static_cast<uint8_t>(((i / 4) << 2) | ((i / 4) >> 4));
    for (int f = 0; f < 4; ++f) {
        std::vector<uint8_t> p(64 * 64);
        // Frame 0 uses indices 124 to 132 and frame 3 uses 127 to 135, so the noise rarely repeats
        // as indices while its greys stay between 125 and 134. That is what gives the lossy run
        // room to save.
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(128 + (rng() % 9) - 4 + f);
        clip.pictures.push_back(p);
        clip.palettes.push_back(pal);
    }
    // The exact run leaves quality at its default, and ExpectExact below relies on that default
    // being lossless.
    MovieSettings exact, lossy;
    lossy.quality = 80;
    lossy.ringFrame = true;
    std::vector<uint8_t> exactFile, lossyFile;
    refdec::Decoded de = EncodeAndDecode(clip, exact, &exactFile);
    refdec::Decoded dl = EncodeAndDecode(clip, lossy, &lossyFile);
    ExpectExact(clip, de, false);
    EXPECT_LT(lossyFile.size(), exactFile.size() / 2);
    // The ring frame restores frame 0 as it was shown, not as it came in.
    EXPECT_EQ(dl.pictures.back(), dl.pictures[0]);
    // Budget at quality 80: 16 pixels x 3 components x (20 x 0.6)^2.
    const double budget = 16 * 3 * 12.0 * 12.0;
    for (size_t f = 0; f < clip.pictures.size(); ++f)
        for (uint32_t by = 0; by < 16; ++by)
            for (uint32_t bx = 0; bx < 16; ++bx) {
                double e = 0;
                for (uint32_t y = 0; y < 4; ++y)
                    for (uint32_t x = 0; x < 4; ++x) {
                        size_t at = (by * 4 + y) * 64 + bx * 4 + x;
                        for (int k = 0; k < 3; ++k) {
                            // The error is taken between colours, not indices, so a swap between
                            // two indices of the same grey costs nothing.
                            double diff = pal[3 * dl.pictures[f][at] + k] - pal[3 * clip.pictures[f][at] + k];
                            e += diff * diff;
                        }
                    }
                // Skips are measured against each new picture, so errors
                // do not pile up over frames.
                ASSERT_LE(e, budget) << "frame " << f << " block " << bx << "," << by;
            }
}

}  // namespace

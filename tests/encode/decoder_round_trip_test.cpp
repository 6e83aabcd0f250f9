// Files from the writer played through the library's own decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "movra/movra.h"
#ifdef MOVRA_HAVE_TOOLS_COMMON
#include "common/track_audio.h"
#endif
#include "writer/movra_encode.h"
#include "test_util.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::encode::TrackFormat;

// Holds a file on disk for as long as the object lives: the constructor writes the bytes and the
// destructor removes the path. A copy would remove the same path a second time, so build it in
// place and keep it in scope while anything reads the file.
struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // files of one process apart.
        path = (std::filesystem::temp_directory_path() / ("movra_enc_" + std::to_string(getpid()) + "_" +
                                                          std::to_string(counter++) + ".mvr"))
                   .string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    static inline int counter = 0;
};

struct Shown {
    std::vector<uint8_t> palette, picture;
};

// Plays `count` records from the start (looping as a player does) and
// returns the palette and the shown picture after each.
std::vector<Shown> Play(const std::vector<uint8_t>& file, uint32_t count, uint32_t options = 0,
                        uint32_t extraBuffer = MOVRA_AUTO_BUFFER) {
    // Declared before the player is opened, so the file is removed only after MovraClose has run.
    TempFile tmp(file);
    Movra* m = MovraOpen(tmp.path.c_str(), MOVRA_OPT_NEVER_SKIP | options, extraBuffer);
    EXPECT_NE(m, nullptr);
    std::vector<Shown> out;
    // The EXPECT above does not stop the test. An empty result makes the callers' size checks fail
    // before they index into it.
    if (!m) return out;
    uint32_t w = m->header.width, h = m->header.height;
    std::vector<uint8_t> buffer(size_t{w} * h, 0);
    MovraSetOutputBuffer(m, 0, 0, w, h, buffer.data(), 0);
    for (uint32_t i = 0; i < count; ++i) {
        // Opening already stands on the first record, so the step comes before each decode except
        // the first.
        if (i > 0) MovraAdvance(m);
        MovraFrameDecode(m);
        // Both are copied out, because the next decode writes into the same buffer and palette.
        out.push_back({std::vector<uint8_t>(m->palette, m->palette + 768), buffer});
    }
    MovraClose(m);
    return out;
}

// The two lists run in parallel: palettes[i] belongs to pictures[i].
struct Clip {
    uint32_t width, height;
    std::vector<std::vector<uint8_t>> pictures, palettes;
};

// Builds a repeatable clip: the fixed seed gives the same pictures for the same arguments. Colour
// 5 is the background, and the drawn parts shift with f so that successive frames differ.
Clip Moving(uint32_t w, uint32_t h, int frames, bool onlySolid) {
    Clip c{w, h, {}, {}};
    std::mt19937 rng(11);
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> p(size_t{w} * h, 5);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Every fifth column of blocks is filled and moves one block left per frame: block
                // columns 0, 5, 10 in frame 0, then 4, 9, 14 in frame 1. Testing x / 4 and y / 4
                // keeps each block a single colour.
                if (onlySolid) {
                    // Whole 4x4 blocks of one colour: no two-colour or full block.
                    if (((x / 4 + f) % 5) == 0) p[y * w + x] = static_cast<uint8_t>(40 + (y / 4) % 3);
                } else if ((x + 2 * f) % 13 < 3 || (x * y + f) % 29 == 0) {
                    // Random colours in stripes three pixels wide that move two pixels left per
                    // frame, plus scattered single pixels.
                    p[y * w + x] = static_cast<uint8_t>(rng() % 200);
                }
            }
        c.pictures.push_back(p);
        // The palette changes every fourth frame: frames 0 to 3 use 0, 4 to 7 use 1, 8 and 9 use
        // 2. Playback thus meets both changed and kept palettes.
        c.palettes.push_back(enctest::RepresentablePalette(static_cast<uint32_t>(f / 4)));
    }
    return c;
}

std::vector<uint8_t> Encode(const Clip& c, MovieSettings s, bool withSound = false) {
    s.width = c.width;
    s.height = c.height;
    MovieEncoder enc(s);
    if (withSound) {
        // Tracks the player does not open must still be stepped over.
        TrackFormat a;
        a.sixteenBit = true;
        a.stereo = true;
        enc.AddTrack(a, std::vector<uint8_t>(88200, 3));
        TrackFormat b;
        b.compressed = false;
        b.sixteenBit = false;
        b.sampleRate = 11025;
        // One second of 8-bit mono at its middle value, which is silence.
        enc.AddTrack(b, std::vector<uint8_t>(11025, 0x80));
    }
    for (size_t i = 0; i < c.pictures.size(); ++i) enc.AddFrame(c.pictures[i].data(), c.palettes[i].data());
    return enc.Finish();
}

struct PlayCase {
    const char* name;
    bool ring, onlySolid, sound;
};

// The plain TEST cases below share this name but form their own suite, as the parameterised one
// runs under the prefix "Cases/".
class DecoderRoundTrip : public ::testing::TestWithParam<PlayCase> {};

TEST_P(DecoderRoundTrip, TwoPassesShowEveryFrameExactly) {
    const PlayCase& pc = GetParam();
    Clip c = Moving(64, 48, 10, pc.onlySolid);
    MovieSettings s;
    s.periodField = 50;
    s.ringFrame = pc.ring;
    std::vector<uint8_t> file = Encode(c, s, pc.sound);
    if (pc.onlySolid) {
        // Header tree sizes 56..71: bitmap, colour and full trees absent.
        for (int t = 0; t < 3; ++t) ASSERT_EQ(file[56 + 4 * t], 8) << "tree " << t;
    }
    // Streamed through the smallest read-ahead ring, automatic, preloaded.
    for (auto [options, extra] : {std::pair<uint32_t, uint32_t>{0, 0}, {0, MOVRA_AUTO_BUFFER},
                                  {MOVRA_OPT_PRELOAD, MOVRA_AUTO_BUFFER}}) {
        // Twenty records from ten frames carry the player over the loop point.
        std::vector<Shown> shown = Play(file, 20, options, extra);
        ASSERT_EQ(shown.size(), 20u);
        for (uint32_t i = 0; i < 20; ++i) {
            // The second pass starts with the ring frame, which shows frame 0.
            size_t f = i % 10;
            // Shown picture 10 must equal frame 0 although the output buffer still holds frame 9
            // when it is decoded.
            ASSERT_EQ(shown[i].picture, c.pictures[f]) << "shown frame " << i << ", buffer " << extra;
            ASSERT_EQ(shown[i].palette, c.palettes[f]) << "palette of shown frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderRoundTrip,
                         ::testing::Values(PlayCase{"plain", false, false, false}, PlayCase{"ring", true, false, false},
                                           PlayCase{"absent_trees", false, true, false},
                                           PlayCase{"unplayed_tracks", true, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// Sixteen stored rows become 32 shown rows. Stored row 3 must appear at row 6 in both modes, and
// again at row 7 when doubled; for interlaced files the odd rows are not compared.
TEST(DecoderRoundTrip, DoubledAndInterlacedFilesShowRowsAsFlagged) {
    Clip c = Moving(32, 16, 4, false);
    for (bool doubled : {true, false}) {
        MovieSettings s;
        s.doubled = doubled;
        s.interlaced = !doubled;
        std::vector<Shown> shown = Play(Encode(c, s), 4);
        ASSERT_EQ(shown.size(), 4u);
        for (size_t f = 0; f < 4; ++f) {
            ASSERT_EQ(shown[f].picture.size(), 32u * 32u);
            for (uint32_t y = 0; y < 16; ++y) {
                ASSERT_EQ(0, std::memcmp(&shown[f].picture[2 * y * 32], &c.pictures[f][y * 32], 32));
                if (doubled) {
                    ASSERT_EQ(0, std::memcmp(&shown[f].picture[(2 * y + 1) * 32], &c.pictures[f][y * 32], 32));
                }
            }
        }
    }
}

TEST(DecoderRoundTrip, OneLeafTypeTreesNeedNoBits) {
    // 8x8 of one colour: a single solid descriptor, so the type tree is one
    // leaf. 4x4 of two colours: descriptor 0 (two-colour, run 1), which the
    // reset slots already hold, so the tree is one slot leaf and no literal.
    struct OneLeaf {
        uint32_t size;
        std::vector<uint8_t> picture;
    };
    std::vector<uint8_t> twoColour(16, 3);
    twoColour[5] = 9;
    for (const OneLeaf& c : {OneLeaf{8, std::vector<uint8_t>(64, 7)}, OneLeaf{4, twoColour}}) {
        Clip clip{c.size, c.size, {c.picture}, {enctest::RepresentablePalette(1)}};
        MovieSettings s;
        s.width = s.height = c.size;
        MovieEncoder enc(s);
        enc.AddFrame(c.picture.data(), clip.palettes[0].data());
        std::vector<uint8_t> file = enc.Finish();
        // A lone leaf has a code of zero length, so the decoder must deliver its value without
        // reading a bit.
        EXPECT_EQ(enc.Report().trees[movra::encode::kTreeType].leaves, 1u);
        // With a single frame, three plays also go through the loop.
        std::vector<Shown> shown = Play(file, 3);
        ASSERT_EQ(shown.size(), 3u);
        for (const Shown& sh : shown) EXPECT_EQ(sh.picture, c.picture);
    }
}

#ifdef MOVRA_HAVE_TOOLS_COMMON
TEST(DecoderRoundTrip, SixTrackFormatsDecodeToTheirSound) {
    // One file, one track per format: the library's decompressor must give
    // back each track's sound as it went in.
    struct Fmt {
        bool compressed, sixteen, stereo;
        uint32_t rate;
    };
    const Fmt fmts[] = {{true, false, false, 11025}, {true, false, true, 8000},  {true, true, false, 22050},
                        {true, true, true, 44100},   {false, false, false, 11025}, {false, true, true, 22050}};
    Clip c = Moving(16, 16, 12, false);
    MovieSettings s;
    s.width = s.height = 16;
    s.periodField = -6666;
    s.ringFrame = true;
    MovieEncoder enc(s);
    std::vector<std::vector<uint8_t>> pcm;
    std::mt19937 rng(2);
    for (const Fmt& f : fmts) {
        TrackFormat t;
        t.compressed = f.compressed;
        t.sixteenBit = f.sixteen;
        t.stereo = f.stereo;
        t.sampleRate = f.rate;
        std::vector<uint8_t> p(t.BytesPerSecond());
        int v = 0;
        // A random walk in steps of -3 to 3, wrapping at 256. The generator runs on from track to
        // track, so each gets different data and a mix-up would show.
        for (auto& b : p) b = static_cast<uint8_t>(v += static_cast<int>(rng() % 7) - 3);
        pcm.push_back(p);
        enc.AddTrack(t, p);
    }
    for (size_t i = 0; i < c.pictures.size(); ++i) enc.AddFrame(c.pictures[i].data(), c.palettes[i].data());
    TempFile tmp(enc.Finish());
    for (int n = 0; n < 6; ++n) {
        std::vector<uint8_t> got;
        std::string error;
        ASSERT_TRUE(movra::tools::ExtractTrackPcm(tmp.path, n, got, error)) << error;
        // Records 0..11 carry the lead and eleven periods; the sound wraps
        // after twelve periods, one pass of the loop.
        TrackFormat t{fmts[n].compressed, fmts[n].sixteen, fmts[n].stereo, fmts[n].rate};
        // The period counts 100000 to the second. At 6666 and 11025 bytes a second, 12 periods
        // make 8819 bytes, cut to 8816 so the wrap falls on a whole 16-bit stereo sample. The
        // 64-bit start matters: the fastest track's product exceeds 32 bits.
        const uint64_t loop = (uint64_t{12} * enc.PeriodHundredths() * t.BytesPerSecond() / 100000) & ~uint64_t{3};
        // Without this, an empty or very short extraction would pass the byte loop below.
        ASSERT_GT(got.size(), loop / 2) << "track " << n;
        for (size_t p = 0; p < got.size(); ++p) ASSERT_EQ(got[p], pcm[n][p % loop]) << "track " << n << " byte " << p;
    }
}
#endif

class ConformanceThroughDecoder : public ::testing::TestWithParam<const char*> {};

// Encodes the pictures cf.Picture returns, but compares playback with the raw entry: 768 palette
// bytes, then the picture as shown.
TEST_P(ConformanceThroughDecoder, ReencodedFramesPlayBackExactly) {
    std::string base = GetParam();
    const enctest::ConformanceFrames cf(base);
    const std::vector<uint8_t>& frames = cf.frames;
    const uint32_t count = cf.count;
    const size_t entry = cf.entry;
    MovieEncoder enc(cf.Settings());
    for (uint32_t i = 0; i < count; ++i) {
        enc.AddFrame(cf.Picture(i).data(), frames.data() + entry * i);
    }
    std::vector<Shown> shown = Play(enc.Finish(), count);
    ASSERT_EQ(shown.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = frames.data() + entry * i;
        ASSERT_EQ(0, std::memcmp(shown[i].palette.data(), e, 768)) << "palette " << i;
        ASSERT_EQ(0, std::memcmp(shown[i].picture.data(), e + 768, entry - 768)) << "picture " << i;
    }
}

// The same clips as in ConformanceReencode, which reads them with the reference decoder. A clip
// that passes there and fails here points to a difference between the two decoders.
INSTANTIATE_TEST_SUITE_P(Files, ConformanceThroughDecoder,
                         ::testing::Values("tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"));

}  // namespace

// MovraSeek against decoding every frame in order: every conformance file,
// every output form, streamed and preloaded, with the points kept in
// several budgets; then the sound each track restarts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/seek_points.h"
#include "stream_support.h"

namespace movra::test {
namespace {

std::string Data(const std::string& file) { return std::string(MOVRA_TEST_DATA) + "/conformance/" + file; }

const char* const kFiles[] = {"tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"};

struct Form {
    const char* name;
    uint32_t options;  // height mode and buffering
    uint32_t format;
    bool remap;
};

const Form kForms[] = {
    {"8bit", 0, 0, false},
    {"8bit_bottom_up", 0, MOVRA_OUT_BOTTOM_UP, false},
    {"555", 0, MOVRA_OUT_RGB555, false},
    {"565_bottom_up", 0, MOVRA_OUT_RGB565 | MOVRA_OUT_BOTTOM_UP, false},
    {"interlaced_8bit", MOVRA_OPT_INTERLACE, 0, false},
    {"interlaced_565", MOVRA_OPT_INTERLACE, MOVRA_OUT_RGB565, false},
    {"doubled_8bit_bottom_up", MOVRA_OPT_DOUBLE, MOVRA_OUT_BOTTOM_UP, false},
    {"doubled_555", MOVRA_OPT_DOUBLE, MOVRA_OUT_RGB555, false},
    {"unscaled_8bit", MOVRA_OPT_NO_SCALING, 0, false},
    {"remapped_8bit", 0, 0, true},
    {"preloaded_8bit", MOVRA_OPT_PRELOAD, 0, false},
    {"preloaded_doubled_565", MOVRA_OPT_PRELOAD | MOVRA_OPT_DOUBLE, MOVRA_OUT_RGB565, false},
};

// The file opened, its output set to a zeroed buffer in the form asked.
struct Opened {
    Movra* m = nullptr;
    std::vector<uint8_t> pixels;
    explicit Opened(const std::string& name, const Form& form) {
        m = MovraOpen(Data(name + ".mvr").c_str(), form.options, 0);
        if (m == nullptr) return;
        const uint32_t bpp = (form.format & 0x80000000u) != 0 ? 2 : 1;
        pixels.assign(size_t{m->header.width} * m->header.height * bpp, 0);
        MovraSetOutputBuffer(m, 0, 0, m->header.width * bpp, m->header.height, pixels.data(), form.format);
        if (form.remap) {
            // Sixteen greys: every colour lands on one of them.
            uint8_t greys[16 * 3];
            for (int i = 0; i < 16; ++i) greys[3 * i] = greys[3 * i + 1] = greys[3 * i + 2] = static_cast<uint8_t>(17 * i);
            MovraRemapToPalette(m, greys, 16, 0);
        }
    }
    ~Opened() { MovraClose(m); }
};

struct Shown {
    std::vector<uint8_t> palette, picture;
};

// What decoding every frame in order gives, frame by frame.
std::vector<Shown> Sequential(const std::string& name, const Form& form) {
    Opened o(name, form);
    std::vector<Shown> shown;
    if (o.m == nullptr) return shown;
    for (uint32_t f = 0; f < o.m->header.frameCount; ++f) {
        MovraFrameDecode(o.m);
        shown.push_back({std::vector<uint8_t>(o.m->palette, o.m->palette + 768), o.pixels});
        MovraAdvance(o.m);
    }
    return shown;
}

// The changed rectangles after a decode, as a mask of buffer pixels.
uint64_t ChangedArea(Movra* m) {
    uint64_t area = 0;
    while (MovraNextChangedRect(m, 0) != 0) area += uint64_t{m->rectWidth} * m->rectHeight;
    return area;
}

void ExpectFrame(Opened& o, const std::vector<Shown>& want, uint32_t frame, bool whole) {
    ASSERT_EQ(o.m->currentFrame, frame);
    ASSERT_EQ(std::memcmp(o.m->palette, want[frame].palette.data(), 768), 0) << "palette of frame " << frame;
    MovraFrameDecode(o.m);
    ASSERT_EQ(o.pixels, want[frame].picture) << "picture of frame " << frame;
    if (whole) {
        const MovraOutput* out = o.m->output;
        const uint32_t rowsPerBlock = out->doubled != 0 || (o.m->options & MOVRA_OPT_INTERLACE) != 0 ? 8 : 4;
        EXPECT_GE(ChangedArea(o.m), uint64_t{out->blocksPerRow} * 4 * out->blockRows * rowsPerBlock)
            << "changed rectangles after the seek to " << frame;
    }
}

struct SeekCase {
    const char* file;
    Form form;
    uint32_t budget;  // 0xFFFFFFFF: the default
};

class SeekMatchesSequential : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekMatchesSequential, EveryFrameInAnyOrder) {
    const SeekCase& c = GetParam();
    const std::vector<Shown> want = Sequential(c.file, c.form);
    ASSERT_FALSE(want.empty());
    Opened o(c.file, c.form);
    ASSERT_NE(o.m, nullptr);
    if (c.budget != 0xFFFFFFFFu) MovraSetSeekBudget(o.m, c.budget);
    const auto n = static_cast<uint32_t>(want.size());

    // A first seek to the end before anything was decoded, back to 0, the
    // ring frame's neighbours, then every frame backwards and at random.
    std::vector<uint32_t> order = {n - 1, 0, n - 1, 1, n / 2};
    for (uint32_t f = n; f-- > 0;) order.push_back(f);
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < 3 * n; ++i) order.push_back(static_cast<uint32_t>(rng() % n));
    for (uint32_t f : order) {
        ASSERT_EQ(MovraSeek(o.m, f), 1u) << "seek to " << f;
        EXPECT_EQ(o.m->paletteChanged, 1u);
        ExpectFrame(o, want, f, true);
        // Playing on from there gives the frames that follow.
        for (uint32_t next = f + 1; next < std::min(n, f + 3); ++next) {
            MovraAdvance(o.m);
            ExpectFrame(o, want, next, false);
        }
    }
    // A whole pass in order after all that, then seeks into what it kept.
    ASSERT_EQ(MovraSeek(o.m, 0), 1u);
    for (uint32_t f = 0; f < n; ++f) {
        ExpectFrame(o, want, f, f == 0);
        if (f + 1 < n) MovraAdvance(o.m);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const auto f = static_cast<uint32_t>(rng() % n);
        ASSERT_EQ(MovraSeek(o.m, f), 1u);
        ExpectFrame(o, want, f, true);
    }
    // From the loop's turn (the ring frame, or frame 0 again) to both sides of it.
    for (uint32_t f : {n - 1, 1u, 0u}) {
        ASSERT_EQ(MovraSeek(o.m, n - 1), 1u);
        MovraFrameDecode(o.m);
        MovraAdvance(o.m);
        MovraFrameDecode(o.m);
        MovraAdvance(o.m);
        ASSERT_EQ(MovraSeek(o.m, f), 1u);
        ExpectFrame(o, want, f, true);
    }
    EXPECT_LE(stream::SeekMemoryKept(o.m), c.budget == 0xFFFFFFFFu ? stream::kDefaultSeekBudget : c.budget + 0u)
        << "within the budget";
    // Budgets below one picture keep none.
    if (c.budget >= 40000) {
        EXPECT_FALSE(o.m->seekPoints->points.empty()) << "pictures kept";
    }
    MovraStatistics stats;
    MovraGetStatistics(o.m, &stats);
    EXPECT_EQ(stats.framesSkipped, 0u);
}

std::vector<SeekCase> AllCases() {
    std::vector<SeekCase> cases;
    for (const char* file : kFiles)
        for (const Form& form : kForms) cases.push_back({file, form, 0xFFFFFFFFu});
    // Budgets that keep nothing, a few points (thinned as the grid fills),
    // and one picture's worth.
    for (uint32_t budget : {0u, 3000u, 12000u, 40000u}) {
        cases.push_back({"anim_160x120", kForms[0], budget});
        cases.push_back({"anim_160x120", kForms[3], budget});
        cases.push_back({"ring_raw8", kForms[6], budget});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, SeekMatchesSequential, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SeekCase>& p) {
                             std::string name = std::string(p.param.file) + "_" + p.param.form.name;
                             if (p.param.budget != 0xFFFFFFFFu) name += "_budget" + std::to_string(p.param.budget);
                             return name;
                         });

TEST(Seek, RefusesWhatItCannotDo) {
    EXPECT_EQ(MovraSeek(nullptr, 0), 0u);
    MovraSetSeekBudget(nullptr, 0);
    Opened o("anim_160x120", kForms[0]);
    ASSERT_NE(o.m, nullptr);
    MovraFrameDecode(o.m);
    MovraAdvance(o.m);
    const std::vector<uint8_t> picture = o.pixels;
    uint8_t palette[768];
    std::memcpy(palette, o.m->palette, 768);
    for (uint32_t past : {o.m->header.frameCount, o.m->header.frameCount + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(MovraSeek(o.m, past), 0u);
        EXPECT_EQ(o.m->currentFrame, 1u);
        EXPECT_EQ(o.pixels, picture);
        EXPECT_EQ(std::memcmp(o.m->palette, palette, 768), 0);
    }
}

// After a seek to frame f, the track's ring holds its sound from f's time
// (f periods of sound, whole sample frames) on, the lead ahead of the picture.
struct SoundCase {
    const char* file;
    uint32_t options;
};

class SeekSound : public ::testing::TestWithParam<SoundCase> {};

// What the track's ring holds for the driver, from readPos on.
std::vector<uint8_t> Queued(const MovraTrack* t) {
    std::vector<uint8_t> bytes(t->available);
    const auto offset = static_cast<size_t>(t->readPos - t->ringStart);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = t->ringStart[(offset + i) % t->ringSize];
    return bytes;
}

TEST_P(SeekSound, RestartsAtTheFramesTime) {
    const SoundCase& c = GetParam();
    const Bytes pcm = ReadWholeFile(Data(std::string(c.file) + ".track0.pcm"));
    ASSERT_FALSE(pcm.empty());
    FakePlayedBytes() = 0;
    Movra* m = MovraOpen(Data(std::string(c.file) + ".mvr").c_str(), c.options | MOVRA_OPT_TRACK0, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->tracks[0], nullptr);
    MovraTrack* t = m->tracks[0];
    const uint32_t frameSize = (t->sixteenBit != 0 ? 2 : 1) * (t->stereo != 0 ? 2 : 1);
    const uint32_t n = m->header.frameCount;
    std::vector<uint32_t> order = {n - 1, 0, n / 2, 1, n - 2, 3};
    for (uint32_t f : order) {
        FakePlayedBytes() += 12345;  // the device's count goes on
        ASSERT_EQ(MovraSeek(m, f), 1u);
        MovraFrameDecode(m);
        uint64_t at = uint64_t{f} * t->frameBytes1024 >> 10;
        at -= at % frameSize;
        const uint32_t available = t->available;
        ASSERT_GE(pcm.size(), at + available) << "frame " << f;
        // The lead: what frame 0 brings, give or take a frame's sound.
        EXPECT_NEAR(static_cast<double>(available), static_cast<double>(t->leadBytes),
                    static_cast<double>(t->frameBytes1024 >> 10) + 2 * frameSize)
            << "frame " << f;
        const std::vector<uint8_t> ring = Queued(t);
        EXPECT_TRUE(std::equal(ring.begin(), ring.end(), pcm.begin() + static_cast<ptrdiff_t>(at)))
            << "sound after the seek to " << f;
        // The clock starts at the device's count, one frame due.
        EXPECT_EQ(t->dueBase, FakePlayedBytes());
        EXPECT_EQ(t->dueFraction, t->frameBytes1024);
        EXPECT_EQ(t->totalWritten, FakePlayedBytes() + available);
    }
    MovraStatistics stats;
    MovraGetStatistics(m, &stats);
    EXPECT_EQ(stats.framesSkipped, 0u);
    EXPECT_EQ(stats.soundSkips, 0u);

    // With the sound off it stays off, and nothing is queued; switched on
    // after the shown frame, the track holds the next frame's sound.
    MovraSetSound(m, 0);
    const uint32_t f = n / 2;
    ASSERT_EQ(MovraSeek(m, f), 1u);
    EXPECT_EQ(m->soundOff, 1u);
    MovraFrameDecode(m);
    EXPECT_EQ(t->available, 0u);
    MovraAdvance(m);
    const uint32_t changed = m->paletteChanged;
    uint8_t palette[768];
    std::memcpy(palette, m->palette, 768);
    FakePlayedBytes() += 999;
    ASSERT_EQ(MovraSetSound(m, 1), 1u);
    EXPECT_EQ(m->soundOff, 0u);
    EXPECT_EQ(m->paletteChanged, changed);
    EXPECT_EQ(std::memcmp(m->palette, palette, 768), 0);
    MovraFrameDecode(m);
    uint64_t at = uint64_t{f + 1} * t->frameBytes1024 >> 10;
    at -= at % frameSize;
    const std::vector<uint8_t> ring = Queued(t);
    ASSERT_GE(pcm.size(), at + ring.size());
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), pcm.begin() + static_cast<ptrdiff_t>(at)))
        << "sound after switching it on";
    EXPECT_EQ(t->dueBase, FakePlayedBytes());
    // Off and on again without a seek: the lead of silence, as before.
    MovraSetSound(m, 0);
    MovraAdvance(m);
    ASSERT_EQ(MovraSetSound(m, 1), 1u);
    const uint8_t silence = t->sixteenBit != 0 ? 0 : 0x80;
    const std::vector<uint8_t> lead = Queued(t);
    EXPECT_EQ(lead.size(), t->leadBytes);
    EXPECT_TRUE(std::all_of(lead.begin(), lead.end(), [&](uint8_t b) { return b == silence; }));
    MovraClose(m);
    FakePlayedBytes() = 0;
}

INSTANTIATE_TEST_SUITE_P(Files, SeekSound,
                         ::testing::Values(SoundCase{"anim_160x120", 0}, SoundCase{"anim_160x120", MOVRA_OPT_PRELOAD},
                                           SoundCase{"ring_raw8", 0}, SoundCase{"doubled_96x64", 0}),
                         [](const ::testing::TestParamInfo<SoundCase>& p) {
                             return std::string(p.param.file) + (p.param.options != 0 ? "_preloaded" : "_streamed");
                         });

// Files that break: a seek fails cleanly or decodes as playing would.
TEST(Seek, ACutFileFailsLikePlayingIt) {
    Bytes bytes = ReadWholeFile(Data("anim_160x120.mvr"));
    bytes.resize(bytes.size() * 9 / 10);
    TempFile file(bytes);
    Movra* m = MovraOpen(file.path().c_str(), 0, 0);
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> pixels(size_t{m->header.width} * m->header.height);
    MovraSetOutputBuffer(m, 0, 0, m->header.width, m->header.height, pixels.data(), 0);
    EXPECT_EQ(MovraSeek(m, 2), 1u);
    EXPECT_EQ(MovraSeek(m, m->header.frameCount - 1), 0u) << "its records are not all there";
    EXPECT_EQ(m->readFailed, 1u);
    EXPECT_EQ(MovraFrameDecode(m), 0u);
    EXPECT_EQ(MovraSeek(m, 0), 0u) << "after a failed read the file plays out";
    MovraClose(m);
}

TEST(Seek, SoundChunksThatClaimGigabytes) {
    FileSpec spec;
    spec.audioFormat[0] = MVR_AUDIO_COMPRESSED | MVR_AUDIO_PRESENT | 11025;
    spec.leadSize[0] = 4000;
    Bytes payload = {0xF0, 0xFF, 0xFF, 0xFF, 0x55, 0xAA, 0x55, 0xAA};
    for (int r = 0; r < 12; ++r) spec.records.push_back(MakeRecord({}, {AudioChunk(payload)}, {0, 0, 0, 0}));
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(), MOVRA_OPT_TRACK0, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->tracks[0], nullptr);
    for (uint32_t f : {11u, 3u, 0u, 7u}) {
        ASSERT_EQ(MovraSeek(m, f), 1u);
        MovraFrameDecode(m);
        EXPECT_LE(m->tracks[0]->available, m->tracks[0]->ringSize);
    }
    MovraClose(m);
}

TEST(Seek, TimerClockRestarts) {
    Opened o("tiny_8x8", kForms[0]);
    ASSERT_NE(o.m, nullptr);
    MovraFrameDecode(o.m);
    MovraAdvance(o.m);
    MovraFramePending(o.m);
    ASSERT_NE(o.m->nextDue, 0xFFFFFFFFu);
    ASSERT_EQ(MovraSeek(o.m, 2), 1u);
    EXPECT_EQ(o.m->nextDue, 0xFFFFFFFFu);
    EXPECT_EQ(o.m->dueLatch, 0u);
}

}  // namespace
}  // namespace movra::test

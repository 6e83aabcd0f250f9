// movra-extract on a part of a file (--start, --start-frame, --count) for
// every output, and --y4m read back as an encoder would, against the
// expected frames and sound of the conformance files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "movra/movra.h"
#include "run_tool.h"

namespace {

using movra::testing_tools::RunTool;
using movra::testing_tools::Slurp;
using movra::testing_tools::TempDir;

const std::string kDir = std::string(MOVRA_TEST_DATA) + "/conformance/";

// What a conformance file should give: its geometry and timing from the header, its pictures and
// sound from the files stored beside it. The tests cut their expected parts out of these.
struct Clip {
    std::string name;
    // shown is the height after any doubling, and period is in hundredths of a millisecond.
    uint32_t width = 0, shown = 0, frames = 0, period = 0;
    uint32_t bytesPerSecond = 0, frameSize = 1;
    std::string expected;  // NAME.frames
    std::string pcm;       // NAME.track0.pcm ("" without sound)
    // A stored picture is a palette of 256 * 3 bytes, then one index byte per pixel: 768 + 64 =
    // 832 bytes for 8 x 8.
    size_t Entry() const { return 768 + size_t{width} * shown; }
    // Track 0's sound from frame a's time to frame b's, as the clock counts.
    std::string Sound(uint64_t a, uint64_t b) const {
        // Bytes per frame in 1/1024 units, rounded down once here and again in at(), so the
        // rounding order matters. With 88200 bytes a second and a period of 6666, fb is 6020517
        // and at(20) is 117588, already a multiple of the 4-byte sample frame.
        const uint64_t fb = uint64_t{bytesPerSecond * 1024u} * period / 100000u;
        auto at = [&](uint64_t f) { return (f * fb >> 10) / frameSize * frameSize; };
        // The start is clamped because substr throws past the end; a length that runs over is
        // simply cut, so sound that ends early gives a short or empty string.
        return pcm.substr(std::min<size_t>(at(a), pcm.size()), at(b) - at(a));
    }
};

Clip Load(const std::string& name) {
    Clip c;
    c.name = name;
    const std::string file = Slurp(kDir + name + ".mvr");
    MovraHeader h;
    // The header is copied out because the string's bytes need not be aligned for it.
    std::memcpy(&h, file.data(), sizeof h);
    c.width = h.width;
    // Bits 1 and 2 of the flags are the height mode; modes 1 and 2 both show twice the stored
    // rows.
    const uint32_t mode = (h.flags >> 1) & 3;
    c.shown = mode == 1 || mode == 2 ? 2 * h.height : h.height;
    c.frames = h.frameCount;
    // Positive periods are milliseconds and negative ones hundredths: 100 becomes 10000 and -6666
    // becomes 6666.
    c.period = h.framePeriod < 0 ? static_cast<uint32_t>(-h.framePeriod) : static_cast<uint32_t>(h.framePeriod) * 100;
    const uint32_t f = h.audioFormat[0];
    // 16-bit stereo gives 2 * 2 = 4. The result is at least 1 even without sound, so Sound can
    // divide by it.
    c.frameSize = ((f & MVR_AUDIO_16BIT) != 0 ? 2 : 1) * ((f & MVR_AUDIO_STEREO) != 0 ? 2 : 1);
    c.bytesPerSecond = (f & MVR_AUDIO_RATE_MASK) * c.frameSize;
    c.expected = Slurp(kDir + name + ".frames");
    // Left empty without track 0, which tells the range test to skip the sound.
    if ((f & MVR_AUDIO_PRESENT) != 0) c.pcm = Slurp(kDir + name + ".track0.pcm");
    return c;
}

const char* const kFiles[] = {"tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"};

struct Part {
    uint32_t start;
    uint32_t count;
};

TEST(ExtractRange, FramesAndSoundOfAPart) {
    for (const char* name : kFiles) {
        const Clip c = Load(name);
        // The first frame, an inner pair, the last frame, a count that runs past the end, and the
        // last two. The subtractions need a clip of at least two frames.
        const Part parts[] = {{0, 1}, {1, 2}, {c.frames - 1, 1}, {c.frames / 2, c.frames}, {c.frames - 2, 2}};
        for (const Part& p : parts) {
            SCOPED_TRACE(std::string(name) + " from " + std::to_string(p.start) + " count " + std::to_string(p.count));
            // A count past the end is cut, not refused: of 20 frames, start 10 and count 20 give
            // 10.
            const uint32_t shown = std::min(p.count, c.frames - p.start);
            const auto run = RunTool(MOVRA_EXTRACT_EXE, {"--start-frame", std::to_string(p.start), "--count",
                                                         std::to_string(p.count), "--frames", "-", kDir + name + ".mvr"});
            ASSERT_EQ(run.status, 0) << run.err;
            // Comparing inside EXPECT_TRUE keeps the binary pictures out of a failure report.
            EXPECT_TRUE(run.out == c.expected.substr(p.start * c.Entry(), shown * c.Entry()));
            if (c.pcm.empty()) continue;
            const auto sound = RunTool(MOVRA_EXTRACT_EXE, {"--start-frame", std::to_string(p.start), "--count",
                                                           std::to_string(p.count), "--pcm", "0", "-",
                                                           kDir + name + ".mvr"});
            ASSERT_EQ(sound.status, 0) << sound.err;
            // The sound must end with the last picture given, so the cut count is used, not the
            // requested one.
            const std::string want = c.Sound(p.start, p.start + shown);
            EXPECT_EQ(sound.out.size(), want.size());
            EXPECT_TRUE(sound.out == want) << "sound differs";
        }
    }
}

TEST(ExtractRange, StartInSecondsPngAndWav) {
    const Clip c = Load("anim_160x120");
    TempDir dir;
    // 0.5 s at 66.66 ms a frame: frame 7 (0.4666 s) is showing.
    const auto run = RunTool(MOVRA_EXTRACT_EXE, {"--start", "0.5", "--count", "3", "--png", dir / "png", "--wav",
                                                 dir / "wav", kDir + "anim_160x120.mvr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The PNG names keep the clip's own frame numbers, 7 to 9, instead of starting again at 0.
    for (uint32_t f = 7; f < 10; ++f) {
        char png[32];
        std::snprintf(png, sizeof png, "/png/frame_%05u.png", f);
        EXPECT_FALSE(Slurp(dir.path + png).empty()) << png;
    }
    EXPECT_TRUE(Slurp(dir.path + "/png/frame_00006.png").empty());
    SF_INFO info{};
    SNDFILE* wav = sf_open((dir / "wav/track0.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(wav, samples.data(), info.frames), info.frames);
    sf_close(wav);
    const std::string want = c.Sound(7, 10);
    // The sizes must agree before memcmp, which reads want.size() bytes from both. The comparison
    // expects the host's shorts to have the byte order of the stored sound.
    ASSERT_EQ(samples.size() * 2, want.size());
    EXPECT_EQ(std::memcmp(samples.data(), want.data(), want.size()), 0);
}

TEST(ExtractRange, RefusesWhatItCannotDo) {
    const std::string file = kDir + "anim_160x120.mvr";
    // Each case pairs arguments with a piece of the expected message, so the wording around it may
    // change.
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--start-frame", "20", file}, "past the last frame (19)"},
        {{"--start", "9", file}, "past the last frame"},
        {{"--start", "1", "--start-frame", "2", file}, "not both"},
        {{"--count", "0", file}, "--count needs"},
        {{"--loops", "2", "--count", "3", file}, "--loops cannot be combined"},
        {{"--chroma", "444", file}, "--chroma goes with --y4m"},
        {{"--chroma", "422", "--y4m", "-", file}, "--chroma needs 420 or 444"},
        {{"--y4m", "-", "--frames", "-", file}, "only one output"},
        {{"--pcm", "3", "-", "--count", "1", file}, "track 3 is not present"},
    };
    for (const auto& c : cases) {
        const auto run = RunTool(MOVRA_EXTRACT_EXE, c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// BT.601 limited range, the chroma of 4:2:0 the rounded mean of 2 x 2.
struct Yuv {
    int y, cb, cr;
};
// The weights of each chroma row sum to zero, so greys give 128: white is (235, 128, 128) and
// black (16, 128, 128).
Yuv Convert(const uint8_t* rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    return {static_cast<int>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255)),
            static_cast<int>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255)),
            static_cast<int>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255))};
}

TEST(ExtractRange, Y4mReadsBackAsTheFramesConverted) {
    for (const char* name : kFiles) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(name) + (full ? " 444" : " 420"));
            const Clip c = Load(name);
            // Starting at frame 1 also checks that the output begins at the right picture and not
            // at the first.
            std::vector<std::string> args = {"--y4m", "-", "--start-frame", "1", kDir + name + ".mvr"};
            if (full) args.insert(args.begin(), {"--chroma", "444"});
            const auto run = RunTool(MOVRA_EXTRACT_EXE, args);
            ASSERT_EQ(run.status, 0) << run.err;
            const size_t eol = run.out.find('\n');
            ASSERT_NE(eol, std::string::npos);
            std::istringstream header(run.out.substr(0, eol));
            std::string word;
            std::vector<std::string> words;
            while (header >> word) words.push_back(word);
            // The rate is 100000 / period in lowest terms: 6666 shares the factor 2, which gives
            // F50000:3333.
            const uint32_t g = std::gcd(100000u, c.period);
            const std::vector<std::string> want = {
                "YUV4MPEG2",
                "W" + std::to_string(c.width),
                "H" + std::to_string(c.shown),
                "F" + std::to_string(100000 / g) + ":" + std::to_string(c.period / g),
                "Ip",
                "A1:1",
                full ? "C444" : "C420jpeg",
                full ? "XYSCSS=444" : "XYSCSS=420JPEG",
                "XCOLORRANGE=LIMITED"};
            EXPECT_EQ(words, want);
            const uint32_t w = c.width, h = c.shown;
            // Halved chroma sizes round up, so an odd last column or row still gets a sample: 9
            // pixels need 5.
            const uint32_t cw = full ? w : (w + 1) / 2, ch = full ? h : (h + 1) / 2;
            // "FRAME\n" is 6 bytes, then come the luma plane and two chroma planes: for 8 x 8, 6 +
            // 64 + 32 = 102 bytes in 4:2:0 and 198 in 4:4:4.
            const size_t frameBytes = 6 + size_t{w} * h + 2 * size_t{cw} * ch;
            ASSERT_EQ(run.out.size(), eol + 1 + (c.frames - 1) * frameBytes);
            for (uint32_t f = 1; f < c.frames; ++f) {
                // The output starts at frame 1, so frame f is at place f - 1 here but at place f
                // in the expected file.
                const char* frame = run.out.data() + eol + 1 + (f - 1) * frameBytes;
                ASSERT_EQ(std::string(frame, 6), "FRAME\n");
                const auto* planes = reinterpret_cast<const uint8_t*>(frame + 6);
                const auto* entry = reinterpret_cast<const uint8_t*>(c.expected.data() + f * c.Entry());
                const uint8_t* pixels = entry + 768;
                // Looks the pixel's index up in the palette at the front of the stored picture,
                // three bytes a colour.
                auto at = [&](uint32_t x, uint32_t y) { return Convert(entry + 3 * pixels[size_t{y} * w + x]); };
                // Differences are counted and checked once a frame, so a bad picture gives one
                // failure instead of thousands.
                int wrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) wrong += planes[size_t{y} * w + x] != at(x, y).y;
                for (uint32_t j = 0; j < ch; ++j)
                    for (uint32_t i = 0; i < cw; ++i) {
                        int cb = 0, cr = 0;
                        if (full) {
                            cb = at(i, j).cb;
                            cr = at(i, j).cr;
                        } else {
                            for (uint32_t dy = 0; dy < 2; ++dy)
                                for (uint32_t dx = 0; dx < 2; ++dx) {
                                    // Past an odd edge the last column or row is repeated, so
                                    // every mean has four terms. The mean is over converted,
                                    // already rounded values, not over RGB.
                                    const Yuv v = at(std::min(2 * i + dx, w - 1), std::min(2 * j + dy, h - 1));
                                    cb += v.cb;
                                    cr += v.cr;
                                }
                            // Adding 2 rounds halves up: a sum of 510, or 127.5 on average, gives
                            // 128.
                            cb = (cb + 2) / 4;
                            cr = (cr + 2) / 4;
                        }
                        // The same offset serves both chroma planes: cb starts after the w * h
                        // luma bytes, cr another cw * ch bytes on.
                        const size_t k = size_t{j} * cw + i;
                        wrong += planes[size_t{w} * h + k] != cb;
                        wrong += planes[size_t{w} * h + size_t{cw} * ch + k] != cr;
                    }
                ASSERT_EQ(wrong, 0) << "frame " << f;
            }
        }
    }
}

}  // namespace

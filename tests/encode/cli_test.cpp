// The movra-encode program, end to end: inputs written here, output read
// back with the checking reader.
#ifdef MOVRA_ENCODE_TOOL
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <algorithm>
#include <array>

#include "reference_decoder.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// "t" + std::to_string(f) + ".png", built by appending: GCC 12 at -O3 reports
// a false -Wrestrict on the inserting operator+.
std::string Numbered(const char* prefix, int f) {
    std::string name(prefix);
    name += std::to_string(f);
    name += ".png";
    return name;
}

// Fixture shared by the tests here. Each test gets its own folder under the system's temporary
// folder, named after the process and the test, so tests run in parallel do not meet in one place.
// Run starts the encoder, P turns a short name into a path in the folder, and ReadBack decodes
// what was written.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterized test's name holds a '/': one folder, not two.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::temp_directory_path() / ("movra_cli_" + std::to_string(getpid()) + "_" + name);
        // A folder of the same name can remain from an earlier process that had this number and
        // died before TearDown. Clearing it first keeps old outputs from being counted by
        // Leftovers or read back as new ones.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the encoder; returns its exit status, stderr in `err`.
    int Run(const std::string& args, std::string* err = nullptr) {
        // Both streams go to fixed names in the test folder and are overwritten by each Run, so a
        // test that reads stdout.txt must do so before it runs the encoder again. The command
        // passes through the shell, which splits args at spaces: paths put into it must hold no
        // spaces or shell characters.
        std::string errPath = (dir / "stderr.txt").string();
        std::string cmd = std::string(MOVRA_ENCODE_TOOL) + " " + args + " 2>" + errPath + " >" + (dir / "stdout.txt").string();
        int rc = std::system(cmd.c_str());
        std::ifstream in(errPath);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (err) *err = text;
        // Only a normal exit has a status to return. A command ended by a signal gives -1, which
        // matches neither the 0 nor the 1 that the tests expect, so a crash cannot pass for an
        // orderly refusal.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    // Files in the folder other than the ones the test wrote on purpose.
    size_t Leftovers(const std::string& prefix) const {
        size_t n = 0;
        // Matches by the start of the name, not the whole of it: with the prefix "out.mvr", a
        // partial file called "out.mvr" plus some suffix counts as well. A test that expects 0
        // therefore also rules out such files under a longer name.
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
        return n;
    }

    fs::path dir;
};

// Writes an 8-bit PNG from tightly packed rows, top row first: w bytes a row when indexed, 3 * w
// for RGB. px must hold at least h such rows. The palette is a flat list of R, G, B bytes, is read
// only for indexed pictures, and may hold at most the 256 colours PNG allows.
void WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& px, bool indexed,
              const std::vector<uint8_t>& palette = {}) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so it has to be set before the first
    // call that can fail. An error here means that the test's own input could not be made; it ends
    // the whole test program rather than failing one test.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, fp);
    png_set_IHDR(png, info, w, h, 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        std::vector<png_color> c(palette.size() / 3);
        for (size_t i = 0; i < c.size(); ++i) c[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
        png_set_PLTE(png, info, c.data(), static_cast<int>(c.size()));
    }
    // The palette has to be set before this call, which writes the chunks that come ahead of the
    // pixel data. A palette given later would miss its place in the file.
    png_write_info(png, info);
    size_t row = size_t{w} * (indexed ? 1 : 3);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, px.data() + row * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

// Writes 16-bit mono PCM with the plain 44-byte header. The RIFF size leaves out its own 8 bytes,
// hence 36 plus the data; the byte rate is rate * 2 because a sample takes two bytes. Numbers and
// samples are written in the machine's own byte order, which must be little-endian for the file to
// be valid.
void WriteWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& s) {
    std::ofstream o(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    o << "RIFF";
    u32(static_cast<uint32_t>(36 + 2 * s.size()));
    o << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    o << "data";
    u32(static_cast<uint32_t>(2 * s.size()));
    o.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(2 * s.size()));
}

// A failed decode is recorded as a test failure but does not stop the caller, which still gets
// whatever d holds. A test that goes on to index pictures or palettes needs an ASSERT on the frame
// count first.
refdec::Decoded ReadBack(const std::string& path) {
    refdec::Decoded d;
    std::string error;
    EXPECT_TRUE(refdec::Decode(enctest::ReadFile(path), d, error)) << error;
    return d;
}

// Makes diagonal bands of indices 0 to 15, so the palette used with it needs 16 colours at most.
// Each frame moves the bands 3 pixels to the left: pixel (2, 0) is 2 / 5 = 0 in frame 0 and (2 +
// 3) / 5 = 1 in frame 1. Tests call it again with the same arguments to get the expected picture.
std::vector<uint8_t> IndexedPicture(uint32_t w, uint32_t h, int f) {
    std::vector<uint8_t> px(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) px[y * w + x] = static_cast<uint8_t>(((x + 3 * f) / 5 + y / 7) % 16);
    return px;
}

TEST_F(Cli, IndexedPngPatternIsEncodedExactly) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(3);
    pal.resize(16 * 3);
    for (int f = 0; f < 5; ++f) {
        char name[32];
        // The files are numbered from 1, so the pattern given to the encoder must work for a
        // sequence with no frame 0. Other tests number theirs from 0.
        std::snprintf(name, sizeof name, "f%03d.png", f + 1);
        WritePng(P(name), 40, 24, IndexedPicture(40, 24, f), true, pal);
    }
    std::string err;
    ASSERT_EQ(Run("--quiet --fps 12.5 --ring-frame -o " + P("out.mvr") + " " + P("f%03d.png"), &err), 0) << err;
    EXPECT_TRUE(err.empty()) << err;
    refdec::Decoded d = ReadBack(P("out.mvr"));
    ASSERT_EQ(d.header.frameCount, 5u);
    // 12.5 frames a second is 80 ms a frame, and 8000 is that time in steps of 10 microseconds.
    // The negative sign goes with this finer unit: a period in whole milliseconds is positive, as
    // the 100 in the GIF delay test. The frame count above stays 5 although a ring frame was asked
    // for.
    EXPECT_EQ(d.header.period, -8000);
    EXPECT_EQ(d.header.flags, 1u);
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(d.pictures[f], IndexedPicture(40, 24, f)) << f;
        // Only the 48 bytes of the 16 colours supplied are compared; the rest of the decoded
        // 768-byte palette is left open.
        EXPECT_EQ(0, std::memcmp(d.palettes[f].data(), pal.data(), pal.size()));
    }
}

TEST_F(Cli, TrueColourIsQuantizedPerScene) {
    // Two scenes of smooth gradients with a moving square.
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> rgb;
    const uint32_t w = 64, h = 48;
    // Frames 0 to 3 are the first scene and 4 to 7 the second. The gradients stay within a byte:
    // at x = 63 and y = 47 the largest values are 4 * 63 = 252 and 5 * 47 = 235. The square moves
    // 4 pixels a frame and reaches columns 28 to 39 in frame 7, so it never leaves the picture.
    for (int f = 0; f < 8; ++f) {
        std::vector<uint8_t> px(size_t{w} * h * 3);
        bool second = f >= 4;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &px[3 * (y * w + x)];
                p[0] = static_cast<uint8_t>(second ? 255 - 4 * x : 4 * x);
                p[1] = static_cast<uint8_t>(second ? 40 : 5 * y);
                p[2] = static_cast<uint8_t>(second ? 5 * y : 128);
                if (x >= 4u * f && x < 4u * f + 12 && y >= 10 && y < 22) p[0] = p[1] = p[2] = 250;
            }
        names.push_back(P(Numbered("t", f)));
        WritePng(names.back(), w, h, px, false);
        rgb.push_back(px);
    }
    std::string list;
    for (auto& n : names) list += " " + n;
    std::string err;
    ASSERT_EQ(Run("--quiet --palette per-scene -o " + P("tc.mvr") + list, &err), 0) << err;
    refdec::Decoded d = ReadBack(P("tc.mvr"));
    ASSERT_EQ(d.header.frameCount, 8u);
    // A palette chunk at each scene start only.
    std::vector<uint8_t> file = enctest::ReadFile(P("tc.mvr"));
    // The index steps over 104 bytes and eight 4-byte values to one byte for each record, so
    // record 4 is read at 104 + 32 + 4 = 140. The 8 is the frame count: a change in the number of
    // frames has to be made here as well. Bit 0 must be set for records 0 and 4 and clear for the
    // others.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(file[104 + 4 * 8 + r] & 1, (r == 0 || r == 4) ? 1 : 0) << "record " << r;
    // Stated quality: at least 30 dB PSNR on these pictures.
    for (int f = 0; f < 8; ++f) {
        // The error is summed over the three components of each pixel between the decoded palette
        // colour and the source. 30 dB corresponds to a mean squared error of 65025 / 1000, about
        // 65, or some 8 levels a component. An exact picture would divide by zero and is given 99
        // instead.
        double se = 0;
        for (size_t i = 0; i < size_t{w} * h; ++i)
            for (int k = 0; k < 3; ++k) {
                double diff = d.palettes[f][3 * d.pictures[f][i] + k] - rgb[f][3 * i + k];
                se += diff * diff;
            }
        double mse = se / (3.0 * w * h);
        double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
        EXPECT_GT(psnr, 30.0) << "frame " << f;
    }
}

TEST_F(Cli, GifDelaysBecomeRepeatedFrames) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(P("a.gif").c_str(), false, &err);
    ASSERT_NE(g, nullptr);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(g, 16, 8, 2, 0, map);
    const int delays[3] = {10, 20, 10};
    for (int f = 0; f < 3; ++f) {
        // A graphics control block applies to the image that follows it, so it is written before
        // each image descriptor. With no transparent colour and the canvas left in place, each
        // full-size image replaces the one before it.
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = delays[f];
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        size_t len = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
        EGifPutImageDesc(g, 0, 0, 16, 8, false, nullptr);
        for (int y = 0; y < 8; ++y) {
            GifByteType row[16];
            for (int x = 0; x < 16; ++x) row[x] = static_cast<GifByteType>((x / 4 + f) % 4);
            EGifPutLine(g, row, 16);
        }
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
    std::string text;
    ASSERT_EQ(Run("--quiet -o " + P("a.mvr") + " " + P("a.gif"), &text), 0) << text;
    refdec::Decoded d = ReadBack(P("a.mvr"));
    // Delays of 10, 20 and 10 hundredths: a 100 ms period, frame 1 twice.
    EXPECT_EQ(d.header.period, 100);
    ASSERT_EQ(d.header.frameCount, 4u);
    EXPECT_EQ(d.pictures[1], d.pictures[2]);
    EXPECT_NE(d.pictures[0], d.pictures[1]);
    EXPECT_EQ(d.pictures[0][4], 1);  // x = 4 in frame 0 is colour 1
    // Colour 1 of the GIF table is red, and its red component is byte 3 of the palette. Together
    // with the index checked above, this shows that the table's colours keep their places. 255 is
    // a 6-bit step, so it comes back unchanged.
    EXPECT_EQ(d.palettes[0][3], 255);
}

TEST_F(Cli, GifFramesReplacingEveryColourAndEveryDisposalComposite) {
    // 32 x 16 screen. Frame 0 shows 256 colours of table A; frame 1 replaces
    // every pixel with 256 colours of table B (512 colours if counted
    // while drawing); frame 2 is an interlaced 8 x 8 patch at (4, 4),
    // disposed to the previous canvas; frame 3 one pixel at (0, 0) over
    // what frame 1 left.
    auto six = [](int v) { return static_cast<GifByteType>((v << 2) | (v >> 4)); };
    GifColorType a[256], b[256];
    // The lambda six widens a 6-bit value to 8 bits by repeating its top two bits, so these
    // colours need no rounding and can be compared exactly. Red and green run through 64 * 4 = 256
    // pairs in each table. Blue is 40 throughout a and 203 throughout b, so the tables share no
    // colour.
    for (int i = 0; i < 256; ++i) {
        a[i] = {six(i % 64), six(i / 64), six(10)};
        b[i] = {six(i % 64), six(i / 64), six(50)};
    }
    int err = 0;
    GifFileType* g = EGifOpenFileName(P("r.gif").c_str(), false, &err);
    ASSERT_NE(g, nullptr);
    ColorMapObject* ma = GifMakeMapObject(256, a);
    ColorMapObject* mb = GifMakeMapObject(256, b);
    EGifPutScreenDesc(g, 32, 16, 8, 0, ma);
    auto control = [&](int disposal) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = disposal;
        gcb.DelayTime = 10;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    };
    // Draws the whole screen: 512 pixels that show each of the 256 indices twice. A null map makes
    // the image use the screen's own table, which is ma. The shift changes the indices too: pixel
    // (0, 0) is index 0 of a in frame 0 and index 1 of b in frame 1.
    auto full = [&](ColorMapObject* map, int shift) {
        control(DISPOSE_DO_NOT);
        EGifPutImageDesc(g, 0, 0, 32, 16, false, map);
        for (int y = 0; y < 16; ++y) {
            GifByteType row[32];
            for (int x = 0; x < 32; ++x) row[x] = static_cast<GifByteType>((y * 32 + x + shift) % 256);
            EGifPutLine(g, row, 32);
        }
    };
    full(nullptr, 0);
    full(mb, 1);
    control(DISPOSE_PREVIOUS);
    EGifPutImageDesc(g, 4, 4, 8, 8, true, mb);
    // giflib writes the lines in the order it is given them, even for an image marked as
    // interlaced, so the caller has to send them in the order of the passes. The row is filled
    // from y, its place on the screen, so the patch reads 100 to 163 from top to bottom once the
    // lines are put back in order.
    for (int y : {0, 4, 2, 6, 1, 3, 5, 7}) {  // the four passes' order
        GifByteType row[8];
        for (int x = 0; x < 8; ++x) row[x] = static_cast<GifByteType>(y * 8 + x + 100);
        EGifPutLine(g, row, 8);
    }
    control(DISPOSE_DO_NOT);
    // This frame draws a single pixel, so the rest of what it shows is the canvas left by the
    // disposal before it. If the patch were not taken away, it would still be visible here.
    EGifPutImageDesc(g, 0, 0, 1, 1, false, mb);
    GifByteType one = 7;
    EGifPutLine(g, &one, 1);
    EGifCloseFile(g, &err);
    GifFreeMapObject(ma);
    GifFreeMapObject(mb);

    std::string text;
    ASSERT_EQ(Run("--quiet -o " + P("r.mvr") + " " + P("r.gif"), &text), 0) << text;
    refdec::Decoded d = ReadBack(P("r.mvr"));
    ASSERT_EQ(d.header.frameCount, 4u);
    // Works out each pixel from the GIF's rules and not from the encoder. Pixel (4, 4) is 4 * 32 +
    // 4 + 1 = index 133 of b in frame 1, index 100 inside the patch in frame 2, and 133 again in
    // frame 3, once the earlier canvas has been restored.
    auto expected = [&](int f, int x, int y) {
        GifColorType c = f == 0 ? a[(y * 32 + x) % 256] : b[(y * 32 + x + 1) % 256];
        if (f == 2 && x >= 4 && x < 12 && y >= 4 && y < 12) c = b[(y - 4) * 8 + (x - 4) + 100];
        if (f == 3 && x == 0 && y == 0) c = b[7];
        return c;
    };
    for (int f = 0; f < 4; ++f)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t* shown = &d.palettes[f][3 * d.pictures[f][y * 32 + x]];
                const GifColorType c = expected(f, x, y);
                ASSERT_TRUE(shown[0] == c.Red && shown[1] == c.Green && shown[2] == c.Blue)
                    << "frame " << f << " at " << x << "," << y;
            }
}

TEST_F(Cli, GifFrameShowingMoreThan256ColoursIsRefused) {
    // Frame 0 shows 256 colours of its own table; frame 1 paints half the
    // screen from a second table of 256 others, leaving 384 on show.
    int err = 0;
    GifFileType* g = EGifOpenFileName(P("many.gif").c_str(), false, &err);
    ASSERT_NE(g, nullptr);
    GifColorType a[256], b[256];
    // Table a has no blue and table b has full blue, so no colour is in both. The right half of
    // the screen keeps 128 colours of a, since its 16 columns repeat after 8 rows, and the left
    // half shows the 256 of b. Rounded to 6-bit steps they would be 128 at most, so the expected
    // refusal rests on counting the source's 8-bit colours.
    for (int i = 0; i < 256; ++i) {
        a[i] = {static_cast<GifByteType>(i), 0, 0};
        b[i] = {0, static_cast<GifByteType>(i), 255};
    }
    ColorMapObject* ma = GifMakeMapObject(256, a);
    ColorMapObject* mb = GifMakeMapObject(256, b);
    EGifPutScreenDesc(g, 32, 16, 8, 0, ma);
    EGifPutImageDesc(g, 0, 0, 32, 16, false, nullptr);
    for (int y = 0; y < 16; ++y) {
        GifByteType row[32];
        for (int x = 0; x < 32; ++x) row[x] = static_cast<GifByteType>((y * 32 + x) % 256);
        EGifPutLine(g, row, 32);
    }
    EGifPutImageDesc(g, 0, 0, 16, 16, false, mb);
    for (int y = 0; y < 16; ++y) {
        GifByteType row[16];
        for (int x = 0; x < 16; ++x) row[x] = static_cast<GifByteType>(y * 16 + x);
        EGifPutLine(g, row, 16);
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(ma);
    GifFreeMapObject(mb);
    std::string text;
    EXPECT_EQ(Run("--quiet -o " + P("many.mvr") + " " + P("many.gif"), &text), 1);
    EXPECT_NE(text.find("many.gif"), std::string::npos) << text;
    EXPECT_NE(text.find("more than 256 colours"), std::string::npos) << text;
    EXPECT_EQ(Leftovers("many.mvr"), 0u);
}

TEST_F(Cli, SoundTrackFollowsTheRequestedFormat) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(1);
    for (int f = 0; f < 10; ++f) WritePng(P(Numbered("s", f)), 8, 8, IndexedPicture(8, 8, f), true, pal);
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) * 0.2));
    WriteWav(P("tone.wav"), 8000, tone);
    std::string err;
    // A track format applies to the sound named after it, so the order of these options matters.
    // The first track is converted to 8-bit stereo at 11025 Hz; the second names only 16 bits and
    // takes its channel count and rate from the file.
    ASSERT_EQ(Run("--quiet --fps 10 --lead 300 --track-format 8,stereo,11025,raw --audio " + P("tone.wav") +
                      " --track-format 16 --audio " + P("tone.wav") + " -o " + P("s.mvr") + " " + P("s%d.png"),
                  &err),
              0)
        << err;
    refdec::Decoded d = ReadBack(P("s.mvr"));
    // The low 24 bits of the format word are the sample rate, and the bits above them differ with
    // the format asked for. The tracks are stored in the order in which their sounds were given.
    EXPECT_EQ(d.header.audioFormat[0], 0x50000000u | 11025u);
    EXPECT_EQ(d.header.audioFormat[1], 0xE0000000u | 8000u);
    EXPECT_EQ(d.header.lead[1], 4800u);  // 0.3 s of 16-bit mono at 8000 Hz
    // The 16-bit track is the source itself.
    ASSERT_GE(d.sound[1].size(), 2000u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(static_cast<int16_t>(d.sound[1][2 * i] | d.sound[1][2 * i + 1] << 8), tone[i]) << i;
}

TEST_F(Cli, PadAndHalfHeightModes) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(2);
    WritePng(P("odd.png"), 30, 18, IndexedPicture(30, 18, 0), true, pal);
    std::string err;
    // 30 x 18 does not divide into 4 x 4 blocks, so without --pad the picture has to be refused by
    // name. The second run then writes to the same output path.
    EXPECT_EQ(Run("--quiet -o " + P("x.mvr") + " " + P("odd.png"), &err), 1);
    EXPECT_NE(err.find("odd.png"), std::string::npos) << err;
    ASSERT_EQ(Run("--quiet --pad --doubled -o " + P("x.mvr") + " " + P("odd.png"), &err), 0) << err;
    refdec::Decoded d = ReadBack(P("x.mvr"));
    EXPECT_EQ(d.header.width, 32u);
    EXPECT_EQ(d.header.height, 12u);  // 18 padded to 24, stored at half height
    EXPECT_EQ(d.header.flags, 4u);
    // Stored row y is source row 2 * y, so rows 0 to 8 come from source rows 0 to 16. The stored
    // rows are 32 pixels apart and the source rows 30, hence the two strides. The added columns 30
    // and 31 and rows 9 to 11 are not compared.
    std::vector<uint8_t> src = IndexedPicture(30, 18, 0);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(d.pictures[0][y * 32 + x], src[2 * y * 30 + x]);
}

TEST_F(Cli, UnrepresentablePaletteColoursAreReported) {
    std::vector<uint8_t> pal(16 * 3, 0);
    pal[0] = 3;  // not a 6-bit step
    WritePng(P("w.png"), 8, 8, IndexedPicture(8, 8, 0), true, pal);
    std::string err;
    ASSERT_EQ(Run("-o " + P("w.mvr") + " " + P("w.png"), &err), 0) << err;
    EXPECT_NE(err.find("warning: " + P("w.png") + ": 1 palette component is not a 6-bit step; rounded"),
              std::string::npos)
        << err;
    refdec::Decoded d = ReadBack(P("w.mvr"));
    // The 6-bit steps nearest to 3 are 0 and 4, so the value is rounded up to 4. Cutting off the
    // low two bits would have given 0.
    EXPECT_EQ(d.palettes[0][0], 4);
}

struct BadInput {
    const char* name;
    const char* args;     // $ stands for the test folder
    const char* mention;  // what the message must name
};

class CliBadInput : public Cli, public ::testing::WithParamInterface<BadInput> {};

TEST_P(CliBadInput, FailsWithAMessageAndLeavesNoFile) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(5);
    WritePng(P("a.png"), 16, 16, IndexedPicture(16, 16, 0), true, pal);
    WritePng(P("b.png"), 16, 12, IndexedPicture(16, 12, 0), true, pal);
    std::ofstream(P("junk.png")) << "not a picture";
    std::ofstream(P("junk.wav")) << "not a sound";
    std::string args = GetParam().args;
    // Replaces the marks one at a time until none is left. The folder's own path must hold no '$',
    // or the search would find it again after each replacement and the loop would not end.
    for (size_t at; (at = args.find('$')) != std::string::npos;) args.replace(at, 1, dir.string());
    std::string err;
    // No --quiet here, so the message is searched for in all that the encoder writes to stderr.
    // The output path is the same in each case, and neither it nor a longer name starting with it
    // may exist afterwards.
    EXPECT_EQ(Run(args + " -o " + P("out.mvr"), &err), 1);
    EXPECT_NE(err.find(std::string(GetParam().mention)), std::string::npos) << err;
    EXPECT_EQ(Leftovers("out.mvr"), 0u);
}

// The first member of each case becomes part of the test's name, and through SetUp part of the
// folder's name, so it must be unique and made of letters, digits and underscores. The case with
// format 12 also names an unreadable sound; its message has to mention the format.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadInput,
    ::testing::Values(BadInput{"missing", "$/a.png $/nothere.png", "nothere.png"},
                      BadInput{"sizes_differ", "$/a.png $/b.png", "b.png"},
                      BadInput{"not_png", "$/a.png $/junk.png", "junk.png"},
                      BadInput{"bad_sound", "--audio $/junk.wav $/a.png", "junk.wav"},
                      BadInput{"missing_sound", "--audio $/none.wav $/a.png", "none.wav"},
                      BadInput{"bad_track_format", "--track-format 12 --audio $/junk.wav $/a.png", "12"},
                      BadInput{"empty_pattern", "$/zz%04d.png", "zz%04d.png"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Cli, UnwritableOutputIsReported) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(5);
    WritePng(P("a.png"), 16, 16, IndexedPicture(16, 16, 0), true, pal);
    std::string err;
    EXPECT_EQ(Run("--quiet -o " + P("no/such/dir/out.mvr") + " " + P("a.png"), &err), 1);
    EXPECT_NE(err.find("no/such/dir/out.mvr"), std::string::npos) << err;
}

TEST_F(Cli, HelpPrintsUsage) {
    std::string err;
    EXPECT_EQ(Run("--help", &err), 0);
    std::ifstream in(P("stdout.txt"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("usage: movra-encode", 0), 0u);
    EXPECT_NE(text.find("GNU GPL v3"), std::string::npos);
}

// A smooth gradient that moves: each picture holds a few hundred colours
// along a path through colour space, and the clip as a whole many more.
std::vector<uint8_t> MovingGradient(uint32_t w, uint32_t h, int f) {
    std::vector<uint8_t> px(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[3 * (y * w + x)];
            // The colour depends on t alone, so a picture is a piece of one curve through colour
            // space and each frame moves 40 further along it. The three periods differ, which
            // bends the curve. Components stay within 1 to 255: at t = 0 they are 128, 235 and
            // 243.
            const double t = x + y / 2.0 + 40.0 * f;
            p[0] = static_cast<uint8_t>(std::lround(128 + 127 * std::sin(t / 70)));
            p[1] = static_cast<uint8_t>(std::lround(128 + 127 * std::sin(t / 47 + 1)));
            p[2] = static_cast<uint8_t>(std::lround(128 + 127 * std::sin(t / 31 + 2)));
        }
    return px;
}

// Signal-to-noise ratio of an indexed picture against its RGB source, over all three components.
// An error of 1 in each component gives about 48 dB, and 35 dB is a mean squared error of about
// 20.6. Identical pictures give 99, as do empty ones, where 0 / 0 fails the test for mse > 0. A
// palette of 768 bytes covers any index a byte can hold.
double Psnr(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& indices, const std::array<uint8_t, 768>& pal) {
    double se = 0;
    for (size_t i = 0; i < indices.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const double d = pal[3 * indices[i] + k] - rgb[3 * i + k];
            se += d * d;
        }
    const double mse = se / (3.0 * static_cast<double>(indices.size()));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// Sanitizer builds run the large encodes on less: the checks are the same,
// the figures of memory and quality are measured in release builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
// Decided when the tests are compiled. It shortens the clips and drops the checks whose limits
// hold only for the full size or for an ordinary build's memory use.
constexpr bool kSanitized = false;
#endif

TEST_F(Cli, TrueColourPalettesFollowTheError) {
    const uint32_t w = 320, h = 240;
    const int frames = kSanitized ? 6 : 30;
    std::vector<std::vector<uint8_t>> rgb;
    for (int f = 0; f < frames; ++f) {
        rgb.push_back(MovingGradient(w, h, f));
        WritePng(P(Numbered("g", f)), w, h, rgb.back(), false);
    }
    struct Result {
        double lowest = 99;
        size_t bytes = 0;
    };
    // Encodes the same pictures with the given options and returns the worst frame's quality and
    // the file's size. Each call overwrites g.mvr, so both are taken before the next one. If the
    // decode comes up short, the loop stops at the pictures there are; the failure has then been
    // recorded by ReadBack.
    auto encode = [&](const std::string& options) {
        std::string err;
        EXPECT_EQ(Run("--quiet " + options + " -o " + P("g.mvr") + " " + P("g%d.png"), &err), 0) << err;
        refdec::Decoded d = ReadBack(P("g.mvr"));
        Result r;
        r.bytes = enctest::ReadFile(P("g.mvr")).size();
        for (int f = 0; f < frames && f < static_cast<int>(d.pictures.size()); ++f)
            r.lowest = std::min(r.lowest, Psnr(rgb[f], d.pictures[f], d.palettes[f]));
        return r;
    };
    const Result byError = encode("");
    const Result one = encode("--palette one");
    const Result perFrame = encode("--palette per-frame");
    const Result dithered = encode("--dither");
    EXPECT_GE(byError.lowest, 35.0);
    EXPECT_GE(perFrame.lowest, 35.0);
    // Over the whole clip one palette posterizes: that is what the default avoids.
    if (!kSanitized) {
        // Holds only for the long clip. 30 frames cover about 1600 units of the colour curve with
        // one palette, while the 6 frames of a sanitizer build cover about 640, which one palette
        // may still serve well.
        EXPECT_LT(one.lowest, 35.0);
    }
    // Dithering keeps the quality and does not blow the file up.
    EXPECT_GE(dithered.lowest, byError.lowest - 1.0);
    // Dithering adds fine patterns that cost bytes, so the file may grow, but it has to stay below
    // one and a half times the plain size.
    EXPECT_LT(dithered.bytes, byError.bytes * 3 / 2);
    std::printf("lowest PSNR / bytes: by error %.1f dB %zu, one %.1f dB %zu, per frame %.1f dB %zu, dithered %.1f dB %zu\n",
                byError.lowest, byError.bytes, one.lowest, one.bytes, perFrame.lowest, perFrame.bytes, dithered.lowest,
                dithered.bytes);
}

TEST_F(Cli, DitheredStillPicturesStaySkipBlocks) {
    // One picture, from frame 1 on with a white 8 x 8 square in its corner:
    // the pattern is fixed, so only the square's 4 blocks of 192 change
    // (an error-diffusing dither would carry the change across the rows).
    std::vector<uint8_t> rgb = MovingGradient(64, 48, 0);
    for (int f = 0; f < 4; ++f) {
        // The square is painted into the shared picture once and stays there, so frames 1, 2 and 3
        // are identical. Painting it in frame 1 alone and removing it later would make its blocks
        // change twice.
        if (f == 1)
            for (uint32_t y = 0; y < 8; ++y) std::fill_n(&rgb[3 * (y * 64)], 3 * 8, uint8_t{255});
        WritePng(P(Numbered("d", f)), 64, 48, rgb, false);
    }
    std::string err;
    ASSERT_EQ(Run("--dither --palette one -o " + P("d.mvr") + " " + P("d%d.png"), &err), 0) << err;
    // The picture has 64 * 48 / 16 = 192 blocks. Frame 0 has nothing to repeat; frame 1 skips 188,
    // and frames 2 and 3 skip 192 each. That is 572 of 768, or 74.5%. The figure comes from the
    // closing report, which is why this run has no --quiet.
    EXPECT_NE(err.find("blocks: skip 74.5%"), std::string::npos) << err;  // (3 x 192 - 4) / (4 x 192)
}

// The 8-bit counterpart of WriteWav, for one or more channels. Samples are unsigned bytes with
// silence at 128, channels interleaved, so a frame takes as many bytes as there are channels. The
// number of bytes should be even, since RIFF wants a padding byte after an odd chunk and none is
// written.
void WriteWav8(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<uint8_t>& s) {
    std::ofstream o(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    o << "RIFF";
    u32(static_cast<uint32_t>(36 + s.size()));
    o << "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels);
    u16(channels);
    u16(8);
    o << "data";
    u32(static_cast<uint32_t>(s.size()));
    o.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
}

TEST_F(Cli, SoundInTheTracksOwnFormatPassesThroughUntouched) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(7);
    for (int f = 0; f < 10; ++f) WritePng(P(Numbered("s", f)), 8, 8, IndexedPicture(8, 8, f), true, pal);
    std::mt19937 rng(11);
    std::vector<int16_t> s16(6000);
    // The seed is fixed, so each run uses the same noise. Noise takes in the large jumps between
    // neighbouring samples that a smooth tone would not, and the values set by hand below put the
    // two ends of the range side by side.
    for (auto& v : s16) v = static_cast<int16_t>(rng());
    s16[0] = -32768;
    s16[1] = 32767;
    s16[2] = -32767;
    s16[3] = 32766;
    WriteWav(P("full.wav"), 8000, s16);
    std::vector<uint8_t> s8(3000);
    for (auto& v : s8) v = static_cast<uint8_t>(rng());
    s8[0] = 0;
    s8[1] = 255;
    WriteWav8(P("full8.wav"), 4000, 1, s8);
    std::string err;
    ASSERT_EQ(Run("--quiet --fps 10 --audio " + P("full.wav") + " --track-format 8,raw --audio " + P("full8.wav") +
                      " -o " + P("s.mvr") + " " + P("s%d.png"),
                  &err),
              0)
        << err;
    refdec::Decoded d = ReadBack(P("s.mvr"));
    // Both sounds last 0.75 s and the pictures 1 s, so a decoded track may run on after the source
    // ends. Only the length of the source is compared, byte for byte.
    ASSERT_GE(d.sound[0].size(), 2 * s16.size());
    EXPECT_EQ(0, std::memcmp(d.sound[0].data(), s16.data(), 2 * s16.size()));
    ASSERT_GE(d.sound[1].size(), s8.size());
    EXPECT_EQ(0, std::memcmp(d.sound[1].data(), s8.data(), s8.size()));
    // A conversion keeps full scale: 16-bit to 8-bit and back to the same
    // 8-bit steps, both extremes included.
    ASSERT_EQ(Run("--quiet --fps 10 --track-format 16 --audio " + P("full8.wav") + " -o " + P("t.mvr") + " " +
                      P("s%d.png"),
                  &err),
              0)
        << err;
    refdec::Decoded t = ReadBack(P("t.mvr"));
    ASSERT_GE(t.sound[0].size(), 2 * s8.size());
    // An unsigned 8-bit sample has its zero at 128, and one 8-bit step is 256 steps of 16 bits. So
    // 0 becomes -32768, 128 becomes 0 and 255 becomes 32512; the top value is not stretched to
    // 32767.
    for (size_t i = 0; i < s8.size(); ++i)
        ASSERT_EQ(static_cast<int16_t>(t.sound[0][2 * i] | t.sound[0][2 * i + 1] << 8), (s8[i] - 128) * 256) << i;
}

TEST_F(Cli, SoundLongerThanThePicturesHoldsTheLastOneOrIsCut) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(8);
    for (int f = 0; f < 12; ++f) WritePng(P(Numbered("p", f)), 8, 8, IndexedPicture(8, 8, f), true, pal);
    std::vector<int16_t> tone(14400);  // 1.8 s at 8000 Hz
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(1000 + i % 3000);
    WriteWav(P("long.wav"), 8000, tone);
    const std::string args = "--fps 25 --audio " + P("long.wav") + " -o " + P("l.mvr") + " " + P("p%d.png");
    std::string err;
    ASSERT_EQ(Run(args, &err), 0) << err;
    EXPECT_NE(err.find("warning: the sound (1.80 s) lasts longer than the pictures (0.48 s); the last picture is "
                       "held for 1.32 s"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("held for 1.32 s to the end of the sound"), std::string::npos) << err;
    refdec::Decoded held = ReadBack(P("l.mvr"));
    // At 25 fps a frame lasts 0.04 s, so 1.80 s of sound needs 45 frames: the 12 pictures and 33
    // more that hold the last one. Frame 44 is the end of that hold and frame 11 the last real
    // picture.
    EXPECT_EQ(held.header.frameCount, 45u);
    EXPECT_EQ(held.pictures[44], held.pictures[11]);
    ASSERT_GE(held.sound[0].size(), 2 * tone.size());
    EXPECT_EQ(0, std::memcmp(held.sound[0].data(), tone.data(), 2 * tone.size()));

    ASSERT_EQ(Run("--shortest " + args, &err), 0) << err;
    EXPECT_NE(err.find("its last 1.32 s are cut (--shortest)"), std::string::npos) << err;
    refdec::Decoded cut = ReadBack(P("l.mvr"));
    EXPECT_EQ(cut.header.frameCount, 12u);
    // 12 frames at 25 fps last 0.48 s, which is 3840 samples at 8000 Hz, two bytes each. What
    // follows them must be silence. Each source sample is at least 1000, so its high byte is never
    // zero and a sample kept past the cut would show up below.
    ASSERT_GE(cut.sound[0].size(), 2u * 3840);
    EXPECT_EQ(0, std::memcmp(cut.sound[0].data(), tone.data(), 2 * 3840));
    for (size_t i = 2 * 3840; i < cut.sound[0].size(); ++i) ASSERT_EQ(cut.sound[0][i], 0) << i;
}

TEST_F(Cli, RatesTheDecoderWillNotPlayAreRefused) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(8);
    WritePng(P("a.png"), 8, 8, IndexedPicture(8, 8, 0), true, pal);
    const std::vector<int16_t> tone(800, 1000);
    struct Case {
        const char* name;
        uint32_t sourceRate;
        const char* trackFormat;  // empty: none given
        const char* message;      // after "movra-encode: "
    };
    const std::string wav = P("s.wav");
    for (const Case& c : {Case{"source at 1 Hz", 1, "", ": sample rate 1 Hz: no player plays it"},
                          Case{"source at 384 kHz", 384000, "", ": sample rate 384000 Hz: no player plays it"},
                          Case{"format at 999 Hz", 8000, "999", "--track-format: sample rate 999 Hz: no player plays it"},
                          Case{"format at 16777215 Hz", 8000, "16,mono,16777215",
                               "--track-format: sample rate 16777215 Hz: no player plays it"}}) {
        SCOPED_TRACE(c.name);
        WriteWav(wav, c.sourceRate, tone);
        const std::string format = *c.trackFormat ? std::string("--track-format ") + c.trackFormat + " " : "";
        std::string err;
        EXPECT_EQ(Run(format + "--audio " + wav + " -o " + P("out.mvr") + " " + P("a.png"), &err), 1);
        // A bad rate in a sound file is reported with the file's path in front, while a bad rate
        // in the option carries the option's name already. An empty trackFormat tells the two
        // apart, both here and where the command is put together.
        const std::string said = *c.trackFormat ? c.message : wav + c.message;
        EXPECT_EQ(err.rfind("movra-encode: " + said + " (only 1000 to 192000 Hz)", 0), 0u) << err;
        // Without --quiet, a run that got as far as encoding could print more than this. One line
        // break means that the error is all there is.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(Leftovers("out.mvr"), 0u);
    }
    // The limits themselves are played, so they are taken.
    for (uint32_t rate : {1000u, 192000u}) {
        WriteWav(wav, rate, tone);
        std::string err;
        EXPECT_EQ(Run("--quiet --audio " + wav + " -o " + P("out.mvr") + " " + P("a.png"), &err), 0) << rate << err;
        EXPECT_EQ(ReadBack(P("out.mvr")).header.audioFormat[0] & 0xFFFFFFu, rate);
    }
}

TEST_F(Cli, PaletteRoundingIsReportedOnceARun) {
    std::vector<uint8_t> pal(16 * 3, 0);
    for (int f = 0; f < 3; ++f) {
        pal[0] = static_cast<uint8_t>(3 + f);  // a new palette each picture, none of 6-bit steps
        WritePng(P(Numbered("w", f)), 8, 8, IndexedPicture(8, 8, f), true, pal);
    }
    std::string err;
    ASSERT_EQ(Run("-o " + P("w.mvr") + " " + P("w%d.png"), &err), 0) << err;
    const size_t first = err.find("not a 6-bit step");
    EXPECT_NE(first, std::string::npos) << err;
    // The search starts 16 characters on, the length of the text found first, because that text
    // itself contains "6-bit step". The first and last pictures hold 3 and 5, neither of which is
    // a 6-bit step, so a warning for each picture would appear more than once.
    EXPECT_EQ(err.find("6-bit step", first + 16), std::string::npos) << err;
}

#ifdef MOVRA_PLAYER_EXE
// Frame numbers and times of a player run on the headless virtual clock.
std::vector<std::pair<uint64_t, int>> RecordedFrames(const std::string& screenTxt) {
    // Takes the first two fields of each line, a time in milliseconds and a frame number, and
    // ignores the rest. Lines that do not start with two numbers are passed over, and the order of
    // the file is kept.
    std::vector<std::pair<uint64_t, int>> shown;
    std::istringstream in(enctest::ReadText(screenTxt));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        uint64_t time = 0;
        int frame = -1;
        if (fields >> time >> frame) shown.emplace_back(time, frame);
    }
    return shown;
}

TEST_F(Cli, AClipLoopsWithoutAPauseAtItsEnd) {
    // 2 s of pictures at 15 fps with the encoder's defaults. Each loop must
    // step from the last frame to frame 0 in one frame period, whatever the
    // clip's sound: as long as the pictures, longer (the last picture is
    // held or the sound is cut), or with a ring frame.
    std::vector<uint8_t> pal = enctest::RepresentablePalette(8);
    for (int f = 0; f < 30; ++f) WritePng(P(Numbered("p", f)), 8, 8, IndexedPicture(8, 8, f), true, pal);
    std::vector<int16_t> tone(16000), longer(20000);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<int16_t>(1000 + i % 3000);
    std::copy_n(longer.begin(), tone.size(), tone.begin());
    WriteWav(P("equal.wav"), 8000, tone);
    WriteWav(P("longer.wav"), 8000, longer);
    struct Case {
        const char* name;
        const char* options;
        int frames;
    };
    // The expected frame counts follow from the sound. 16000 samples at 8000 Hz last 2 s, as long
    // as 30 frames at 15 fps. 20000 last 2.5 s, or 37.5 frames, so the held clip is rounded up to
    // 38; with --shortest it stays at 30. Each options string must hold exactly one '$', since
    // only the first is replaced.
    for (const Case& c : {Case{"equal", "--audio $/equal.wav", 30}, Case{"ring", "--ring-frame --audio $/equal.wav", 30},
                          Case{"held", "--audio $/longer.wav", 38}, Case{"cut", "--shortest --audio $/longer.wav", 30}}) {
        SCOPED_TRACE(c.name);
        std::string args = c.options;
        args.replace(args.find('$'), 1, dir.string());
        std::string err;
        ASSERT_EQ(Run("--quiet " + args + " -o " + P("clip.mvr") + " " + P("p%d.png"), &err), 0) << err;
        // The cases share one recording folder. Removing it keeps a case from reading the frames
        // of the one before if the player writes nothing.
        fs::remove_all(P("rec"));
        const std::string play = "MOVRA_PLATFORM=headless MOVRA_HEADLESS_CLOCK=virtual MOVRA_HEADLESS_RECORD=" + P("rec") +
                                 " " + MOVRA_PLAYER_EXE + " /L2 " + P("clip.mvr") + " 2>" + P("play.txt");
        ASSERT_EQ(std::system(play.c_str()), 0) << enctest::ReadText(P("play.txt"));
        const auto shown = RecordedFrames(P("rec/screen.txt"));
        ASSERT_FALSE(shown.empty());
        ASSERT_EQ(shown[0].second, 0);
        // The second pass begins at frame 0 again, or at the ring frame
        // (numbered after the last), which shows frame 0's picture.
        size_t second = 1;
        // Within a pass the frame numbers do not fall, and a number recorded twice is allowed. The
        // pass ends where the number drops back to 0, or where it equals c.frames, which is the
        // number of the ring frame.
        while (second < shown.size() && shown[second].second >= shown[second - 1].second &&
               shown[second].second != c.frames)
            ++second;
        ASSERT_LT(second, shown.size()) << "no second pass";
        // A pass lasts its frames' periods (66.66 ms each); the pause this
        // guards against was a second.
        const double pass = static_cast<double>(shown[second].first - shown[0].first);
        // 30 frames should take about 2000 ms and the held 38 about 2533 ms. The margin of 40 ms
        // is less than one frame period, so a pass that is a whole frame too long or too short
        // fails as well.
        EXPECT_NEAR(pass, c.frames * 66.66, 40.0);
    }
}
#endif

TEST_F(Cli, AnOutputThatIsAnInputIsRefused) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(9);
    WritePng(P("a.png"), 8, 8, IndexedPicture(8, 8, 0), true, pal);
    WritePng(P("b.png"), 8, 8, IndexedPicture(8, 8, 1), true, pal);
    // A hard link is a second name for the same file, so comparing paths as text would not find
    // the clash. The message still has to name the input as it was given, b.png, and not the link.
    fs::create_hard_link(P("b.png"), P("other_name.mvr"));
    const std::vector<uint8_t> before = enctest::ReadFile(P("b.png"));
    for (const char* out : {"b.png", "other_name.mvr"}) {
        std::string err;
        EXPECT_EQ(Run("--quiet -o " + P(out) + " " + P("a.png") + " " + P("b.png"), &err), 1) << out;
        EXPECT_NE(err.find("is the input " + P("b.png")), std::string::npos) << err;
        // The bytes are read again after the refusal because opening the output for writing would
        // already have emptied the input.
        EXPECT_EQ(enctest::ReadFile(P("b.png")), before) << out;
    }
}

// An 8 x 8 RGBA picture with one transparent pixel a row.
void WriteRgbaPng(const std::string& path) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, fp);
    png_set_IHDR(png, info, 8, 8, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row of 8 pixels, four bytes each. Byte 3 is the alpha of the first pixel and is set to
    // 0; the other seven pixels keep 200 in all four bytes. The same row is written eight times.
    std::vector<uint8_t> row(32, 200);
    row[3] = 0;
    for (int y = 0; y < 8; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

TEST_F(Cli, TransparencyIsReportedOnce) {
    for (int f = 0; f < 3; ++f) WriteRgbaPng(P(Numbered("a", f)));
    std::string err;
    ASSERT_EQ(Run("-o " + P("a.mvr") + " " + P("a%d.png"), &err), 0) << err;
    const size_t first = err.find("transparent pixels are shown over black");
    EXPECT_NE(first, std::string::npos) << err;
    // Each of the three pictures has transparent pixels, so a warning for each file would be found
    // again after the first match.
    EXPECT_EQ(err.find("transparent pixels", first + 1), std::string::npos) << err;
}

TEST_F(Cli, SoundFileMessagesSayWhatIsWrongInPlainWords) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(5);
    WritePng(P("a.png"), 16, 16, IndexedPicture(16, 16, 0), true, pal);
    std::ofstream(P("junk.wav")) << "not a sound";
    std::string err;
    EXPECT_EQ(Run("--quiet --audio " + P("none.wav") + " -o " + P("out.mvr") + " " + P("a.png"), &err), 1);
    EXPECT_EQ(err, "movra-encode: cannot open " + P("none.wav") + ": No such file or directory\n");
    EXPECT_EQ(Run("--quiet --audio " + P("junk.wav") + " -o " + P("out.mvr") + " " + P("a.png"), &err), 1);
    EXPECT_EQ(err.find("System error"), std::string::npos) << err;
    // The text is compared up to the opening bracket only. The reason inside it is left open,
    // except that the words "System error" must not appear.
    EXPECT_EQ(err.rfind("movra-encode: " + P("junk.wav") + ": not a sound file that can be read (", 0), 0u) << err;
}

TEST_F(Cli, ProgressOnATerminalCountsRealFrames) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no /usr/bin/script to give the encoder a terminal";
    std::vector<uint8_t> pal = enctest::RepresentablePalette(4);
    for (int f = 0; f < 5; ++f) WritePng(P(Numbered("q", f)), 16, 16, IndexedPicture(16, 16, f), true, pal);
    const std::string inner = std::string(MOVRA_ENCODE_TOOL) + " -o " + P("q.mvr") + " " + P("q%d.png");
    // The encoder's output is a file in the other tests; script runs it on a pseudo-terminal so
    // that it draws its progress bars. With -e the exit status is the encoder's own. The inner
    // command stands in single quotes, so its paths must not contain any.
    const std::string cmd = "/usr/bin/script -qec '" + inner + "' /dev/null > " + P("tty.txt") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string tty = enctest::ReadText(P("tty.txt"));
    EXPECT_NE(tty.find("encoding [##############################] 5/5 frames"), std::string::npos) << tty;
    EXPECT_NE(tty.find("writing [##############################] 5/5 records"), std::string::npos) << tty;
    // The total shown must be the 5 real frames throughout, with no larger count of internal
    // steps. The rate in the last line does not disturb this search, since a space and not a slash
    // stands before its 15.
    EXPECT_EQ(tty.find("/15"), std::string::npos) << tty;
    EXPECT_NE(tty.find("5 frames 16x16, 0.33 s at 15 fps"), std::string::npos) << tty;
}

TEST_F(Cli, MissingOutputFolderIsNamed) {
    std::vector<uint8_t> pal = enctest::RepresentablePalette(5);
    WritePng(P("a.png"), 16, 16, IndexedPicture(16, 16, 0), true, pal);
    std::string err;
    EXPECT_EQ(Run("--quiet -o " + P("nodir/sub/out.mvr") + " " + P("a.png"), &err), 1);
    // The whole message is compared, so nothing may be printed before or after it. The folder
    // named is the output's immediate parent, although the one above it is missing too.
    EXPECT_EQ(err, "movra-encode: cannot create " + P("nodir/sub/out.mvr") + ": the folder " + P("nodir/sub") +
                       " does not exist\n");
}

// Pictures that declare more than they hold: the encoder checks the
// decoder's limits before taking memory for a declared size, and keeps
// memory bounded by what it encodes.
void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

// A GIF whose screen is width x height, holding `frames` 1 x 1 pictures,
// each shown 0.1 s, or with longDelay the first 0.02 s and the others
// longDelay hundredths.
std::string TinyGif(uint16_t width, uint16_t height, int frames, uint16_t longDelay = 0) {
    std::string s = "GIF89a";
    Put16(s, width);
    Put16(s, height);
    s += '\x80';                     // global table of two colours
    // The length is passed wherever a literal holds zero bytes; appended as a plain C string, it
    // would end at the first of them and the file would come out short.
    s += std::string("\0\0", 2);    // background, aspect
    s += std::string("\0\0\0\xff\xff\xff", 6);
    for (int f = 0; f < frames; ++f) {
        s += "\x21\xf9\x04";         // control block: flags, delay, transparency
        s += '\0';
        Put16(s, longDelay == 0 ? 10 : f == 0 ? 2 : longDelay);
        s += std::string("\x00\x00", 2);
        s += '\x2c';                 // image at (f, f), 1 x 1
        // The pictures run down the diagonal, one new pixel a frame, so frames must not exceed the
        // smaller side of the screen. A file of n frames takes 20 + 23 * n bytes: 43 for one and
        // 480 for twenty, whatever screen size it declares.
        Put16(s, static_cast<uint16_t>(f));
        Put16(s, static_cast<uint16_t>(f));
        Put16(s, 1);
        Put16(s, 1);
        s += '\0';
        s += std::string("\x02\x02\x4c\x01\x00", 5);  // code size 2: clear, colour 1, end
    }
    s += '\x3b';
    return s;
}

void PutChunk(std::string& s, const char* type, const std::string& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    // PNG stores numbers with the high byte first. The length counts the data alone, while the
    // checksum below also covers the four letters of the type, which is why body is put together
    // first.
    for (int k = 3; k >= 0; --k) s += static_cast<char>(n >> (8 * k));
    std::string body = std::string(type, 4) + data;
    s += body;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int k = 3; k >= 0; --k) s += static_cast<char>(crc >> (8 * k));
}

// A PNG header for an RGB picture of width x height with almost no data.
std::string HugePng(uint32_t width, uint32_t height) {
    std::string s = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    for (uint32_t v : {width, height})
        for (int k = 3; k >= 0; --k) ihdr += static_cast<char>(v >> (8 * k));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    PutChunk(s, "IHDR", ihdr);
    // The checksums are correct even though there is no picture behind the header. A reader
    // therefore cannot turn the file away as damaged by its chunks, and the declared size is left
    // as the thing to object to.
    PutChunk(s, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    PutChunk(s, "IEND", "");
    return s;
}

// Largest resident size of any child process so far, in MB.
double ChildPeakMb() {
    // Linux gives this figure in kilobytes. It is the peak of the largest child waited for since
    // the test program started and never goes down, so programs run by earlier tests in the same
    // process count towards it as well.
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

TEST_F(Cli, DeclaredSizesAreCheckedBeforeAllocating) {
    std::ofstream(P("screen.gif"), std::ios::binary) << TinyGif(65535, 65535, 1);
    std::ofstream(P("huge.png"), std::ios::binary) << HugePng(100000, 100000);
    const uint16_t side = kSanitized ? 1024 : 4096;
    std::ofstream(P("big.gif"), std::ios::binary) << TinyGif(side, side, 20);
    // These limits keep the inputs honest: a few dozen or a few hundred bytes that declare far
    // more. A picture of 100000 x 100000 RGB pixels would take 30 GB, and a screen of 65535 x
    // 65535 over 4 GB at one byte a pixel.
    EXPECT_LE(fs::file_size(P("screen.gif")), 64u);
    EXPECT_LE(fs::file_size(P("huge.png")), 70u);
    EXPECT_LE(fs::file_size(P("big.gif")), 512u);
    for (const char* name : {"screen.gif", "huge.png"}) {
        std::string err;
        EXPECT_EQ(Run("--quiet -o " + P("out.mvr") + " " + P(name), &err), 1) << name;
        EXPECT_NE(err.find("16384 pixels a side"), std::string::npos) << err;
    }
    // Long delays on a fine step: the step grows instead of the frame count.
    std::ofstream(P("slow.gif"), std::ios::binary) << TinyGif(64, 64, 10, 65535);
    std::string slow;
    ASSERT_EQ(Run("-o " + P("slow.mvr") + " " + P("slow.gif"), &slow), 0) << slow;
    // The delays are 2 and nine times 65535 hundredths, which share no step above 10 ms: 2 + 9 *
    // 65535 = 589817 frames. With steps of 600 ms each long delay becomes 1092 frames and the
    // short one is kept as 1, so 9 * 1092 + 1 = 9829.
    EXPECT_NE(slow.find("frame delays rounded to 600 ms, which needs 9829 frames instead of 589817"), std::string::npos)
        << slow;
    EXPECT_LE(ReadBack(P("slow.mvr")).header.frameCount, 10000u);
    // Within the limits: encoded, with the canvas and one picture in memory.
    std::string err;
    ASSERT_EQ(Run("--quiet -o " + P("big.mvr") + " " + P("big.gif"), &err), 0) << err;
    refdec::Decoded d = ReadBack(P("big.mvr"));
    EXPECT_EQ(d.header.frameCount, 20u);
    // Frame 19 draws its pixel at (19, 19). The diagonal ends there, so (100, 100) is outside
    // anything the 20 frames drew and shows the canvas as it began.
    EXPECT_EQ(d.palettes[19][3 * d.pictures[19][19 * side + 19]], 255);  // the frame's white pixel
    EXPECT_EQ(d.palettes[19][3 * d.pictures[19][100 * side + 100]], 0);  // never drawn: black
    if (!kSanitized) {
        // Twenty canvases of 4096 x 4096 at one byte a pixel would take 320 MB, so an encoder that
        // kept each picture until the end could not stay under this limit. Sanitizers add memory
        // of their own, so the limit is not applied to their builds.
        EXPECT_LT(ChildPeakMb(), 160.0);
        std::printf("largest movra-encode resident size: %.0f MB\n", ChildPeakMb());
    }
}

}  // namespace
#endif

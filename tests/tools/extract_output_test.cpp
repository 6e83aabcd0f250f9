// movra-extract's outputs as other programs read them: the frames file on
// standard output, indexed PNG files, WAV files and the benchmark lines.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using movra::testing_tools::RunTool;
using movra::testing_tools::TempDir;
using movra::testing_tools::Slurp;

// The reference files sit beside the clips under the same base name: .frames for pictures and
// .trackN.pcm for sound.
const std::string kDir = std::string(MOVRA_TEST_DATA) + "/conformance/";

// Since \"-\" sends the data to stdout, any progress text printed there would corrupt it and fail
// the comparison. The looped ring clip has its own reference, because a second pass also includes
// the ring frame.
TEST(ExtractOutput, FramesAndSoundOnStandardOutput) {
    struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--frames", "-", kDir + "tiny_8x8.mvr"}, kDir + "tiny_8x8.frames"},
        {{"--loops", "2", "--frames", "-", kDir + "ring_raw8.mvr"}, kDir + "ring_raw8.loop2.frames"},
        {{"--pcm", "0", "-", kDir + "doubled_96x64.mvr"}, kDir + "doubled_96x64.track0.pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto run = RunTool(MOVRA_EXTRACT_EXE, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Compares inside EXPECT_TRUE so that a failure prints the size and not the whole binary
        // output.
        EXPECT_TRUE(run.out == Slurp(c.expected)) << "output of " << run.out.size() << " bytes differs";
    }
}

// Pixels are palette indices, one byte each, in rows from the top with no padding between them.
// That matches the picture part of a .frames entry.
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    std::vector<uint8_t> palette;  // R G B per entry
    std::vector<uint8_t> pixels;
};

bool ReadPng(const std::string& path, PngImage& image) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a damaged file ends in false with the reader
    // and the file released. Everything that can fail in libpng after creation must come below
    // this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The identity transform keeps the indices as stored. Expanding them to RGB would hide whether
    // the tool wrote an indexed image.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    // An image without a palette leaves the vector empty, and the test's palette comparison then
    // fails.
    if (png_get_PLTE(png, info, &colours, &count) != 0) {
        for (int i = 0; i < count; ++i) {
            image.palette.push_back(colours[i].red);
            image.palette.push_back(colours[i].green);
            image.palette.push_back(colours[i].blue);
        }
    }
    png_bytepp rows = png_get_rows(png, info);
    // The rows belong to libpng and are freed by the destroy call below, so they are copied first.
    // Taking width bytes per row fits 8-bit indexed images, the kind the test expects.
    for (uint32_t y = 0; y < image.height; ++y) image.pixels.insert(image.pixels.end(), rows[y], rows[y] + image.width);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

TEST(ExtractOutput, PngFilesHoldTheFramesPaletteAndPicture) {
    struct {
        const char* name;
        uint32_t width, height, frames;
    } cases[] = {{"tiny_8x8", 8, 8, 3}, {"doubled_96x64", 96, 128, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.path + "/made/here";  // created on demand
        const auto run = RunTool(MOVRA_EXTRACT_EXE, {"--png", out, kDir + c.name + ".mvr"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string frames = Slurp(kDir + c.name + ".frames");
        // Each entry in the reference is a 768-byte palette followed by one byte per pixel. For
        // the 8 x 8 clip that is 832 bytes, so frame 2 starts at 1664. Widening the width first
        // makes the product a size_t.
        const size_t entry = 768 + size_t{c.width} * c.height;
        size_t files = 0;
        // Counting the files catches extra ones, which the loop over expected names would not
        // notice.
        for (const auto& e : std::filesystem::directory_iterator(out)) files += e.is_regular_file();
        EXPECT_EQ(files, c.frames);
        for (uint32_t i = 0; i < c.frames; ++i) {
            char name[32];
            // Numbering starts at 0 and is padded to five digits, as in /frame_00002.png.
            std::snprintf(name, sizeof name, "/frame_%05u.png", i);
            PngImage image;
            ASSERT_TRUE(ReadPng(out + name, image)) << name;
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            EXPECT_EQ(image.bitDepth, 8);
            EXPECT_EQ(image.colourType, PNG_COLOR_TYPE_PALETTE);
            const std::string want = frames.substr(i * entry, entry);
            // The reference part is 768 bytes long, so the PNG must store all 256 entries; a
            // palette shortened to the colours in use would fail.
            EXPECT_TRUE(std::string(image.palette.begin(), image.palette.end()) == want.substr(0, 768)) << name;
            EXPECT_TRUE(std::string(image.pixels.begin(), image.pixels.end()) == want.substr(768)) << name;
        }
    }
}

// The three clips cover 16-bit stereo and 8-bit mono at different rates. 8-bit WAV samples are
// unsigned, hence the U8 subtype.
TEST(ExtractOutput, WavFilesCarryEachTracksFormatAndSound) {
    struct {
        const char* name;
        int rate, channels, subtype;
    } cases[] = {
        {"anim_160x120", 22050, 2, SF_FORMAT_PCM_16},
        {"ring_raw8", 11025, 1, SF_FORMAT_PCM_U8},
        {"doubled_96x64", 8000, 1, SF_FORMAT_PCM_U8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto run = RunTool(MOVRA_EXTRACT_EXE, {"--wav", dir.path, kDir + c.name + ".mvr"});
        ASSERT_EQ(run.status, 0) << run.err;
        SF_INFO info{};
        SNDFILE* file = sf_open((dir.path + "/track0.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.samplerate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
        const std::string want = Slurp(kDir + c.name + ".track0.pcm");
        // The 16 spare bytes make surplus sound visible as a larger read count. They are also a
        // multiple of the 4-byte stereo frame, because sf_read_raw accepts only whole frames.
        std::vector<char> got(want.size() + 16);
        // Reads the stored bytes without converting samples, so they can be compared directly with
        // the .pcm reference.
        const sf_count_t read = sf_read_raw(file, got.data(), static_cast<sf_count_t>(got.size()));
        sf_close(file);
        ASSERT_EQ(read, static_cast<sf_count_t>(want.size()));
        EXPECT_TRUE(std::string(got.data(), want.size()) == want);
        // These clips have a single track, and an absent one must not leave an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/track1.wav"));
    }
}

// A missing track is no error when all tracks are requested: the status is 0, with a note on
// stderr. The folder must not be created either. Asking for one absent track with --pcm is an
// error in the command-line tests.
TEST(ExtractOutput, WavOfAFileWithoutSoundWritesNothing) {
    TempDir dir;
    const auto run = RunTool(MOVRA_EXTRACT_EXE, {"--wav", dir.path + "/none", kDir + "tiny_8x8.mvr"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "movra-extract: " + kDir + "tiny_8x8.mvr: no audio track present; no WAV file written\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/none"));
}

TEST(ExtractOutput, BenchPrintsItsFourFigures) {
    // Tries the duration both as a separate argument and after an equals sign. A duration of 0
    // must still measure something, since each figure has to be above 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bench", "0.05", kDir + "tiny_8x8.mvr"},
          std::vector<std::string>{"--bench=0", kDir + "doubled_96x64.mvr"}}) {
        const auto run = RunTool(MOVRA_EXTRACT_EXE, args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(run.out);
        for (const char* figure : {"frames_per_second", "ns_per_pixel", "memcpy_ns_per_pixel", "ratio_to_memcpy"}) {
            std::string name;
            // If a line is missing, value stays -1 or becomes 0 after a failed parse, and both
            // fail the check below.
            double value = -1;
            lines >> name >> value;
            EXPECT_EQ(name, figure);
            EXPECT_GT(value, 0) << figure;
        }
        std::string rest;
        // Extraction must fail here, which proves that nothing follows the four name and value
        // pairs.
        EXPECT_FALSE(lines >> rest) << "extra output: " << rest;
    }
}

}  // namespace

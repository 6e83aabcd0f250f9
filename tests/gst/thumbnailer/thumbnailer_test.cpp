// The thumbnailer as a file manager runs it: the Exec line of the
// .thumbnailer file with its field codes filled in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <png.h>

#include "common/gst_env.h"

namespace movra::gsttest {
namespace {

// Reads the file as plain key=value lines. Lines without an equals sign, such as a group header,
// are skipped; the split is at the first one, so a value may hold more, and a repeated key keeps
// its last value.
std::map<std::string, std::string> ThumbnailerEntry() {
    std::map<std::string, std::string> keys;
    std::ifstream in(MOVRA_THUMBNAILER_FILE);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

std::string FileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    // Bytes are taken as unsigned: isalnum is undefined for negative values and the table needs an
    // index from 0 to 15. A byte outside the kept set becomes a percent sign and two digits, so a
    // space turns into %20, # into %23 and a UTF-8 é, two bytes long, into %C3%A9.
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// The Exec line split into arguments and its field codes replaced, as the
// desktop entry rules have it (no shell is involved).
RunResult RunExec(uint32_t size, const std::string& uri, const std::string& output) {
    std::istringstream words(ThumbnailerEntry()["Exec"]);
    std::string word, command;
    while (words >> word) {
        // A code is replaced only where it is a whole word, and after the split, so a path with a
        // space in it stays one argument; Quote then keeps it whole in the command line.
        if (word == "%s") word = std::to_string(size);
        else if (word == "%u") word = uri;
        else if (word == "%o") word = output;
        command += Quote(word) + " ";
    }
    return RunCommand(command);
}

struct Png {
    uint32_t width = 0, height = 0;
    std::map<std::string, std::string> text;
    std::vector<uint8_t> rgb;
};

bool ReadPng(const std::string& path, Png& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // libpng reports an error by jumping back here with a nonzero value; the block is then
    // skipped, ok stays false and the cleanup below still runs.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        png_textp text = nullptr;
        const int n = png_get_text(png, info, &text, nullptr);
        // The strings belong to info, which is destroyed below, so they are copied. Only text
        // stored before the image data has been read at this point.
        for (int i = 0; i < n; ++i) out.text[text[i].key] = text[i].text;
        // Other pixel formats still count as a success but leave rgb empty, so a caller that wants
        // pixels has to check it.
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
            out.rgb.resize(size_t{out.width} * out.height * 3);
            for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, &out.rgb[size_t{y} * out.width * 3], nullptr);
        }
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

TEST(ThumbnailerEntry, NamesTheProgramAndTheType) {
    auto keys = ThumbnailerEntry();
    EXPECT_EQ(keys["TryExec"], "movra-thumbnailer");
    EXPECT_EQ(keys["Exec"], "movra-thumbnailer -s %s %u %o");
    EXPECT_EQ(keys["MimeType"], "video/x-movra;");
}

TEST(Thumbnailer, DrawsEveryConformanceFileAtTheAskedSize) {
    InitGStreamer();
    std::vector<std::string> inputs;
    for (const std::string& name : ConformanceNames()) inputs.push_back(ConformancePath(name));
    // A name a URI has to escape.
    const std::string odd = TempDir() + "/a clip #1 (é).mvr";
    std::filesystem::copy_file(ConformancePath("anim_160x120"), odd, std::filesystem::copy_options::overwrite_existing);
    inputs.push_back(odd);
    for (const std::string& input : inputs) {
        // The copy with the odd name holds the anim_160x120 clip, so its expectations are loaded
        // under that name; the space in the stem tells it apart.
        const Expected e = LoadExpected(std::filesystem::path(input).stem().string().find(' ') != std::string::npos
                                            ? "anim_160x120"
                                            : std::filesystem::path(input).stem().string());
        for (uint32_t size : {32u, 128u, 256u}) {
            SCOPED_TRACE(input + " at " + std::to_string(size));
            const std::string out = TempDir() + "/thumb.png";
            const std::string uri = FileUri(input);
            const RunResult r = RunExec(size, uri, out);
            ASSERT_EQ(r.status, 0) << r.output;
            Png png;
            ASSERT_TRUE(ReadPng(out, png));
            const uint32_t w = e.header.width, h = e.shownHeight, longSide = std::max(w, h);
            // A picture that fits is not enlarged. Otherwise the long side becomes size and the
            // other is rounded by adding half the divisor: 160 by 120 at 128 gives (120 * 128 +
            // 80) / 160 = 96. A very thin picture still gets one pixel: 1000 by 4 at 32 gives 628
            // / 1000 = 0, raised to 1.
            const uint32_t expectW = longSide <= size ? w : std::max(1u, (w * size + longSide / 2) / longSide);
            const uint32_t expectH = longSide <= size ? h : std::max(1u, (h * size + longSide / 2) / longSide);
            EXPECT_EQ(png.width, expectW);
            EXPECT_EQ(png.height, expectH);
            EXPECT_EQ(png.text["Thumb::URI"], uri);
            EXPECT_EQ(png.text["Thumb::Size"], std::to_string(std::filesystem::file_size(input)));
            EXPECT_FALSE(png.text["Thumb::MTime"].empty());
            EXPECT_EQ(png.text["Thumb::Mimetype"], "video/x-movra");
            // Every round writes to the same path, so a file left over could pass for the next
            // result.
            std::filesystem::remove(out);
        }
    }
}

// A file cut before the frame a tenth of the way in (here in record 1)
// still has a thumbnail:
// the last frame that could be read.
TEST(Thumbnailer, DrawsAFileCutShortFromItsLastReadableFrame) {
    InitGStreamer();
    const std::vector<uint8_t> ring = ReadFile(ConformancePath("ring_raw8"));
    const std::string cut = TempDir() + "/ring_cut.mvr";
    WriteFile(cut, std::vector<uint8_t>(ring.begin(), ring.begin() + 12000));
    const std::string out = TempDir() + "/ring_cut.png";
    const RunResult r = RunExec(256, FileUri(cut), out);
    ASSERT_EQ(r.status, 0) << r.output;
    Png png;
    ASSERT_TRUE(ReadPng(out, png));
    const Expected e = LoadExpected("ring_raw8");
    EXPECT_EQ(png.width, e.header.width);
    EXPECT_EQ(png.height, e.shownHeight);
}

TEST(Thumbnailer, FailsCleanlyOnBadInput) {
    InitGStreamer();
    // Only output goes into this directory; the inputs made here are written beside it, so it has
    // to be empty after each run.
    const std::string dir = TempDir() + "/bad";
    std::filesystem::create_directories(dir);
    std::vector<std::string> inputs;
    for (const char* n : {"header_only", "tiny_frame_count_huge", "tiny_frame_count_zero", "tiny_tree_block_past_end",
                          "tiny_width_zero", "anim_cut_mid_record"})
        inputs.push_back(FileUri(std::string(MOVRA_TEST_DATA) + "/fuzz/" + n + ".mvr"));
    const std::vector<uint8_t> anim = ReadFile(ConformancePath("anim_160x120"));
    // Cut in the header, the tables and the tree block (a file cut after
    // the chosen frame still has its thumbnail).
    for (size_t cut : {size_t{0}, size_t{3}, size_t{60}, size_t{130}}) {
        const std::string path = TempDir() + "/cut_" + std::to_string(cut) + ".mvr";
        WriteFile(path, std::vector<uint8_t>(anim.begin(), anim.begin() + long(cut)));
        inputs.push_back(FileUri(path));
    }
    // A picture larger than thumbnails are made from (8192 x 8192).
    std::vector<uint8_t> huge = ReadFile(ConformancePath("tiny_8x8"));
    // The two fields are stored low byte first: 0x00 then 0x20 makes 0x2000, which is 8192.
    for (int field : {4, 8}) {
        huge[size_t(field)] = 0;
        huge[size_t(field) + 1] = 0x20;
    }
    WriteFile(TempDir() + "/huge.mvr", huge);
    inputs.push_back(FileUri(TempDir() + "/huge.mvr"));
    // A file that does not exist, a directory, a URI that is not file: and an escape that is not
    // hexadecimal must all fail the same way.
    inputs.push_back(FileUri(TempDir() + "/missing.mvr"));
    inputs.push_back(FileUri(TempDir()));
    inputs.push_back("http://example.invalid/clip.mvr");
    inputs.push_back("file:///bad%zzescape.mvr");
    for (const std::string& uri : inputs) {
        SCOPED_TRACE(uri);
        const std::string out = dir + "/thumb.png";
        const RunResult r = RunExec(128, uri, out);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("movra-thumbnailer: "), std::string::npos) << r.output;
        // One newline means exactly one line of output: the program's own message and nothing from
        // the libraries under it.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file was left behind";
    }
}

// rgb has to hold w * h * 3 bytes with no padding between rows, as each row is written from its
// offset. Errors inside libpng come back to setjmp as in ReadPng, and false is returned.
bool WriteRgbPng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[size_t{y} * w * 3]));
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// A clip that fades in from black: the frame a tenth of the way in is
// blank, so the thumbnail comes from further in.
TEST(Thumbnailer, PassesOverBlankFrames) {
    InitGStreamer();
    const std::string dir = TempDir() + "/fade";
    std::filesystem::create_directories(dir);
    const uint32_t w = 64, h = 48, frames = 20;
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> rgb(size_t{w} * h * 3, 8);
        // Frames 0 to 6 are an even dark grey of 8 and the rest a checkerboard of 8-pixel squares
        // at 230 and 8. A tenth of 20 frames is frame 2, well inside the blank part.
        if (f >= 7)
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    if (((x / 8) + (y / 8)) % 2 == 0) std::memset(&rgb[(size_t{y} * w + x) * 3], 230, 3);
        char name[64];
        // Names run from 00000.png to 00019.png to match the numbered pattern given to the
        // encoder.
        std::snprintf(name, sizeof name, "/%05u.png", f);
        ASSERT_TRUE(WriteRgbPng(dir + name, w, h, rgb));
    }
    const std::string clip = TempDir() + "/fade.mvr";
    const RunResult enc = RunCommand(Quote(MOVRA_ENCODE_EXE) + " -o " + Quote(clip) + " " + Quote(dir + "/%05d.png"));
    ASSERT_EQ(enc.status, 0) << enc.output;
    const std::string out = TempDir() + "/fade.png";
    const RunResult r = RunExec(64, FileUri(clip), out);
    ASSERT_EQ(r.status, 0) << r.output;
    Png png;
    ASSERT_TRUE(ReadPng(out, png));
    const std::vector<uint8_t>& pixels = png.rgb;
    ASSERT_FALSE(pixels.empty());
    const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    // A blank frame has a spread near 0 and a checkerboard one of about 222; 100 leaves room for
    // what encoding loses.
    EXPECT_GT(int(*hi) - int(*lo), 100) << "the thumbnail is of a blank frame";
}

}  // namespace
}  // namespace movra::gsttest

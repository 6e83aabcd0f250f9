// What every tool shares: --help with -h listed and lines under 80
// columns, --version, --opt=value, "--" ending the options, one wording for
// usage errors, and a refusal with status 1 for a file that does not open.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using movra::testing_tools::RunTool;
using movra::testing_tools::TempDir;
using movra::testing_tools::Slurp;

const std::string kInfo = MOVRA_INFO_EXE;
const std::string kExtract = MOVRA_EXTRACT_EXE;
const std::string kData = MOVRA_TEST_DATA;
const std::string kTiny = kData + "/conformance/tiny_8x8.mvr";
const std::string kAnim = kData + "/conformance/anim_160x120.mvr";

// The encoder and the demo join only when the build defines their paths, so tests that loop over
// this list also work in a build without them.
std::vector<std::string> Tools() {
    std::vector<std::string> tools = {kInfo, kExtract};
#ifdef MOVRA_ENCODE_EXE
    tools.push_back(MOVRA_ENCODE_EXE);
#endif
#ifdef MOVRA_DEMO_EXE
    tools.push_back(MOVRA_DEMO_EXE);
#endif
    return tools;
}

std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

TEST(ToolConventions, HelpAndVersion) {
    for (const std::string& tool : Tools()) {
        SCOPED_TRACE(tool);
        const auto help = RunTool(tool, {"-h"});
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // same idiom is used below.
        EXPECT_EQ(help.out.rfind("usage: " + Name(tool), 0), 0u) << help.out;
        EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        std::istringstream lines(help.out);
        // getline drops the newline, so the size is the line's width and 79 is the largest that
        // passes.
        for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
        const auto version = RunTool(tool, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, Name(tool) + " " + MOVRA_VERSION_TEXT + "\n");
    }
}

// The self-play and player programs are held to the version rule only; they stay out of Tools()
// and so out of the help and usage checks.
TEST(ToolConventions, EveryProgramGivesItsVersionInOneForm) {
    std::vector<std::string> programs = Tools();
#ifdef MOVRA_SELFPLAY_EXE
    programs.push_back(MOVRA_SELFPLAY_EXE);
#endif
#ifdef MOVRA_PLAYER_EXE
    programs.push_back(MOVRA_PLAYER_EXE);
#endif
    for (const std::string& program : programs) {
        const auto version = RunTool(program, {"--version"});
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.out, Name(program) + " " + MOVRA_VERSION_TEXT + "\n");
        EXPECT_EQ(version.err, "") << program;
    }
}

TEST(ToolConventions, UsageErrorsShareOneWording) {
    for (const std::string& tool : Tools()) {
        SCOPED_TRACE(tool);
        // The file argument is a good one, so the unknown option is the one thing left to complain
        // about.
        const auto run = RunTool(tool, {"--no-such-option", kTiny});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, Name(tool) + ": unknown option --no-such-option (try --help)\n");
        // Help wins over a value given to it: the usage, status 0, no error.
        const auto help = RunTool(tool, {"--help=yes"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: " + Name(tool), 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
    // A switch that takes no value must refuse one instead of ignoring it; --help=yes above is the
    // exception.
    const auto flag = RunTool(kInfo, {"--json=yes", kTiny});
    EXPECT_EQ(flag.status, 1);
    EXPECT_EQ(flag.err, "movra-info: --json takes no value (try --help)\n");
}

TEST(ToolConventions, OptionEqualsValueAndDoubleDash) {
    // The clip has 3 pictures, so two loops count 2 * 3 = 6. The value is joined with "=" here;
    // other tests pass it as a separate argument.
    const auto run = RunTool(kExtract, {"--loops=2", kTiny});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kTiny + ": 6 frames decoded\n");
    // A file whose name starts with a dash, after "--".
    TempDir dir;
    // The shell changes into the folder first because the bare name must begin with the dash; a
    // full path would begin with a slash and prove nothing about "--".
    fs::copy_file(kTiny, dir / "-clip.mvr");
    const auto dashed =
        RunTool("/bin/sh", {"-c", "cd '" + dir.path + "' && '" + kInfo + "' --json -- -clip.mvr >/dev/null"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
}

TEST(ToolConventions, AFileThatDoesNotOpenIsRefusedByEveryCommand) {
    // tiny_8x8 with its tree block overwritten: the tables still fit, but
    // the decoder turns the file away.
    TempDir dir;
    std::string bytes = Slurp(kTiny);
    // The tree block follows the 104-byte header, a 4-byte size and a 1-byte type for each of the
    // 3 records: 104 + 15 = 119.
    const size_t treeStart = 104 + 5 * 3;
    // Bytes 119 to 158 are overwritten at most; the second bound keeps the loop inside a shorter
    // file.
    for (size_t i = treeStart; i < treeStart + 40 && i < bytes.size(); ++i) bytes[i] = '\xff';
    const std::string bad = dir / "bad_trees.mvr";
    std::ofstream(bad, std::ios::binary) << bytes;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kInfo, bad}, std::vector<std::string>{kExtract, "--wav", dir / "wav", bad},
          std::vector<std::string>{kExtract, "--png", dir / "png", bad}, std::vector<std::string>{kExtract, bad}}) {
        // args[0] is the program and the rest are its arguments, so one loop covers both tools and
        // the WAV, PNG and plain decoding modes.
        const auto run = RunTool(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(run.status, 1) << args[1] << "\n" << run.err;
        EXPECT_NE(run.err.find(bad + ": "), std::string::npos) << run.err;
    }
}

TEST(ToolConventions, AZeroWidthPictureIsRefusedOrHandledWithoutFault) {
    // tiny_8x8 with width 0: refused at open, or decoded to empty pictures;
    // never a null pointer handed to the output (sanitizer builds see it).
    TempDir dir;
    std::string bytes = Slurp(kTiny);
    // The width is the 32-bit field right after the 4-byte magic, at bytes 4 to 7.
    std::fill_n(bytes.begin() + 4, 4, '\0');
    const std::string zero = dir / "zero_width.mvr";
    std::ofstream(zero, std::ios::binary) << bytes;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frames", dir / "out.frames", zero}, std::vector<std::string>{"--wav", dir / "w", zero},
          std::vector<std::string>{"--png", dir / "p", zero}}) {
        const auto run = RunTool(kExtract, args);
        // Both outcomes are allowed, but no other status. The text is searched too, since the
        // undefined behaviour sanitizer by default reports a "runtime error" and lets the program
        // go on.
        EXPECT_TRUE(run.status == 0 || run.status == 1) << args[0] << ": " << run.status;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
    }
}

TEST(ToolConventions, PngFolderMustBeEmptyUnlessForced) {
    TempDir dir;
    fs::create_directories(dir / "png");
    // Number 9 lies past the clip's last picture, 2, so writing the new pictures cannot replace
    // this file; it goes only if old frames are removed on purpose. The notes file must survive
    // that removal.
    std::ofstream(dir / "png/frame_00009.png") << "old";
    std::ofstream(dir / "png/notes.txt") << "mine";
    const auto refused = RunTool(kExtract, {"--png", dir / "png", kTiny});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "movra-extract: " + (dir / "png") +
                               " is not empty; give --force to write into it (its frame_NNNNN.png files are replaced)\n");
    const auto forced = RunTool(kExtract, {"--force", "--png", dir / "png", kTiny});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(fs::exists(dir / "png/frame_00002.png"));
    EXPECT_FALSE(fs::exists(dir / "png/frame_00009.png"));
    EXPECT_TRUE(fs::exists(dir / "png/notes.txt"));
}

TEST(ToolConventions, WavHoldsTheLeadUnlessTrimmed) {
    TempDir dir;
    // Gives the length in sample frames, one per channel pair in stereo, or -1 when the file does
    // not open, so a missing file fails the comparison. sf_open needs the info zeroed before
    // reading.
    auto frames = [](const std::string& wav) {
        SF_INFO info{};
        SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
        if (f != nullptr) sf_close(f);
        return f != nullptr ? info.frames : -1;
    };
    ASSERT_EQ(RunTool(kExtract, {"--wav", dir / "all", kAnim}).status, 0);
    ASSERT_EQ(RunTool(kExtract, {"--trim", "--wav", dir / "cut", kAnim}).status, 0);
    // 155808 bytes of 16-bit stereo in the file; 20 frames of 66.66 ms
    // play 1.3332 s of them.
    EXPECT_EQ(frames(dir / "all/track0.wav"), 155808 / 4);
    // 16-bit stereo takes 4 bytes a sample frame, so this expects 29397 of them, which over 1.3332
    // s is about 22050 a second. The untrimmed file has 38952.
    EXPECT_EQ(frames(dir / "cut/track0.wav"), 117588 / 4);
}

TEST(ToolConventions, InfoSaysHowLongTheVideoPlaysFirst) {
    const auto run = RunTool(kInfo, {kAnim});
    ASSERT_EQ(run.status, 0) << run.err;
    // The line after the first newline is taken without its own newline, so the text must match in
    // full.
    const size_t second = run.out.find('\n') + 1;
    EXPECT_EQ(run.out.substr(second, run.out.find('\n', second) - second),
              "plays for 1.33 seconds: 20 pictures of 160 x 120 at 15.00 frames per second, with 1 sound track");
}

TEST(ToolConventions, InfoShowsTheHeaderOfACutFileBeforeTheError) {
    // The cut falls inside a record, so the header can still be read: its lines are expected on
    // standard output, the error on standard error, and the status is still 1.
    const std::string cut = kData + "/fuzz/anim_cut_mid_record.mvr";
    const auto run = RunTool(kInfo, {cut});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("file: " + cut, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("size: 160 x 120, shown 160 x 120 (height mode none)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frames: 20, records N = 20 (no ring frame)\n"), std::string::npos) << run.out;
    // Only the start of the message is fixed; whatever detail follows "truncated" may change.
    EXPECT_EQ(run.err.rfind("movra-info: " + cut + ": truncated", 0), 0u) << run.err;
}

}  // namespace

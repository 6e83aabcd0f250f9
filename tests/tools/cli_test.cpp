// Command-line behaviour of movra-info and movra-extract: usage, and a
// one-line message naming the file with exit status 1 for every error.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using movra::testing_tools::RunTool;

// These strings are built at start-up in the order written here. Later constants and the kErrors
// table copy from them, so they have to stay above their users.
const std::string kInfo = MOVRA_INFO_EXE;
const std::string kExtract = MOVRA_EXTRACT_EXE;
const std::string kData = MOVRA_TEST_DATA;
const std::string kTiny = kData + "/conformance/tiny_8x8.mvr";
const std::string kAnim = kData + "/conformance/anim_160x120.mvr";

// Counts newline characters, so text without a final newline does not count its last line.
size_t CountLines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The usage line must open the output, not just appear in it, and nothing may reach stderr. Help
// is a successful run, so its text belongs on stdout.
TEST(ToolsCli, HelpPrintsUsageAndSucceeds) {
    struct {
        std::string tool;
        std::string usage;
    } cases[] = {
        {kInfo, "usage: movra-info FILE [--json]\n"},
        {kExtract, "usage: movra-extract [options] FILE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto run = RunTool(c.tool, {"--help"});
        EXPECT_EQ(run.status, 0);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // Only the extract tool has these options, so its help is fetched once more and searched for
    // each one. The loop reports the missing name on failure.
    const auto run = RunTool(kExtract, {"--help"});
    for (const char* option : {"--frames", "--loops", "--png", "--pcm", "--wav", "--bench"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// One failing command line. The label becomes part of the test name, so it must be unique and made
// of letters and digits.
struct ErrorCase {
    const char* label;
    std::string tool;
    std::vector<std::string> args;
    std::string message;  // the whole line on stderr, without its newline
};

class ToolsCliError : public testing::TestWithParam<ErrorCase> {};

// Runs one row of kErrors and compares stderr as a whole, so even an extra warning fails the test.
// The line count also catches a row whose expected message contains a newline itself. Stdout must
// stay empty, so a tool has to detect these errors before it prints anything there.
TEST_P(ToolsCliError, OneLineOnStderrAndStatus1) {
    const ErrorCase& c = GetParam();
    const auto run = RunTool(c.tool, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message + "\n");
    EXPECT_EQ(CountLines(run.err), 1u);
    EXPECT_EQ(run.out, "");
}

// The directory does not exist either, so opening the file fails with the system's \"No such file
// or directory\" text that the expected messages quote.
const std::string kMissing = "/nonexistent-dir/missing.mvr";
const std::string kReadme = kData + "/conformance/README.md";
// The header promises 3 records, whose tables end at 104 + 5 * 3 = 119, but the file stops after
// the 104 header bytes.
const std::string kHeaderOnly = kData + "/fuzz/header_only.mvr";
const std::string kNoFrames = kData + "/fuzz/tiny_frame_count_zero.mvr";
// The expected size is 104 + 5 * 4294967295 = 21474836579, which needs 64-bit arithmetic. In 32
// bits it would wrap to 99, which is less than the file's 244 bytes, and the tables would seem to
// fit.
const std::string kHugeCount = kData + "/fuzz/tiny_frame_count_huge.mvr";
// The claimed tree block is 2147483632 bytes, just under the signed 32-bit limit. Adding even a
// small table offset to it passes that limit, so this row also guards the width of the end-of-file
// calculation.
const std::string kTreeTooLong = kData + "/fuzz/tiny_tree_block_past_end.mvr";
// Used with both tools, which must describe the shortage in the same words after their own name.
const std::string kCutRecord = kData + "/fuzz/anim_cut_mid_record.mvr";
// Only the ring frame is damaged, so this file opens. It serves twice: the extract row below fails
// on the second loop, and a separate test expects the info tool to succeed with a warning.
const std::string kCutRing = kData + "/fuzz/ring_cut_in_ring_frame.mvr";

// Rows are grouped by tool. The info rows for damaged files mostly pass --json, because the plain
// text report may print header lines on stdout before the error, and the shared test demands an
// empty stdout.
const ErrorCase kErrors[] = {
    {"InfoNoFile", kInfo, {}, "movra-info: no file given (try --help)"},
    {"InfoTwoFiles", kInfo, {kTiny, kTiny}, "movra-info: more than one file given (try --help)"},
    {"InfoUnknownOption", kInfo, {"--xml", kTiny}, "movra-info: unknown option --xml (try --help)"},
    {"InfoMissingFile", kInfo, {kMissing}, "movra-info: " + kMissing + ": cannot open: No such file or directory"},
    {"InfoDirectory", kInfo, {kData}, "movra-info: " + kData + ": is a directory"},
    {"InfoNotMovra", kInfo, {kReadme}, "movra-info: " + kReadme + ": not a Movra file (it does not start with \"MVR2\")"},
    {"InfoHeaderOnly", kInfo, {"--json", kHeaderOnly},
     "movra-info: " + kHeaderOnly + ": truncated: the frame tables of 3 records need 119 bytes but the file has 104 bytes"},
    {"InfoNoFrames", kInfo, {"--json", kNoFrames}, "movra-info: " + kNoFrames + ": the header says the video has no frames"},
    {"InfoHugeFrameCount", kInfo, {"--json", kHugeCount},
     "movra-info: " + kHugeCount +
         ": truncated: the frame tables of 4294967295 records need 21474836579 bytes but the file has 244 bytes"},
    {"InfoTreeBlockPastEnd", kInfo, {"--json", kTreeTooLong},
     "movra-info: " + kTreeTooLong + ": truncated: the tree block of 2147483632 bytes runs past the end of the file"},
    {"InfoCutRecord", kInfo, {"--json", kCutRecord},
     "movra-info: " + kCutRecord + ": truncated: the records total 124984 bytes but only 5869 bytes follow the tree block"},
    {"ExtractNoFile", kExtract, {"--frames", "-"}, "movra-extract: no file given (try --help)"},
    {"ExtractUnknownOption", kExtract, {"--gif", "x", kTiny}, "movra-extract: unknown option --gif (try --help)"},
    {"ExtractFramesWithoutOut", kExtract, {"--frames"}, "movra-extract: --frames needs an output file (try --help)"},
    {"ExtractLoopsZero", kExtract, {"--loops", "0", kTiny},
     "movra-extract: --loops needs a count from 1 to 1000000 (try --help)"},
    {"ExtractLoopsWord", kExtract, {"--loops", "two", kTiny},
     "movra-extract: --loops needs a count from 1 to 1000000 (try --help)"},
    {"ExtractPcmTrack7", kExtract, {"--pcm", "7", "-", kAnim},
     "movra-extract: --pcm needs a track number from 0 to 6 and an output file (try --help)"},
    {"ExtractPcmAbsentTrack", kExtract, {"--pcm", "3", "-", kAnim}, "movra-extract: " + kAnim + ": track 3 is not present"},
    {"ExtractTwoStdoutOutputs", kExtract, {"--frames", "-", "--pcm", "0", "-", kAnim},
     "movra-extract: only one output can go to standard output (try --help)"},
    {"ExtractBenchWithOutput", kExtract, {"--bench", "--frames", "-", kTiny},
     "movra-extract: --bench cannot be combined with output options (try --help)"},
    {"ExtractBenchBadSeconds", kExtract, {"--bench=soon", kTiny}, "movra-extract: --bench takes a number of seconds (try --help)"},
    {"ExtractMissingFile", kExtract, {"--frames", "/dev/null", kMissing},
     "movra-extract: " + kMissing + ": cannot open: No such file or directory"},
    {"ExtractNotMovra", kExtract, {"--frames", "/dev/null", kReadme},
     "movra-extract: " + kReadme + ": not a Movra file (it does not start with \"MVR2\")"},
    {"ExtractCutRecord", kExtract, {"--pcm", "0", "/dev/null", kCutRecord},
     "movra-extract: " + kCutRecord + ": truncated: the records total 124984 bytes but only 5869 bytes follow the tree block"},
    // Opens (the ring frame is not needed for one pass) but fails when the
    // loop reaches the missing bytes.
    {"ExtractCutRingFrame", kExtract, {"--loops", "2", "--frames", "/dev/null", kCutRing},
     "movra-extract: " + kCutRing + ": read failed at record 10 (the file is shorter than its tables say)"},
    {"ExtractUnwritableFrames", kExtract, {"--frames", "/nonexistent-dir/out.frames", kTiny},
     "movra-extract: cannot write /nonexistent-dir/out.frames: No such file or directory"},
    {"ExtractPngIntoFile", kExtract, {"--png", kTiny, kTiny},
     "movra-extract: cannot create directory " + kTiny + ": Not a directory"},
};

// Names each case after its label instead of its index, so a failure or a test filter shows which
// command line is meant.
INSTANTIATE_TEST_SUITE_P(Cases, ToolsCliError, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.label); });

// With no output option the tool only decodes and reports a count. The file has 3 frames, so two
// loops must give 6.
TEST(ToolsCli, CheckModeDecodesEveryFrame) {
    const auto run = RunTool(kExtract, {"--loops", "2", kTiny});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kTiny + ": 6 frames decoded\n");
}

// The records lack 32604 - 32404 = 200 bytes, yet the status is 0 and the warning is part of the
// report on stdout. Compare the InfoCutRecord row, where a shortage ends in status 1.
TEST(ToolsCli, FileWhoseRecordsRunPastTheEndOpensWithAWarning) {
    const auto run = RunTool(kInfo, {kCutRing});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("warning: truncated: the records total 32604 bytes but only 32404 bytes follow the tree block\n"),
              std::string::npos)
        << run.out;
}

// Checks chosen lines only, so the report may gain others. The figures follow from each other: the
// size table starts at 104 and takes 4 * 20 bytes, up to 184; the type table adds 20, up to 204;
// the tree block fills the space to 3131. For the sound, 22050 * 2 channels * 2 bytes = 88200
// bytes per second, and 155808 / 88200 is 1.767 s.
TEST(ToolsCli, InfoTextReport) {
    const auto run = RunTool(kInfo, {kAnim});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line : {"size: 160 x 120, shown 160 x 120 (height mode none)\n",
                             "frames: 20, records N = 20 (no ring frame)\n",
                             "period: field -6666 = 66.66 ms per frame, 15.00 frames per second\n",
                             "offsets: size table 104, type table 184, tree block 204, record 0 3131\n",
                             "track 0: format 0xf0005622, compressed 16-bit stereo 22050 Hz, 88200 bytes per second, "
                             "lead 44100 bytes; 20 chunks, 155808 bytes decoded, 1.767 s\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
}

}  // namespace

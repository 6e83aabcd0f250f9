// The real movraplay end to end on the recording headless backend: a
// self-playing copy made by movra-selfplay, and a run under the example
// front-end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace {

using movra::link_test::Child;
using movra::link_test::ReadFile;
using movra::link_test::RunProgram;
using movra::link_test::RuntimeFolder;
using movra::link_test::TempFolder;

const std::string kData = std::string(MOVRA_TEST_DATA) + "/conformance/";
const std::string kAnim = kData + "anim_160x120.mvr";
const std::string kTiny = kData + "tiny_8x8.mvr";

struct Recording {
    int status = -1;
    std::string err;
    std::string screenText;  // TIME_MS FRAME WIDTH HEIGHT per snapshot
    std::string screen;      // RGB rows of every snapshot
    std::string audio;       // what the first sound device played
};

std::vector<std::string> HeadlessEnv(const std::string& record) {
    return {"MOVRA_PLATFORM=headless", "MOVRA_HEADLESS_CLOCK=virtual", "MOVRA_HEADLESS_RECORD=" + record};
}

Recording Play(const std::string& program, const std::vector<std::string>& args) {
    TempFolder dir;
    const std::string record = dir.path() + "/record";
    const auto run = RunProgram(program, args, HeadlessEnv(record));
    return {run.status, run.err, ReadFile(record + "/screen.txt"), ReadFile(record + "/screen.rgb"),
            ReadFile(record + "/audio-0.pcm")};
}

// The expected frames of a conformance file (palette, then indices) as the
// RGB pictures the screen shows.
std::string ExpectedScreen(const std::string& framesFile, size_t width, size_t height) {
    const std::string frames = ReadFile(framesFile);
    const size_t entry = 768 + width * height;
    std::string rgb;
    for (size_t at = 0; at + entry <= frames.size(); at += entry)
        for (size_t i = 0; i < width * height; ++i)
            rgb.append(frames, at + 3 * static_cast<unsigned char>(frames[at + 768 + i]), 3);
    return rgb;
}

// FRAME WIDTH HEIGHT of every snapshot line (the time left out).
std::string Frames(const std::string& screenText) {
    std::string out;
    size_t start = 0;
    while (start < screenText.size()) {
        size_t end = screenText.find('\n', start);
        if (end == std::string::npos) end = screenText.size();
        const std::string line = screenText.substr(start, end - start);
        out += line.substr(line.find(' ') + 1) + "\n";
        start = end + 1;
    }
    return out;
}

std::string FrameList(int count, const char* size) {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::to_string(i) + " " + size + "\n";
    return out;
}

std::string BuildSelfPlaying(const TempFolder& dir, const std::vector<std::string>& switches) {
    const std::string out = dir.path() + "/anim";
    std::vector<std::string> args{"-o", out, "--player", MOVRAPLAY_EXE, kAnim};
    args.insert(args.end(), switches.begin(), switches.end());
    const auto run = RunProgram(MOVRA_SELFPLAY_EXE, args);
    EXPECT_EQ(run.status, 0) << run.err;
    return out;
}

TEST(SelfPlayRun, CopyWithoutArgumentsPlaysTheAppendedVideoWithTheSlotSwitches) {
    TempFolder dir;
    const std::string program = BuildSelfPlaying(dir, {"/L2"});
    const Recording self = Play(program, {});
    ASSERT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(Frames(self.screenText), FrameList(20, "160 120") + FrameList(20, "160 120"));
    EXPECT_EQ(self.screen, ExpectedScreen(kData + "anim_160x120.loop2.frames", 160, 120));
    EXPECT_FALSE(self.audio.empty());

    // Exactly what the player shows and plays for the file itself.
    const Recording direct = Play(MOVRAPLAY_EXE, {"/L2", kAnim});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(self.screenText, direct.screenText);
    EXPECT_EQ(self.screen, direct.screen);
    EXPECT_EQ(self.audio, direct.audio);
}

TEST(SelfPlayRun, UserSwitchesOverrideTheSlotAndUserFilesFollowTheVideo) {
    TempFolder dir;
    const std::string program = BuildSelfPlaying(dir, {"/L2"});
    const Recording once = Play(program, {"/L1"});
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(Frames(once.screenText), FrameList(20, "160 120"));
    EXPECT_EQ(once.screen, ExpectedScreen(kData + "anim_160x120.frames", 160, 120));

    // With a list, the slot's /L2 loops the list: the appended video is
    // opened again from the program's own file on the second pass.
    const Recording list = Play(program, {kTiny});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string pass = FrameList(20, "160 120") + FrameList(3, "8 8");
    EXPECT_EQ(Frames(list.screenText), pass + pass);
    const std::string passScreen =
        ExpectedScreen(kData + "anim_160x120.frames", 160, 120) + ExpectedScreen(kData + "tiny_8x8.frames", 8, 8);
    EXPECT_EQ(list.screen, passScreen + passScreen);
}

// The front-end runs movraplay on the recording backend and prints what
// the link carried.
struct FrontEndRun {
    int status = -1;
    std::string out;
};

FrontEndRun RunUnderFrontEnd(const std::vector<std::string>& options, const std::vector<std::string>& playerArgs) {
    TempFolder dir;
    std::vector<std::string> args{"--player", MOVRAPLAY_EXE, "--number", "31"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.insert(args.end(), playerArgs.begin(), playerArgs.end());
    Child frontEnd(MOVRA_FRONTEND_EXE, args, HeadlessEnv(dir.path() + "/record"));
    FrontEndRun run;
    run.status = frontEnd.Wait(&run.out);
    return run;
}

TEST(FrontEndRun, PlayerAnswersTheFrontEndAndReportsAtTheEnd) {
    RuntimeFolder runtime;
    const std::string listening = "listening " + runtime.path() + "/movra/frontend-31\n";
    const std::string report = "report 0 4660: MovraPlay - V3.1p  movra for Linux\nreport size: 50\n";

    FrontEndRun run = RunUnderFrontEnd({}, {kAnim});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listening + "title request: room for 32\nquery 0 0: answered 0\n" + report);

    run = RunUnderFrontEnd({"--detach"}, {kAnim});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listening + "title request: room for 32\nquery 0 0: answered 8995\n");

    run = RunUnderFrontEnd({"--title", "Other"}, {kAnim});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listening + "title request: room for 32\n" + report);

    // A file that cannot be opened fails the player, and the report still comes.
    run = RunUnderFrontEnd({}, {runtime.path() + "/missing.mvr"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, listening + "title request: room for 32\nquery 0 0: answered 0\n" + report);
}

TEST(FrontEndRun, PlayerWithoutItsFrontEndPlaysAndSaysWhy) {
    RuntimeFolder runtime;
    TempFolder dir;
    const auto run = RunProgram(MOVRAPLAY_EXE, {"/#999", kTiny}, HeadlessEnv(dir.path() + "/record"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("front-end 999"), std::string::npos) << run.err;
    EXPECT_EQ(Frames(ReadFile(dir.path() + "/record/screen.txt")), FrameList(3, "8 8"));
}

}  // namespace

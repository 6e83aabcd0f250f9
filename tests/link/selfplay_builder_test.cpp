// movra-selfplay run as a program on stand-in players: where the slot
// text goes, what follows the player, and each refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace {

using movra::link_test::ReadFile;
using movra::link_test::RunProgram;
using movra::link_test::TempFolder;
using movra::link_test::WriteFile;

const std::string kVideo = std::string(MOVRA_TEST_DATA) + "/conformance/anim_160x120.mvr";
// The literal is split because the hex escape would otherwise take the E as another digit.
const std::string kHead = std::string("\x7f" "ELF stand-in player, code before the slot ") + std::string(100, 'c');
const std::string kTail = "SLOT_END" + std::string(300, 'd') + " data after the slot";

// The 8-byte marker and 208 bytes of text padded with zeros, 216 bytes in all: ":1234" is followed
// by 203 zeros. A text longer than 208 would make the unsigned subtraction wrap.
std::string Slot(const std::string& text = {}) { return "SELFPLAY" + text + std::string(208 - text.size(), '\0'); }

// Writing a name again replaces the earlier player, which the refusal cases rely on when they
// reuse "bad".
std::string MakePlayer(const TempFolder& dir, const std::string& bytes, const std::string& name = "movraplay") {
    const std::string path = dir.path() + "/" + name;
    WriteFile(path, bytes);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The settings in env are made in the forked child, so a changed PATH does not reach this process
// or later runs.
movra::link_test::Run Build(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return RunProgram(MOVRA_SELFPLAY_EXE, args, env);
}

TEST(SelfPlayBuilder, FillsTheSlotWithTheOffsetAndSwitchesAndAppendsTheVideo) {
    TempFolder dir;
    const std::string playerBytes = kHead + Slot() + kTail;
    const std::string player = MakePlayer(dir, playerBytes);
    const std::string out = dir.path() + "/clip-player";
    const auto run = Build({"--output=" + out, "--player=" + player, "--", kVideo, "/i2", "/L/X10"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // The video is appended straight after the player, so its offset is the player's size. The
    // switches follow, each after one space.
    const std::string text = ":" + std::to_string(playerBytes.size()) + " /i2 /L/X10";
    // Comparing the whole file also shows that the bytes around the slot are untouched and that
    // filling it moved nothing.
    EXPECT_EQ(ReadFile(out), kHead + Slot(text) + kTail + ReadFile(kVideo));
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    // No temporary file is left beside the program.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // The two are the player and the finished program.
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(ReadFile(player), playerBytes);
}

TEST(SelfPlayBuilder, FindsThePlayerOnPathWhenNoneIsGiven) {
    const std::string tool = MOVRA_SELFPLAY_EXE;
    for (const std::string& first : {tool.substr(0, tool.rfind('/')) + "/movraplay",
                                     std::string(MOVRA_INSTALL_BINDIR) + "/movraplay"})
        if (::access(first.c_str(), F_OK) == 0) GTEST_SKIP() << first << " is found before PATH";
    TempFolder dir;
    // Without kHead the marker is the very first thing in the file, so a match at position 0 is
    // covered too.
    const std::string playerBytes = Slot() + kTail;
    MakePlayer(dir, playerBytes);
    const std::string out = dir.path() + "/out";
    // The first PATH entry does not exist, so the search has to go on to the second.
    const auto run = Build({"-o", out, kVideo}, {"PATH=/nonexistent:" + dir.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(out), Slot(":" + std::to_string(playerBytes.size())) + kTail + ReadFile(kVideo));

    const auto none = Build({"-o", out, kVideo}, {"PATH=/nonexistent"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("cannot find movraplay"), std::string::npos) << none.err;
}

TEST(SelfPlayBuilder, RefusesWithOneClearLine) {
    TempFolder dir;
    const std::string notMovra = dir.path() + "/not.mvr";
    WriteFile(notMovra, "RIFF....WAVEfmt and so on");
    const std::string good = MakePlayer(dir, kHead + Slot() + kTail, "good");
    struct Case {
        std::string what;
        std::string playerBytes;            // empty: use good
        std::vector<std::string> extra;     // after VIDEO
        std::string video;                  // empty: the conformance file
        std::string expected;               // part of the message
    };
    // Two cases depend on lengths. The slot past the end has 100 bytes after its marker where 208
    // are needed. The text too long has twenty switches of 12 characters, 20 x 13 = 260 with their
    // spaces, which is over 207 before the offset is even counted.
    const std::vector<Case> cases = {
        {"no marker", kHead + kTail, {}, {}, "no self-play marker \"SELFPLAY\""},
        {"marker twice", kHead + Slot() + "SELFPLAY" + kTail, {}, {}, "more than once"},
        {"slot past the end", kHead + "SELFPLAY" + std::string(100, '\0'), {}, {}, "runs past the end"},
        {"already a self-playing copy", kHead + Slot(":1234") + kTail, {}, {}, "already plays a video"},
        {"text too long", {}, std::vector<std::string>(20, "/X1234567890"), {}, "more than 207 fit in the slot"},
        {"video not a Movra file", {}, {}, notMovra, "not a Movra file"},
        {"video missing", {}, {}, dir.path() + "/missing.mvr", "cannot open"},
        {"a second file", {}, {"other.mvr"}, {}, "not a switch: \"other.mvr\""},
        {"front-end switch", {}, {"/#5"}, {}, "unknown switch /#"},
        {"bare switch with a number", {}, {"/B5"}, {}, "the switch /B takes no number"},
        {"number switch without one", {}, {"/X"}, {}, "the switch /X needs a number"},
        {"number out of range", {}, {"/X99999999999"}, {}, "out of range"},
        {"a lone sign", {}, {"/L-"}, {}, "not a switch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string player = c.playerBytes.empty() ? good : MakePlayer(dir, c.playerBytes, "bad");
        const std::string out = dir.path() + "/out";
        std::vector<std::string> args{"-o", out, "--player", player, c.video.empty() ? kVideo : c.video};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = Build(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        // The first newline must be the last character, which makes the message exactly one line.
        // For an empty message both sides wrap to the same value, so it is the search above that
        // rules that out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        // The cases share this path, so an output left by one would fail the later ones as well.
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "no output after a refusal";
    }

    auto run = Build({kVideo});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no output given"), std::string::npos);
    // Output and player are the same path here; the runs below name good as their player again.
    run = Build({"-o", good, "--player", good, kVideo});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would overwrite its own input"), std::string::npos);
    run = Build({"-o", dir.path() + "/no/such/folder/out", "--player", good, kVideo});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot create"), std::string::npos) << run.err;
    const std::pair<std::string, std::string> badOptions[] = {
        {"--output=", "--output needs a value"}, {"-o", "-o needs a value"}, {"--frobnicate", "unknown option --frobnicate"}};
    for (const auto& [option, message] : badOptions) {
        // The option comes last so that "-o" has no argument to take. No output is named either,
        // so the complaint about the option has to come before the one about the missing output.
        run = Build({"--player", good, kVideo, option});
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    run = Build({"--help"});
    EXPECT_EQ(run.status, 0);
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(run.out.rfind("usage: movra-selfplay -o OUT VIDEO.mvr", 0), 0u);
}

}  // namespace

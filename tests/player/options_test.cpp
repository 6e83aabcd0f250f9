// Switch parsing, file names and the argument split.
#include <gtest/gtest.h>

#include "player/command_line.h"
#include "player/options.h"

namespace movra::player {
namespace {

// Runs the parser on a copy of the text and returns a copy of the resulting options, so a later
// call can't change what a test is holding. ok and rest may be null; rest gets the string as the
// parser left it.
PlayerOptions Parse(const std::string& text, bool* ok = nullptr, std::string* rest = nullptr) {
    // Options() is shared by the whole process. Without this reset a switch from one case would
    // still be set in the next.
    Options() = PlayerOptions{};
    std::string t = text;
    const bool parsed = ParsePlayerOptions(t);
    if (ok) *ok = parsed;
    if (rest) *rest = t;
    return Options();
}

TEST(Options, SwitchesTakeTheirEffect) {
    struct Case {
        const char* text;
        std::function<bool(const PlayerOptions&)> check;
    };
    // Numbers don't always arrive as typed. /L0 means one pass and a bare /L gives -1; /F-71 is
    // scaled by 100 to -7100, while -1 and -2000 stay as they are. /T takes a bit mask that starts
    // at 0x2000: 5 is 1 + 4, so it sets 0x2000 and 0x8000. Small letters work like capitals, and
    // switches may be glued together or spaced.
    const Case cases[] = {
        {"/X10/Y20", [](const PlayerOptions& o) { return o.x == 10 && o.y == 20; }},
        {"/x-5 /y7", [](const PlayerOptions& o) { return o.x == -5 && o.y == 7; }},
        {"/B/C", [](const PlayerOptions& o) { return o.windowFlags == (PLAYER_DOUBLE_BUFFER | PLAYER_KEEP_BUFFER); }},
        {"/L0", [](const PlayerOptions& o) { return o.loops == 1; }},
        {"/L", [](const PlayerOptions& o) { return o.loops == -1; }},
        {"/L3", [](const PlayerOptions& o) { return o.loops == 3; }},
        {"/F", [](const PlayerOptions& o) { return o.frameRate == 0 && (o.openOptions & 0x80); }},
        {"/F0", [](const PlayerOptions& o) { return o.frameRate == 0 && (o.openOptions & 0x80); }},
        {"/F-1", [](const PlayerOptions& o) { return o.frameRate == -1 && !(o.openOptions & 0x80); }},
        {"/F-71", [](const PlayerOptions& o) { return o.frameRate == -7100; }},
        {"/F-2000", [](const PlayerOptions& o) { return o.frameRate == -2000; }},
        {"/F15", [](const PlayerOptions& o) { return o.frameRate == 15; }},
        {"/V384", [](const PlayerOptions& o) { return o.windowFlags == PLAYER_NO_DIRECTDRAW; }},
        {"/V0", [](const PlayerOptions& o) { return o.windowFlags == 0; }},
        {"/V132", [](const PlayerOptions& o) { return o.windowFlags == (PLAYER_INTERLACE | 25); }},
        {"/A9", [](const PlayerOptions& o) { return (o.openOptions & 0x300000) == 0; }},
        {"/A2", [](const PlayerOptions& o) { return (o.openOptions & 0x300000) == 0x200000; }},
        {"/A-1", [](const PlayerOptions& o) { return o.openOptions == 0xFE000; }},
        {"/I7", [](const PlayerOptions& o) { return o.windowFlags == 0; }},
        {"/i2", [](const PlayerOptions& o) {
             return o.windowFlags == (PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER);
         }},
        {"/I4", [](const PlayerOptions& o) { return o.windowFlags == (PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME); }},
        {"/T0", [](const PlayerOptions& o) { return (o.openOptions & 0xFE000) == 0; }},
        {"/T5", [](const PlayerOptions& o) { return (o.openOptions & 0xFE000) == (0x2000u | 0x8000u); }},
        {"/O /V4", [](const PlayerOptions& o) { return o.soundOnly && (o.windowFlags & PLAYER_VIDEO_TYPE) == 24; }},
        {"/M5000", [](const PlayerOptions& o) { return o.readRate == 5000 && (o.openOptions & 0x800); }},
        {"/M0", [](const PlayerOptions& o) { return o.readRate == 0 && !(o.openOptions & 0x800); }},
        {"/P/N/G/@", [](const PlayerOptions& o) { return (o.openOptions & 0x700) == 0x700 && o.noMmx; }},
        {"/U7 /S /K /Q /J", [](const PlayerOptions& o) {
             return o.disabledControls == 7 && o.showSummary && o.differencesOnly && o.frameInCaption &&
                    o.playWithoutFocus;
         }},
        {"/R1 /W640 /H480 /D2", [](const PlayerOptions& o) {
             return o.remap == 1 && o.stretchWidth == 640 && o.stretchHeight == 480 && o.displayMode == 2;
         }},
        {"/X2147483647 /Y-2147483648", [](const PlayerOptions& o) { return o.x == 2147483647 && o.y == INT32_MIN; }},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a parser result that never arrives
        // can't pass.
        bool ok = false;
        const PlayerOptions o = Parse(c.text, &ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_TRUE(c.check(o)) << c.text;
    }
}

// 4294967306 is 2^32 + 10, which 32-bit arithmetic would take for a valid 10, and -2147483649 is
// one below the smallest 32-bit value. The long /L number doesn't fit 64 bits either. /Y needs its
// number, unlike /L and /F.
TEST(Options, LeftoverSlashFailsTheParse) {
    // Unknown letter, a switch twice, a bare switch glued to digits, numbers
    // too long for 32 bits (accumulated in 64 bits, not wrapped into range).
    for (const char* text : {"/Y", "/B/B", "/B5", "/X1 /X2", "/X99999999999", "/X4294967306", "/Y-2147483649",
                             "/L99999999999999999999999"}) {
        bool ok = true;
        Parse(text, &ok);
        EXPECT_FALSE(ok) << text;
    }
}

TEST(Options, FileNamesFromTheList) {
    struct Case {
        const char* list;
        std::vector<std::string> names;
    };
    // A comma separates names only when it stands apart from them; inside a.mvr,b.mvr it belongs
    // to the name. Quotes are removed when they come in a pair, and an unclosed one stays, along
    // with the blank after it.
    const Case cases[] = {
        {"a.mvr , b.mvr", {"a.mvr", "b.mvr"}},
        {"a.mvr,b.mvr", {"a.mvr,b.mvr"}},
        {"  \"my clip.mvr\"  next", {"my clip.mvr", "next"}},
        {"\"open quote", {"\"open quote"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::string list = c.list, name;
        std::vector<std::string> got;
        // Each call takes one name off the front of list, so list shrinks as the loop runs. An
        // empty name is the only end signal, and it must come for an empty list too.
        for (TakeNextFileName(list, name); !name.empty(); TakeNextFileName(list, name)) got.push_back(name);
        EXPECT_EQ(got, c.names) << c.list;
    }
}

TEST(Options, Extensions) {
    EXPECT_TRUE(HasExtension("clip.mvr"));
    // A bare dot at the end counts as an extension.
    EXPECT_TRUE(HasExtension("clip."));
    EXPECT_FALSE(HasExtension("clip"));
    // Only a dot after the last separator counts, whether that is a backslash or a slash; dots in
    // folder names don't.
    EXPECT_FALSE(HasExtension("dir.x\\clip"));
    EXPECT_FALSE(HasExtension("/home/me.d/clip"));
    EXPECT_FALSE(HasExtension(":1234"));
}

TEST(Options, ArgumentsSplitIntoSwitchesAndFiles) {
    EXPECT_TRUE(IsSwitchText("/X10/Y20"));
    EXPECT_TRUE(IsSwitchText("/B/C"));
    // The test goes by shape only: /B5 passes here although the parser rejects it, so it is
    // reported as a bad switch and not as a missing file.
    EXPECT_TRUE(IsSwitchText("/B5"));
    EXPECT_TRUE(IsSwitchText("/F-71"));
    EXPECT_FALSE(IsSwitchText("/home/me/clip.mvr"));
    EXPECT_FALSE(IsSwitchText("clip.mvr"));
    EXPECT_FALSE(IsSwitchText("/"));
    // The program name goes into neither list. Switches are joined with one blank and files keep
    // their order, even when the two are mixed as here.
    const char* argv[] = {"movraplay", "/S", "/home/nowhere/clip.mvr", "/L2", "x"};
    const CommandLine line = SplitArguments(5, argv);
    EXPECT_EQ(line.switches, "/S /L2");
    EXPECT_EQ(line.files, (std::vector<std::string>{"/home/nowhere/clip.mvr", "x"}));
    // An existing file is a file even when its name looks like a switch.
    const char* existing[] = {"movraplay", "/dev/null"};
    // The same shape of name as a switch, but the file system is asked first, and /dev/null exists
    // on Unix systems.
    EXPECT_EQ(SplitArguments(2, existing).files.size(), 1u);
}

TEST(Options, UsageText) {
    const std::string text = UsageText();
    // rfind with start 0 can match only at the very beginning, so this is a "starts with" test.
    // Lines end in CR LF.
    EXPECT_EQ(text.rfind("  SYNTAX: MovraPly <Movra1 Movra2...> [/Switches]\r\n  Switches:\r\n", 0), 0u);
    EXPECT_NE(text.find("    /P  \t- Preload the entire Movra animation.\r\n"), std::string::npos);
    EXPECT_NE(text.find("    s   \t- Save the picture as shown as a PNG file."), std::string::npos);
    // The text ends without a line break, unlike its inner lines.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(UsageTitle().rfind("MovraPlay  V 3.1p - ", 0), 0u);
}

}  // namespace
}  // namespace movra::player

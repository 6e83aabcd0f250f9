// Switch parsing, file names and the argument split.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "link/process.h"
#include "player/command_line.h"
#include "player/options.h"

namespace movra::player {
namespace {

// Assigning a default PlayerOptions to the shared Options() comes first because ParsePlayerOptions
// writes over what is already there; without it a switch from one case would leak into the next.
// The parser gets a copy, since it takes a string it can change, and rest receives that string as
// the parser left it. The return value is a copy too, so a later parse can't alter a result a test
// still holds.
PlayerOptions Parse(const std::string& text, bool* ok = nullptr, std::string* rest = nullptr) {
    Options() = PlayerOptions{};
    std::string t = text;
    const bool parsed = ParsePlayerOptions(t);
    if (ok) *ok = parsed;
    if (rest) *rest = t;
    return Options();
}

// Every row starts from default options through Parse, so a check may compare a whole flag word
// for equality and catch a stray bit as well as a missing one. Letters work in either case (/X10,
// /x-5), and switches may be glued together or separated by spaces.
TEST(Options, SwitchesTakeTheirEffect) {
    struct Case {
        const char* text;
        std::function<bool(const PlayerOptions&)> check;
    };
    // Some results differ from the number typed. /L0 gives 1 loop and a bare /L gives -1. /F and
    // /F0 both store rate 0 and set bit 0x80, while /F-1 stores -1 with that bit clear. /T5 has
    // bits 0 and 2 set, which land as 0x2000 and 0x8000 (5 shifted left by 13); /T0 clears the
    // whole 0xFE000 field. /A9 and /I7 are accepted but leave their fields clear.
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
             // Equality, not a mask: /i2 must set these three flags and nothing else. /I4 below
             // differs from it by the thin border alone.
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
        bool ok = false;
        const PlayerOptions o = Parse(c.text, &ok);
        // The parse result is checked apart from the fields, because a parse that fails could
        // still have stored the switches it read before the bad one.
        EXPECT_TRUE(ok) << c.text;
        EXPECT_TRUE(c.check(o)) << c.text;
    }
}

// /X4294967306 is 2^32 + 10, so a value cut to 32 bits would pass as a plausible 10. /Y-2147483649
// is one below the lowest value the test above accepts, and the long /L number doesn't fit 64 bits
// either, so the accumulation itself has to stop in time.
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
    // A comma separates names when it stands apart, as in the first row; inside a word it belongs
    // to the name. Closed quotes are removed and protect the spaces between them, while an
    // unclosed quote stays in the name as an ordinary character.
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
        // TakeNextFileName cuts one name off the front of list and leaves name empty when none is
        // left. It runs both before the loop and as its step, so the condition sees a fresh name
        // each time.
        for (TakeNextFileName(list, name); !name.empty(); TakeNextFileName(list, name)) got.push_back(name);
        EXPECT_EQ(got, c.names) << c.list;
    }
}

// A dot counts only after the last separator, be it a slash or a backslash, so a dotted folder
// gives the file no extension. A trailing dot counts as one, although nothing follows it.
TEST(Options, Extensions) {
    EXPECT_TRUE(HasExtension("clip.mvr"));
    EXPECT_TRUE(HasExtension("clip."));
    EXPECT_FALSE(HasExtension("clip"));
    EXPECT_FALSE(HasExtension("dir.x\\clip"));
    EXPECT_FALSE(HasExtension("/home/me.d/clip"));
    EXPECT_FALSE(HasExtension(":1234"));
}

// The two forms differ in case alone, so this needs a file system that tells both.mvr from
// both.Mvr; elsewhere the two writes would hit one file.
TEST(Options, PlayableNameAddsAnExtensionOnlyWhenTheNameIsNotThere) {
    link_test::TempFolder dir;
    const std::string d = dir.path() + "/";
    link_test::WriteFile(d + "clipfile", "x");
    link_test::WriteFile(d + "demo.mvr", "x");
    link_test::WriteFile(d + "both.mvr", "x");
    link_test::WriteFile(d + "both.Mvr", "x");
    ::mkdir((d + "adir").c_str(), 0700);
    const std::pair<std::string, std::string> cases[] = {
        {"clipfile", "clipfile"},    // exists as given
        {"demo", "demo.mvr"},        // only the lower-case form exists
        {"both", "both.Mvr"},        // both exist: the usual form first
        {"missing", "missing.Mvr"},  // neither: the message names the usual form
        {"adir", "adir"},            // a folder exists too; opening it says why it fails
        {"gone.mvr", "gone.mvr"},    // an extension is never added to
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(PlayableName(d + given), d + expected) << given;
    // This name has no extension by HasExtension and still comes back unchanged, unlike "missing"
    // above.
    EXPECT_EQ(PlayableName(":1234"), ":1234");
}

TEST(Options, ArgumentsSplitIntoSwitchesAndFiles) {
    EXPECT_TRUE(IsSwitchText("/X10/Y20"));
    EXPECT_TRUE(IsSwitchText("/B/C"));
    // The test is one of shape, not validity: /B5 counts as switch text here, though
    // ParsePlayerOptions rejects it. That way a mistyped switch reaches the parser instead of
    // being opened as a file.
    EXPECT_TRUE(IsSwitchText("/B5"));
    EXPECT_TRUE(IsSwitchText("/F-71"));
    EXPECT_FALSE(IsSwitchText("/home/me/clip.mvr"));
    EXPECT_FALSE(IsSwitchText("clip.mvr"));
    EXPECT_FALSE(IsSwitchText("/"));
    const char* argv[] = {"movraplay", "/S", "/home/nowhere/clip.mvr", "/L2", "x"};
    // The count includes the program name, which ends up in neither list. Switches are joined with
    // one space, ready for ParsePlayerOptions, and both lists keep the order of the arguments even
    // when the two kinds are mixed.
    const CommandLine line = SplitArguments(5, argv);
    EXPECT_EQ(line.switches, "/S /L2");
    EXPECT_EQ(line.files, (std::vector<std::string>{"/home/nowhere/clip.mvr", "x"}));
    // An existing file is a file even when its name looks like a switch.
    const char* existing[] = {"movraplay", "/dev/null"};
    EXPECT_EQ(SplitArguments(2, existing).files.size(), 1u);
}

TEST(Options, UsageText) {
    const std::string text = UsageText();
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(text.rfind("  Usage: movraplay [/switches] FILE...\r\n", 0), 0u);
    // Columns of spaces: a message box draws a tab as a glyph.
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // The line break and three spaces before the slash tie the match to the start of a table row,
    // so a letter mentioned inside another row's description doesn't count.
    for (const char letter : std::string("PLFTSXYBMEGUNCOKAZQIJRWH@DV"))
        EXPECT_NE(text.find(std::string("\n   /") + letter), std::string::npos) << letter;
    // Without a slash: this row is a key pressed during play, not a switch.
    EXPECT_NE(text.find("\n   s       Save the picture as shown as a PNG file"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(UsageTitle().rfind("MovraPlay  V 3.1p - ", 0), 0u);
}

// From -2 to -1500 the number is multiplied by 100, so /F-1500 stores -150000. From -1501 down it
// is stored as typed, and -1 is kept as a special value. The stored rate therefore jumps at the
// limit, which is why both sides of it are tested.
TEST(Options, FrameRateSwitchCountsMillisecondsUpTo1500) {
    const std::pair<const char*, int32_t> cases[] = {
        {"/F-2", -200}, {"/F-1500", -150000}, {"/F-1501", -1501}, {"/F-1", -1}, {"/F-100000", -100000},
    };
    for (const auto& [text, rate] : cases) EXPECT_EQ(Parse(text).frameRate, rate) << text;
}

TEST(Options, ASecondParseKeepsWhatTheFirstSet) {
    // The self-play slot's switches are read first, the user's after them:
    // a switch the user doesn't give keeps the slot's meaning.
    struct Case {
        const char* slot;
        const char* user;
        std::function<bool(const PlayerOptions&)> check;
    };
    // A later switch replaces the earlier one fully: /F-1 after /F15 also clears the override bit.
    // Repeating a letter is fine across two parses, as with /R1 then /R2, though within one string
    // it fails. An empty user text parses successfully and changes nothing.
    const Case cases[] = {
        {"/F-10", "", [](const PlayerOptions& o) { return o.frameRate == -1000 && (o.openOptions & MOVRA_OPT_RATE_OVERRIDE); }},
        {"/F-10", "/X5", [](const PlayerOptions& o) { return o.frameRate == -1000 && o.x == 5; }},
        {"/F15", "/F-1", [](const PlayerOptions& o) { return o.frameRate == -1 && !(o.openOptions & MOVRA_OPT_RATE_OVERRIDE); }},
        {"/R1", "", [](const PlayerOptions& o) { return o.remap == 1; }},
        {"/R1", "/R2", [](const PlayerOptions& o) { return o.remap == 2; }},
        {"/i2", "/L3", [](const PlayerOptions& o) { return o.windowFlags == (PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER) && o.loops == 3; }},
        {"/A2", "", [](const PlayerOptions& o) { return (o.openOptions & MOVRA_OPT_NO_SCALING) == MOVRA_OPT_DOUBLE; }},
        {"/V132", "", [](const PlayerOptions& o) { return o.windowFlags == (PLAYER_INTERLACE | 25); }},
        {"/L", "", [](const PlayerOptions& o) { return o.loops == -1; }},
        {"/T1", "", [](const PlayerOptions& o) { return (o.openOptions & MOVRA_OPT_ALL_TRACKS) == MOVRA_OPT_TRACK0; }},
    };
    for (const Case& c : cases) {
        Parse(c.slot);
        std::string user = c.user;
        // ParsePlayerOptions is called directly because Parse would reset the options and wipe out
        // what the slot set.
        EXPECT_TRUE(ParsePlayerOptions(user)) << c.slot << " " << c.user;
        EXPECT_TRUE(c.check(Options())) << c.slot << " then " << c.user;
    }
}

TEST(Options, ParsingInstallsNoSoundDriver) {
    // A copy of the table, not the pointer: comparing through the pointer would set the live table
    // against itself and could never fail.
    const SoundDriver before = *MovraSoundDriverTable();
    const PlayerOptions o = Parse("/Z");
    EXPECT_TRUE(o.bufferDriverAsked);
    EXPECT_FALSE(o.directSound);
    EXPECT_EQ(MovraSoundDriverTable()->SoundOpenTrack, before.SoundOpenTrack);
}

TEST(Options, DoubleDashAndOptions) {
    // An unknown option before the double dash is recorded and the split goes on, so /S is still
    // collected. After the double dash everything is a file, even /L2 and --help, which is why
    // help stays false; the dash itself is dropped.
    const char* argv[] = {"movraplay", "--bogus", "/S", "--", "/L2", "--help", "-x"};
    const CommandLine line = SplitArguments(7, argv);
    EXPECT_EQ(line.badOption, "--bogus");
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.switches, "/S");
    EXPECT_EQ(line.files, (std::vector<std::string>{"/L2", "--help", "-x"}));
    // The help option is found after a file name too, so its position doesn't matter as long as no
    // double dash comes first.
    const char* help[] = {"movraplay", "clip.mvr", "-h"};
    EXPECT_TRUE(SplitArguments(3, help).help);
    const char* version[] = {"movraplay", "--version"};
    EXPECT_TRUE(SplitArguments(2, version).version);
}

}  // namespace
}  // namespace movra::player

// The real movraplay, recorded on the headless backend: pictures at their
// due times, the sound byte for byte, the summary, messages and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "link/process.h"
#include "player/recorded_run.h"

namespace movra::player_test {
namespace {

struct Conformance {
    const char* name;
    uint32_t width, shownHeight, frames, periodHundredths;
    bool sound;
};

// The wave-out driver's probe plays 4 bytes of silence when it opens the
// device, before any sound of the track; what follows is the track.
constexpr size_t kProbeBytes = 4;

const Conformance kFiles[] = {
    {"tiny_8x8", 8, 8, 3, 10000, false},
    {"anim_160x120", 160, 120, 20, 6666, true},
    {"ring_raw8", 128, 96, 10, 8000, true},
    {"doubled_96x64", 96, 128, 8, 10000, true},
};

// The snapshot on screen while frame k was current: the last one taken at
// or before that frame's pass.
const Snapshot* ShownAt(const RecordedRun& run, size_t passIndex, uint32_t frame) {
    (void)passIndex;
    const Snapshot* shown = nullptr;
    for (const Snapshot& s : run.snapshots) {
        if (s.frame > frame) break;
        shown = &s;
    }
    return shown;
}

TEST(RecordedRun, ConformanceFilesShowEveryFrameAtItsTimeWithTheirSound) {
    for (const Conformance& c : kFiles) {
        SCOPED_TRACE(c.name);
        const RecordedRun run = PlayRecorded({ConformanceFile(std::string(c.name) + ".mvr")});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto expected = ExpectedFramesRgb(ConformanceFile(std::string(c.name) + ".frames"), c.width, c.shownHeight);
        ASSERT_EQ(expected.size(), c.frames);
        ASSERT_FALSE(run.snapshots.empty());
        const uint32_t start = run.snapshots.front().time;
        for (uint32_t k = 0; k < c.frames; ++k) {
            const Snapshot* s = ShownAt(run, k, k);
            ASSERT_NE(s, nullptr) << "frame " << k;
            ASSERT_EQ(s->width, c.width);
            ASSERT_EQ(s->height, c.shownHeight);
            EXPECT_TRUE(s->rgb == expected[k]) << "frame " << k << " differs";
            if (s->frame == k) {
                // Due k periods after the first frame; the virtual clock makes this exact to the millisecond.
                const double due = start + k * c.periodHundredths / 100.0;
                EXPECT_NEAR(s->time, due, 2.0) << "frame " << k;
            }
        }
        if (c.sound) {
            ASSERT_EQ(run.audio.size(), 1u);
            const std::vector<uint8_t> pcm = ReadWholeFile(ConformanceFile(std::string(c.name) + ".track0.pcm"));
            const std::vector<uint8_t>& played = run.audio[0].pcm;
            // The last frame is held for its own period, and the sound runs
            // to the end of it: what lies beyond (the lead of a next loop, or
            // padding) is not played once the run is over.
            const AudioTrackRecord& a = run.audio[0];
            const uint64_t bytesPerSecond = uint64_t{a.rate} * a.bits / 8 * a.channels;
            const auto frameTimeBytes = static_cast<double>(bytesPerSecond * c.frames * c.periodHundredths / 100000);
            // Within 2 ms: the device takes whole blocks of samples.
            EXPECT_NEAR(static_cast<double>(played.size()), kProbeBytes + frameTimeBytes,
                        static_cast<double>(bytesPerSecond / 500));
            ASSERT_GT(played.size(), kProbeBytes);
            const size_t compared = std::min(played.size() - kProbeBytes, pcm.size());
            EXPECT_EQ(std::count(played.begin(), played.begin() + kProbeBytes, a.bits == 8 ? 0x80 : 0), 4);
            EXPECT_EQ(std::memcmp(played.data() + kProbeBytes, pcm.data(), compared), 0);
        } else {
            EXPECT_TRUE(run.audio.empty());
        }
    }
}

TEST(RecordedRun, EveryFrameIsRecordedOnPaletteAndHighColourScreens) {
    // On a 256-colour screen the fade-in frames change only the palette:
    // nothing is presented, but what the window shows changes all the same.
    for (const char* screen : {"800x600x8", "800x600x15", "800x600x16"}) {
        const RecordedRun run = PlayRecorded({ConformanceFile("anim_160x120.mvr")}, screen);
        ASSERT_EQ(run.status, 0) << screen << run.err;
        ASSERT_EQ(run.snapshots.size(), 20u) << screen;
        for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(run.snapshots[k].frame, k) << screen;
        EXPECT_FALSE(run.snapshots[1].rgb == run.snapshots[0].rgb) << screen;
    }
}

TEST(RecordedRun, BufferDriverPlaysTheTrackByteForByte) {
    const RecordedRun run = PlayRecorded({ConformanceFile("anim_160x120.mvr"), "/Z"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.snapshots.size(), 20u);
    ASSERT_EQ(run.audio.size(), 1u);
    EXPECT_EQ(run.audio[0].rate, 22050u);
    EXPECT_EQ(run.audio[0].bits, 16u);
    EXPECT_EQ(run.audio[0].channels, 2u);
    const std::vector<uint8_t> pcm = ReadWholeFile(ConformanceFile("anim_160x120.track0.pcm"));
    // The sound up to the end of the last frame's time (20 x 5880 bytes).
    ASSERT_GE(run.audio[0].pcm.size(), 117600u - 16);
    const size_t compared = std::min(run.audio[0].pcm.size(), pcm.size());
    EXPECT_EQ(std::memcmp(run.audio[0].pcm.data(), pcm.data(), compared), 0);
}

TEST(RecordedRun, RingFilePlayedOnceStopsWithItsLastFrame) {
    // The ring frame's lead is the start of the soundtrack again: played
    // once, the file must not replay it behind a frozen picture.
    const RecordedRun run = PlayRecorded({ConformanceFile("ring_raw8.mvr"), "/S"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Frame rate obtained: 12.5"), std::string::npos) << run.err;
    ASSERT_EQ(run.audio.size(), 1u);
    // 10 frames of 80 ms at 11025 bytes per second, after the probe's 4.
    EXPECT_NEAR(static_cast<double>(run.audio[0].pcm.size()), 4 + 8820, 16.0);
}

TEST(RecordedRun, RingFileLoopsThroughItsRingFrame) {
    const RecordedRun run = PlayRecorded({ConformanceFile("ring_raw8.mvr"), "/L2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto expected = ExpectedFramesRgb(ConformanceFile("ring_raw8.loop2.frames"), 128, 96);
    ASSERT_EQ(expected.size(), 20u);
    // Pass i shows expected[i]: frames 0..9, the ring frame (10), then 1..9.
    std::vector<const Snapshot*> passes;
    for (const Snapshot& s : run.snapshots) passes.push_back(&s);
    ASSERT_EQ(passes.size(), 20u);
    for (size_t i = 0; i < 20; ++i) EXPECT_TRUE(passes[i]->rgb == expected[i]) << "pass " << i;
    EXPECT_EQ(passes[10]->frame, 10u);
    EXPECT_EQ(passes[11]->frame, 1u);
}

TEST(RecordedRun, FileWithoutRingFrameKeepsItsLastFrameOnScreenBeforeLooping) {
    const RecordedRun run = PlayRecorded({ConformanceFile("anim_160x120.mvr"), "/L2"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.snapshots.size(), 40u);
    const auto expected = ExpectedFramesRgb(ConformanceFile("anim_160x120.loop2.frames"), 160, 120);
    for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(run.snapshots[i].rgb == expected[i]) << "pass " << i;
    // Frame 19 stays until its time is up and the sound queued behind it
    // (the file's half-second lead) has played; then frame 0 follows.
    const double held = static_cast<double>(run.snapshots[20].time) - run.snapshots[19].time;
    EXPECT_GE(held, 66.0);
    EXPECT_LE(held, 66.66 + 500 + 10);
    // The first loop's sound plays in full (its end is not dropped by the
    // return); the second runs to the end of its last frame's time.
    const std::vector<uint8_t> pcm = ReadWholeFile(ConformanceFile("anim_160x120.track0.pcm"));
    ASSERT_EQ(run.audio.size(), 1u);
    const std::vector<uint8_t>& played = run.audio[0].pcm;
    ASSERT_GE(played.size(), kProbeBytes + pcm.size() + 117600 - 200);
    EXPECT_EQ(std::memcmp(played.data() + kProbeBytes, pcm.data(), pcm.size()), 0);
    const size_t second = played.size() - kProbeBytes - pcm.size();
    EXPECT_EQ(std::memcmp(played.data() + kProbeBytes + pcm.size(), pcm.data(), std::min(second, pcm.size())), 0);
}

TEST(RecordedRun, PicturesAndSoundOfOneLengthLoopWithNoPause) {
    // movra-encode's defaults: a 1000 ms lead, silence behind the sound.
    // What is queued at the last frame is that silence: dropped, not waited for.
    const RecordedRun run = PlayRecorded({std::string(MOVRA_TEST_DATA) + "/player/same_length_8x8.mvr", "/L3"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.snapshots.size(), 45u);
    for (size_t k = 1; k < 45; ++k)
        EXPECT_NEAR(static_cast<double>(run.snapshots[k].time) - run.snapshots[k - 1].time, 66.67, 2.0) << k;
    // The sound runs on: each loop's second of it in full, one after the other.
    ASSERT_EQ(run.audio.size(), 1u);
    const std::vector<uint8_t>& played = run.audio[0].pcm;
    ASSERT_GE(played.size(), kProbeBytes + 3 * 8000 - 16);
    EXPECT_EQ(std::memcmp(played.data() + kProbeBytes, played.data() + kProbeBytes + 8000, 8000), 0);
    EXPECT_EQ(std::memcmp(played.data() + kProbeBytes, played.data() + kProbeBytes + 16000, played.size() - kProbeBytes - 16000), 0);
    EXPECT_GT(std::count_if(played.end() - 400, played.end(), [](uint8_t b) { return b != 0x80; }), 300);
}

TEST(RecordedRun, LoopsOnTheTimerClockGiveEveryFrameItsPeriod) {
    // Without sound the return to frame 0 must not eat frame 0's time.
    struct Case {
        std::vector<std::string> args;
        uint32_t frames, loops, periodMs;
    };
    const Case cases[] = {
        {{ConformanceFile("tiny_8x8.mvr"), "/L4"}, 3, 4, 100},
        {{ConformanceFile("doubled_96x64.mvr"), "/T0/L2"}, 8, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RecordedRun run = PlayRecorded(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.snapshots.size(), size_t{c.frames} * c.loops);
        const uint32_t start = run.snapshots.front().time;
        for (size_t i = 0; i < run.snapshots.size(); ++i) {
            EXPECT_EQ(run.snapshots[i].frame, i % c.frames) << "pass " << i;
            EXPECT_NEAR(run.snapshots[i].time, start + static_cast<double>(i * c.periodMs), 2.0) << "pass " << i;
        }
    }
}

TEST(RecordedRun, SoundOnlyShowsAGrowingStrip) {
    const RecordedRun run = PlayRecorded({ConformanceFile("doubled_96x64.mvr"), "/O"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.snapshots.size(), 8u);
    for (size_t i = 0; i < run.snapshots.size(); ++i) {
        const Snapshot& s = run.snapshots[i];
        ASSERT_EQ(s.width, 160u);
        ASSERT_EQ(s.height, 1u);
        // n = frame x 160 / 8 + 1 pixels of colour 9, the rest colour 0.
        const size_t n = i * 160 / 8 + 1;
        const uint8_t* lit = &s.rgb[3 * (n - 1)];
        const uint8_t* dark = &s.rgb[3 * n];
        EXPECT_FALSE(std::memcmp(lit, dark, 3) == 0) << i;
    }
    EXPECT_EQ(run.audio.size(), 1u);
}

TEST(RecordedRun, ListPlaysInOrderAndLoops) {
    const RecordedRun run = PlayRecorded({ConformanceFile("tiny_8x8.mvr"), ConformanceFile("doubled_96x64.mvr"), "/L2"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint32_t> widths;
    for (const Snapshot& s : run.snapshots)
        if (widths.empty() || widths.back() != s.width) widths.push_back(s.width);
    EXPECT_EQ(widths, (std::vector<uint32_t>{8, 96, 8, 96}));
}

TEST(RecordedRun, SummaryOfAKnownRun) {
    const RecordedRun run = PlayRecorded({ConformanceFile("tiny_8x8.mvr"), "/S", "/P"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The headless box prints "title: text" without the CRs; the box drops
    // one of the text's two leading spaces. Virtual time: every frame takes
    // no time, so no frame was timed. The memory figure is the decoder's
    // own business and only has to be there.
    std::string text = run.err;
    const std::string label = "Memory used for playback: ";
    const size_t at = text.find(label);
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find('\n', at);
    EXPECT_GT(std::atoi(text.c_str() + at + label.size()), 0);
    text.replace(at + label.size(), end - at - label.size(), "M");
    EXPECT_EQ(text,
              "Movra Summary:  Frame rate: 10.0\n  Frame rate obtained: 10.0\n  Total frames played: 3\n"
              "  Skipped frames: 0\n  Sound skips: 0\n  Total playback time: 300 milliseconds\n"
              "  Total open time: 0 milliseconds\n\n  Average frame size: 17\n"
              "  Highest one second data rate: 52\n  Highest one second data rate start frame: 1\n"
              "  Speed of playback device: 0\n  Memory used for playback: M\n"
              "  Total extra buffering memory: 0\n  Highest extra buffering memory used: 0\n\n"
              "  Percentage spent decompressing: 0.0\n  Percentage spent blitting: 0.0\n"
              "  Percentage spent reading: 0.0\n  Percentage spent background reading: 0.0 (when idle)\n\n"
              "  Slowest frame: 1  Frame rate: 1.0\n  Second slowest frame: 1  Frame rate: 1.0\n\n"
              "  Screen colors: 16777216\n  Display blitter: Window with direct pixels\n");
}

TEST(RecordedRun, BadFilesAndSwitches) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"/nowhere/missing.mvr"}, "error: MovraPlay:  Error opening file: /nowhere/missing.mvr: "},
        {{"/nowhere/missing"}, "error: MovraPlay:  Error opening file: /nowhere/missing.Mvr: "},
        {{ConformanceFile("tiny_8x8.json")}, "Error opening file: "},
        // A bad switch is named in one line, as every tool does.
        {{ConformanceFile("tiny_8x8.mvr"), "/Y"}, "error: MovraPlay:  Bad switch: /Y (try --help)\n"},
        {{ConformanceFile("tiny_8x8.mvr"), "/X99999999999"}, "error: MovraPlay:  Bad switch: /X99999999999 (try --help)\n"},
        {{ConformanceFile("tiny_8x8.mvr"), "/%"}, "error: MovraPlay:  Bad switch: /% (try --help)\n"},
        {{ConformanceFile("tiny_8x8.mvr"), "/L2", "/L3"}, "error: MovraPlay:  Bad switch: /L3 (try --help)\n"},
        {{"/S"}, "Usage: movraplay"},
        {{ConformanceFile("tiny_8x8.mvr"), "/W-5"}, "error: MovraPlay:  Error opening graphics buffer."},
        {{ConformanceFile("tiny_8x8.mvr"), "/W100000/H100000"}, "Error opening graphics buffer."},
        // Options are options, "--" ends them.
        {{"--bogus", ConformanceFile("tiny_8x8.mvr")}, "movraplay: unknown option --bogus (try --help)\n"},
        {{"-x", ConformanceFile("tiny_8x8.mvr")}, "movraplay: unknown option -x (try --help)\n"},
        {{"--", "--help"}, "Error opening file: --help.Mvr: "},
    };
    for (const Case& c : cases) {
        const RecordedRun run = PlayRecorded(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (std::strstr(c.message, "(try --help)")) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_TRUE(run.snapshots.empty());
        }
    }
    // After "--" every argument is a name, even one that looks like a switch or an option.
    link_test::TempFolder dir;
    const std::vector<uint8_t> tiny = ReadWholeFile(ConformanceFile("tiny_8x8.mvr"));
    link_test::WriteFile(dir.path() + "/--clip.mvr", std::string(tiny.begin(), tiny.end()));
    const RecordedRun named = PlayRecorded({"/L2", "--", dir.path() + "/--clip.mvr"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.snapshots.size(), 6u);
    // A list whose second file is missing plays the first and stops there.
    const RecordedRun run =
        PlayRecorded({ConformanceFile("tiny_8x8.mvr"), "/nowhere/b.mvr", ConformanceFile("doubled_96x64.mvr")});
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.snapshots.empty());
    EXPECT_EQ(run.snapshots.back().width, 8u);
}

TEST(RecordedRun, OpenErrorsSayWhyInOneLine) {
    link_test::TempFolder dir;
    const std::vector<uint8_t> tiny = ReadWholeFile(ConformanceFile("tiny_8x8.mvr"));
    link_test::WriteFile(dir.path() + "/short.mvr", std::string(tiny.begin(), tiny.begin() + 60));
    ::mkdir((dir.path() + "/adir").c_str(), 0700);
    const std::pair<std::string, const char*> cases[] = {
        {dir.path() + "/missing.mvr", "cannot open: No such file or directory"},
        {ConformanceFile("tiny_8x8.json"), "not a Movra file"},
        {dir.path() + "/short.mvr", "truncated"},
        {dir.path() + "/adir", "is a directory"},
    };
    for (const auto& [name, reason] : cases) {
        const RecordedRun run = PlayRecorded({name});
        EXPECT_EQ(run.status, 1) << name;
        // The box carries the reason; nothing else is printed.
        const std::string box = "error: MovraPlay:  Error opening file: " + name + ": ";
        EXPECT_EQ(run.err.rfind(box, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.size() - 2, run.err.find(".\n")) << run.err;
    }
}

TEST(RecordedRun, NamesWithoutExtensionPlay) {
    link_test::TempFolder dir;
    const std::vector<uint8_t> tiny = ReadWholeFile(ConformanceFile("tiny_8x8.mvr"));
    link_test::WriteFile(dir.path() + "/clipfile", std::string(tiny.begin(), tiny.end()));
    link_test::WriteFile(dir.path() + "/demo.mvr", std::string(tiny.begin(), tiny.end()));
    for (const char* name : {"/clipfile", "/demo"}) {
        const RecordedRun run = PlayRecorded({dir.path() + name});
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_EQ(run.snapshots.size(), 3u) << name;
    }
}

TEST(RecordedRun, TruncatedFileEndsWhereTheReadFailsWithAnError) {
    // The frames past the cut can't be read: the file ends at the first
    // of them, whatever loops or files follow, and the run says so.
    link_test::TempFolder dir;
    const std::string cut = dir.path() + "/cut.mvr";
    const std::vector<uint8_t> whole = ReadWholeFile(ConformanceFile("anim_160x120.mvr"));
    link_test::WriteFile(cut, std::string(whole.begin(), whole.begin() + 64000));
    for (const std::vector<std::string>& args : {std::vector<std::string>{cut}, {cut, "/L3"},
                                                 {cut, ConformanceFile("tiny_8x8.mvr")}}) {
        const RecordedRun run = PlayRecorded(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("error: MovraPlay:  Error reading file: " + cut + "."), std::string::npos) << run.err;
        ASSERT_FALSE(run.snapshots.empty());
        // Only the frames read in full were shown, each once, in order.
        EXPECT_LT(run.snapshots.size(), 20u);
        for (size_t i = 0; i < run.snapshots.size(); ++i) EXPECT_EQ(run.snapshots[i].frame, i);
        EXPECT_EQ(run.snapshots.back().width, 160u);
    }
}

TEST(RecordedRun, HelpAndVersion) {
    const RecordedRun help = PlayRecorded({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(" Usage: movraplay [/switches] FILE...\n Plays", 0), 0u) << help.out;
    EXPECT_EQ(help.out.find('\t'), std::string::npos);
    EXPECT_EQ(help.out.find('\r'), std::string::npos);
    const RecordedRun version = PlayRecorded({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("movraplay ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace movra::player_test

namespace movra::player_test {
namespace {

#ifdef MOVRA_SELFPLAY_EXE
TEST(RecordedRun, SelfPlayingCopyPlaysItsVideoWithNoArguments) {
    link_test::TempFolder dir;
    const std::string out = dir.path() + "/selfplay";
    const link_test::Run built = link_test::RunProgram(
        MOVRA_SELFPLAY_EXE, {"--player", MOVRA_PLAYER_EXE, "-o", out, ConformanceFile("doubled_96x64.mvr"), "/I4"});
    ASSERT_EQ(built.status, 0) << built.err;
    RecordedRun run = PlayRecordedProgram(out, {});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto expected = ExpectedFramesRgb(ConformanceFile("doubled_96x64.frames"), 96, 128);
    ASSERT_EQ(run.snapshots.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(run.snapshots[i].rgb == expected[i]) << i;
    // A file named on the command line plays after the appended video.
    run = PlayRecordedProgram(out, {ConformanceFile("tiny_8x8.mvr")});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.snapshots.size(), expected.size() + 3);
    EXPECT_EQ(run.snapshots.back().width, 8u);
}

TEST(RecordedRun, SelfPlayBuilderFindsThePlayerOfItsBuildTree) {
    // Without --player and with nothing on PATH, the build tree's tool
    // copies the build tree's player.
    link_test::TempFolder dir;
    const std::string out = dir.path() + "/selfie";
    const link_test::Run built =
        link_test::RunProgram(MOVRA_SELFPLAY_EXE, {"-o", out, ConformanceFile("tiny_8x8.mvr")}, {"PATH=" + dir.path()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::vector<uint8_t> player = ReadWholeFile(MOVRA_PLAYER_EXE);
    const std::vector<uint8_t> copy = ReadWholeFile(out);
    ASSERT_GT(copy.size(), player.size());
    const RecordedRun run = PlayRecordedProgram(out, {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.snapshots.size(), 3u);
}
#endif

#ifdef MOVRA_FRONTEND_EXE
TEST(RecordedRun, FrontEndGetsTheReport) {
    link_test::RuntimeFolder runtime;
    const link_test::Run run = link_test::RunProgram(
        MOVRA_FRONTEND_EXE, {"--number", "7", "--player", MOVRA_PLAYER_EXE, "--", ConformanceFile("tiny_8x8.mvr")},
        {"MOVRA_PLATFORM=headless", "MOVRA_HEADLESS_CLOCK=virtual"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("MovraPlay - V3.1p  "), std::string::npos) << run.out;
}
#endif

}  // namespace
}  // namespace movra::player_test

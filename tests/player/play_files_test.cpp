// PlayFiles in process on the headless backend and its virtual clock: keys,
// focus, window placement and styles, caption, differences-only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "player/play_loop.h"
#include "link/process.h"
#include "player/recorded_run.h"

namespace movra::player {
namespace {

namespace headless = platform::headless;
using platform::Event;
using platform::EventType;
using player_test::ConformanceFile;

// The state after one shown frame. The window is held by value, so later frames don't alter
// earlier entries.
struct Shown {
    uint32_t frame, time;
    headless::WindowState window;
};

class PlayFilesTest : public ::testing::Test {
protected:
    // Sets up each test on a fresh record and a clock that starts at 1000. The focus test works
    // out its times from that value.
    void SetUp() override {
        ::setenv("MOVRA_PLATFORM", "headless", 1);
        ASSERT_NE(platform::ActiveBackend(), nullptr);
        headless::ClearRecords();
        platform::UseVirtualClock(true);
        platform::SetVirtualTime(1000);
        // The entry is stored before onFrame runs, so a test's callback can rely on it. The pass
        // number is the index in shown, which means that shown.clear() makes it start at 0 again
        // for the next Play.
        SetFrameHook([this](uint32_t frame) {
            shown.push_back({frame, platform::TimeGetTime(), headless::CurrentWindow()});
            if (onFrame) onFrame(frame, shown.size() - 1);
        });
    }
    void TearDown() override {
        // The hook captures this, so it has to be gone before the fixture is destroyed.
        SetFrameHook(nullptr);
        platform::UseVirtualClock(false);
    }

    int Play(const std::string& switches, const std::vector<std::string>& files) {
        return PlayFiles(switches, files);
    }
    // Queues the character alone, with no KeyDown before it. Called from onFrame, it is handled
    // only once the play loop next reads its events.
    static void Key(uint32_t character) { headless::PushEvent({EventType::Char, character, 0}); }

    std::vector<Shown> shown;
    // Called after pass `pass` (counted over the whole run) showed frame.
    std::function<void(uint32_t frame, size_t pass)> onFrame;
};

std::vector<uint32_t> Frames(const std::vector<Shown>& shown) {
    std::vector<uint32_t> frames;
    for (const Shown& s : shown) frames.push_back(s.frame);
    return frames;
}

TEST_F(PlayFilesTest, PauseStepsOneFramePerEnterAndResumes) {
    onFrame = [](uint32_t, size_t pass) {
        // All three keys are queued at once: the blank pauses, then each Enter releases a single
        // frame, 3 and then 4.
        if (pass == 2) {
            Key(' ');   // pause after frame 2
            Key(13);    // frame 3
            Key(13);    // frame 4
        }
        // Nothing else in this test ends the pause.
        if (pass == 4) Key(' ');  // resume
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    std::vector<uint32_t> all(20);
    for (uint32_t i = 0; i < 20; ++i) all[i] = i;
    EXPECT_EQ(Frames(shown), all);
    // Pausing switched the sound off: the device was closed and opened again.
    EXPECT_GE(headless::AudioRecords().size(), 2u);
}

TEST_F(PlayFilesTest, SkipMovesToTheNextFileAndQuitEndsTheRun) {
    onFrame = [](uint32_t frame, size_t pass) {
        if (pass == 0 && frame == 0) Key('.');
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr"), ConformanceFile("tiny_8x8.mvr")}), 0);
    // One frame of the first file, which is left at once, and all 3 of the second.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].window.width, 160);
    EXPECT_EQ(shown[1].window.width, 8);

    // Code 27 is Escape. A bare /L loops without end, so only the key can finish the run: pressed
    // on pass 1, it leaves exactly passes 0 and 1.
    for (const uint32_t code : {27u, uint32_t{'q'}}) {
        shown.clear();
        onFrame = [code](uint32_t, size_t pass) {
            if (pass == 1) Key(code);
        };
        EXPECT_EQ(Play("/L", {ConformanceFile("tiny_8x8.mvr")}), 0);
        EXPECT_EQ(shown.size(), 2u) << code;
    }
    // The close command and Alt+F4 quit too.
    for (const Event quit : {Event{EventType::Close, 0, 0}, Event{EventType::KeyDown, platform::key::kF1 + 3,
                                                                  platform::kModAlt}}) {
        shown.clear();
        onFrame = [quit](uint32_t, size_t pass) {
            if (pass == 0) headless::PushEvent(quit);
        };
        EXPECT_EQ(Play("/L", {ConformanceFile("tiny_8x8.mvr")}), 0);
        EXPECT_EQ(shown.size(), 1u);
    }
}

TEST_F(PlayFilesTest, DisabledControlsIgnoreTheirKeys) {
    onFrame = [](uint32_t, size_t pass) {
        // Every way to quit, pause or skip is tried on the first frame. None may have an effect,
        // so both loops show all 3 frames.
        if (pass == 0) {
            Key(27);
            Key(' ');
            Key('.');
            headless::PushEvent({EventType::Close, 0, 0});
        }
    };
    EXPECT_EQ(Play("/U7 /L2", {ConformanceFile("tiny_8x8.mvr")}), 0);
    EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
}

TEST_F(PlayFilesTest, FocusLossHoldsThePictureUntilTheFocusReturns) {
    platform::TimerId timer = 0;
    // The file's frames are about 66.7 ms apart, so frame 3 is due some 200 ms after the start at
    // 1000; 67 rounds the period up, giving 1201.
    const uint32_t lostAt = 1000 + 3 * 67;
    onFrame = [&](uint32_t, size_t pass) {
        if (pass == 3) {
            headless::PushEvent({EventType::FocusLost, 0, 0});
            // The timer runs while playback is held and is the only source of the focus event that
            // lets it go on. It has to be stopped after Play, or it could fire into the next run.
            timer = platform::ActiveBackend()->timers->StartTimer(500, [] {
                headless::PushEvent({EventType::FocusGained, 0, 0});
            });
        }
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    platform::ActiveBackend()->timers->StopTimer(timer);
    ASSERT_EQ(shown.size(), 20u);
    // Frame 4 waits for the focus to return, 500 ms after it was lost.
    EXPECT_GE(shown[4].time, lostAt + 500);
    EXPECT_LT(shown[3].time, lostAt + 10);

    // With /J the focus doesn't matter.
    shown.clear();
    // onFrame is still set and shown was cleared, so the focus is lost at pass 3 once more. This
    // time the gap to frame 4 must stay near one period, far below the 500 ms wait.
    EXPECT_EQ(Play("/J", {ConformanceFile("anim_160x120.mvr")}), 0);
    platform::ActiveBackend()->timers->StopTimer(timer);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_LT(shown[4].time - shown[3].time, 80u);
}

TEST_F(PlayFilesTest, WindowPlacementStyleAndCaption) {
    EXPECT_EQ(Play("/Q", {ConformanceFile("anim_160x120.mvr")}), 0);
    ASSERT_FALSE(shown.empty());
    // A reference into shown: it is dead after the clear() below and must not be used from there
    // on.
    const headless::WindowState& w = shown[0].window;
    // Captions count from 1 while frame numbers count from 0, so frame 0 reads 1 and frame 19
    // reads 20.
    EXPECT_EQ(w.caption, "MovraPlay - Frame: 1");
    EXPECT_EQ(shown.back().window.caption, "MovraPlay - Frame: 20");
    // Centred: the client area in the middle of the 1024 x 768 screen.
    EXPECT_EQ(w.x, (1024 - 160) / 2);
    EXPECT_EQ(w.y, (768 - 120) / 2);
    EXPECT_TRUE(w.decorated);

    shown.clear();
    // Zero is a real position here, not a sign for "not given": otherwise this 8 x 8 window would
    // be centred at 508, 380.
    EXPECT_EQ(Play("/X0 /Y0 /I4", {ConformanceFile("tiny_8x8.mvr")}), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown[0].window.decorated);
    EXPECT_EQ(shown[0].window.x, 0);
    EXPECT_EQ(shown[0].window.y, 0);

    shown.clear();
    EXPECT_EQ(Play("/W320 /H240", {ConformanceFile("anim_160x120.mvr")}), 0);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].window.width, 320);
    EXPECT_EQ(shown[0].window.height, 240);
}

TEST_F(PlayFilesTest, DifferencesOnlyStartsEachFrameFromColourZero) {
    EXPECT_EQ(Play("/K", {ConformanceFile("tiny_8x8.mvr")}), 0);
    ASSERT_EQ(shown.size(), 3u);
    // Frame 2 changes no block: all that is left is colour 0.
    const std::vector<uint32_t>& px = shown[2].window.pixels;
    // Without this check an empty picture would pass the loop below unseen.
    ASSERT_FALSE(px.empty());
    for (uint32_t p : px) EXPECT_EQ(p, px[0]);
    const std::vector<uint32_t>& first = shown[0].window.pixels;
    // Shows that the first frame has more than one colour, so the even picture of frame 2 is no
    // accident of the file.
    bool varied = false;
    for (uint32_t p : first) varied |= p != first[0];
    EXPECT_TRUE(varied);
}

TEST_F(PlayFilesTest, VolumeAndMuteKeysSetTheTrackVolume) {
    std::vector<uint16_t> volumes;
    onFrame = [&](uint32_t, size_t pass) {
        const auto records = headless::AudioRecords();
        // Taken before this pass's keys are queued, so a key's effect shows in later entries only.
        // The checks below look two passes after each key.
        if (!records.empty()) volumes.push_back(records.back().volumeLeft);
        if (pass == 1) {
            Key('9');
            Key('9');
        }
        if (pass == 3) Key('m');
        if (pass == 5) Key('0');  // unmutes and raises
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    ASSERT_GE(volumes.size(), 8u);
    // Each 9 takes off a tenth of full volume: two of them give 65535 x 8 / 10 = 52428. Muting
    // reads as 0 but keeps that level, so the 0 key goes up from it to nine tenths, 58981.
    EXPECT_EQ(volumes[1], 65535);
    EXPECT_EQ(volumes[3], 65535u * 8 / 10);
    EXPECT_EQ(volumes[5], 0);
    EXPECT_EQ(volumes[7], 65535u * 9 / 10);
}

TEST_F(PlayFilesTest, FullScreenKeyToggles) {
    onFrame = [](uint32_t, size_t pass) {
        // The switch takes effect from the following pass: f on pass 1 shows in pass 2, and f on
        // pass 3 is undone by pass 4.
        if (pass == 1 || pass == 3) Key('f');
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    ASSERT_GE(shown.size(), 5u);
    EXPECT_FALSE(shown[1].window.fullScreen);
    EXPECT_TRUE(shown[2].window.fullScreen);
    EXPECT_FALSE(shown[4].window.fullScreen);
}

TEST_F(PlayFilesTest, ScreenshotKeySavesThePictureAsShown) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    link_test::TempFolder dir;
    // The picture is saved in the current folder, which is why the test moves to a temporary one.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    onFrame = [](uint32_t, size_t pass) {
        if (pass == 1) Key('s');
    };
    EXPECT_EQ(Play("", {ConformanceFile("tiny_8x8.mvr")}), 0);
    // Pass 1 shows frame 1, and the file name counts from 1 with five digits, hence 00002.
    const std::string png = link_test::ReadFile(dir.path() + "/tiny_8x8-frame00002.png");
    // Goes back before the ASSERT below, which could otherwise end the test with the process still
    // in the temporary folder.
    EXPECT_EQ(::chdir(saved), 0);
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with an 8-byte signature whose bytes 1 to 3 are these letters.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace movra::player

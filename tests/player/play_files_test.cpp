// PlayFiles in process on the headless backend and its virtual clock: keys,
// focus, window placement and styles, caption, differences-only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <png.h>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "fuzz/loop_input.h"
#include "player/osd.h"
#include "player/play_loop.h"
#include "player/player_window.h"
#include "player/screenshot.h"
#include "link/process.h"
#include "player/recorded_run.h"
#include "sound/buffer_driver.h"
#include "sound/driver_table.h"
#include "writer/movra_encode.h"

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
    void SetUp() override {
        ::setenv("MOVRA_PLATFORM", "headless", 1);
        ASSERT_NE(platform::ActiveBackend(), nullptr);
        // The tests read what each device played.
        headless::KeepPlayedAudio(true);
        headless::ClearRecords();
        platform::UseVirtualClock(true);
        platform::SetVirtualTime(1000);
        SetFrameHook([this](uint32_t frame) {
            shown.push_back({frame, platform::TimeGetTime(), headless::CurrentWindow()});
            if (onFrame) onFrame(frame, shown.size() - 1);
        });
    }
    void TearDown() override {
        SetFrameHook(nullptr);
        platform::UseVirtualClock(false);
    }

    int Play(const std::string& switches, const std::vector<std::string>& files) {
        return PlayFiles(switches, files);
    }
    static void Key(uint32_t character) { headless::PushEvent({EventType::Char, character, 0}); }
    // Calls fn once, ms from now on the virtual clock.
    static void After(uint32_t ms, std::function<void()> fn) {
        platform::PeriodicTimers* timers = platform::ActiveBackend()->timers;
        auto id = std::make_shared<platform::TimerId>(0);
        *id = timers->StartTimer(ms, [id, fn = std::move(fn)] {
            platform::ActiveBackend()->timers->StopTimer(*id);
            fn();
        });
    }

    std::vector<Shown> shown;
    // Called after pass `pass` (counted over the whole run) showed frame.
    std::function<void(uint32_t frame, size_t pass)> onFrame;
};

// Bytes played by the audio devices from the index-th opened on.
size_t PlayedSince(size_t index) {
    size_t n = 0;
    const auto records = headless::AudioRecords();
    for (size_t i = index; i < records.size(); ++i) n += records[i].played.size();
    return n;
}

bool AnyDeviceOpen() {
    for (const headless::AudioRecord& r : headless::AudioRecords())
        if (r.open) return true;
    return false;
}

// A copy of ring_raw8.mvr whose frame count (offset 12) says 1.
std::string OneFrameRingFile(const link_test::TempFolder& dir) {
    std::vector<uint8_t> bytes = player_test::ReadWholeFile(ConformanceFile("ring_raw8.mvr"));
    bytes[12] = 1;
    bytes[13] = bytes[14] = bytes[15] = 0;
    const std::string path = dir.path() + "/ring_one_frame.mvr";
    link_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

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

TEST_F(PlayFilesTest, FullScreenKeyScalesThePictureKeepingItsShapeCentred) {
    struct Case {
        const char* name;
        uint32_t width, height;  // as shown
    };
    // 4:3 fills the 1024 x 768 screen; 3:4 gets bars left and right.
    for (const Case c : {Case{"anim_160x120", 160, 120}, Case{"doubled_96x64", 96, 128}}) {
        SCOPED_TRACE(c.name);
        shown.clear();
        onFrame = [](uint32_t, size_t pass) {
            if (pass == 1) Key('f');
        };
        EXPECT_EQ(Play("", {ConformanceFile(std::string(c.name) + ".mvr")}), 0);
        ASSERT_GE(shown.size(), 3u);
        const headless::WindowState& w = shown[2].window;
        ASSERT_TRUE(w.fullScreen);
        ASSERT_EQ(w.width, 1024);
        ASSERT_EQ(w.height, 768);
        const auto expected = player_test::ExpectedFramesRgb(ConformanceFile(std::string(c.name) + ".frames"), c.width, c.height);
        const std::vector<uint8_t>& frame = expected[shown[2].frame];
        int32_t aw = 1024, ah = static_cast<int32_t>(1024 * c.height / c.width);
        if (ah > 768) {
            ah = 768;
            aw = static_cast<int32_t>(768 * c.width / c.height);
        }
        const int32_t ax = (1024 - aw) / 2, ay = (768 - ah) / 2;
        for (int32_t y = 0; y < 768; y += 7) {
            for (int32_t x = 0; x < 1024; x += 5) {
                const uint32_t got = w.pixels[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)];
                uint32_t want = 0;
                if (x >= ax && x < ax + aw && y >= ay && y < ay + ah) {
                    const size_t sx = static_cast<size_t>(x - ax) * c.width / static_cast<size_t>(aw);
                    const size_t sy = static_cast<size_t>(y - ay) * c.height / static_cast<size_t>(ah);
                    const uint8_t* p = &frame[(sy * c.width + sx) * 3];
                    want = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
                }
                ASSERT_EQ(got, want) << x << "," << y;
            }
        }
    }
}

TEST_F(PlayFilesTest, ScreenshotKeySavesThePictureAsShown) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    link_test::TempFolder dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    onFrame = [](uint32_t, size_t pass) {
        if (pass == 1) Key('s');
    };
    // Stretched by /W /H: the file holds the picture at the size shown.
    EXPECT_EQ(Play("/W20/H12", {ConformanceFile("tiny_8x8.mvr")}), 0);
    const std::string path = dir.path() + "/tiny_8x8-frame00002.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const bool opened = png_image_begin_read_from_file(&image, path.c_str()) != 0;
    EXPECT_EQ(::chdir(saved), 0);
    ASSERT_TRUE(opened) << image.message;
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, 20u);
    ASSERT_EQ(image.height, 12u);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
    const auto expected = player_test::ExpectedFramesRgb(ConformanceFile("tiny_8x8.frames"), 8, 8);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(std::memcmp(&rgb[(y * 20 + x) * 3], &expected[1][((y * 8 / 12) * 8 + x * 8 / 20) * 3], 3), 0)
                << x << "," << y;
}

TEST_F(PlayFilesTest, EveryFileLoopedNTimesEnds) {
    link_test::TempFolder dir;
    struct Case {
        std::string file;
        uint32_t framesPerPass;
    };
    // The one-frame ring file returns from its ring frame to its ring frame.
    const Case files[] = {{OneFrameRingFile(dir), 1}, {ConformanceFile("ring_raw8.mvr"), 10},
                          {ConformanceFile("tiny_8x8.mvr"), 3}, {ConformanceFile("anim_160x120.mvr"), 20}};
    const std::pair<const char*, uint32_t> switches[] = {{"/L2", 2}, {"/L3 /T0", 3}, {"/L4 /F", 4}};
    for (const Case& c : files) {
        for (const auto& [text, loops] : switches) {
            SCOPED_TRACE(c.file + " " + text);
            shown.clear();
            const size_t most = size_t{c.framesPerPass} * loops;
            onFrame = [most](uint32_t, size_t pass) {
                if (pass == most + 10) headless::PushEvent({EventType::Close, 0, 0});
            };
            EXPECT_EQ(Play(text, {c.file}), 0);
            EXPECT_EQ(shown.size(), most);
        }
    }
}

TEST_F(PlayFilesTest, TheLoopHarnessEndsOnEveryFile) {
    link_test::TempFolder dir;
    // Loops, rate, tracks off, no skipping, preload and a list of two.
    const uint8_t controls[] = {0x00, 0x05, 0x2a, 0x13, 0xc6, 0x61, 0x9f};
    for (const std::string& file : {OneFrameRingFile(dir), ConformanceFile("ring_raw8.mvr"),
                                    ConformanceFile("tiny_8x8.mvr"), ConformanceFile("doubled_96x64.mvr")}) {
        const std::vector<uint8_t> bytes = player_test::ReadWholeFile(file);
        for (const uint8_t control : controls) {
            std::vector<uint8_t> input{control};
            input.insert(input.end(), bytes.begin(), bytes.end());
            fuzz::RunLoopInput(input.data(), input.size());  // aborts on an overrun
        }
    }
}

TEST_F(PlayFilesTest, AResumeTheDeviceRefusesKeepsFramesPacedAndTriesAgain) {
    // 15 frames a second; paused at frame 2 and resumed 300 ms later while
    // the device refuses to open; it opens again from 1000 ms after the pause.
    uint32_t resumedAt = 0;
    size_t devicesBeforeReturn = 0;
    onFrame = [&](uint32_t, size_t pass) {
        if (pass != 2) return;
        Key(' ');
        headless::SetAudioOpenFails(true);
        After(300, [&] {
            resumedAt = platform::TimeGetTime();
            Key(' ');
        });
        After(1000, [&] {
            devicesBeforeReturn = headless::AudioRecords().size();
            headless::SetAudioOpenFails(false);
        });
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_GE(shown[3].time, resumedAt);
    // Without its sound the file keeps its own frame rate on the timer.
    for (size_t k = 4; k < 20; ++k) EXPECT_NEAR(shown[k].time - shown[k - 1].time, 66.67, 2.0) << k;
    // The device came back at a frame: it played the rest of the file's sound.
    const auto records = headless::AudioRecords();
    ASSERT_GT(records.size(), devicesBeforeReturn);
    EXPECT_GT(records.back().played.size(), 88200u / 4);
}

TEST_F(PlayFilesTest, APauseCarriedIntoTheNextFileHoldsItsSound) {
    size_t firstFileDevices = 0, playedWhilePaused = 0;
    uint32_t resumedAt = 0;
    onFrame = [&](uint32_t, size_t pass) {
        if (pass != 2) return;
        firstFileDevices = headless::AudioRecords().size();
        Key(' ');
        Key('.');
        After(1000, [&] {
            playedWhilePaused = PlayedSince(firstFileDevices);
            resumedAt = platform::TimeGetTime();
            Key(' ');
        });
    };
    const std::string anim = ConformanceFile("anim_160x120.mvr");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Play("/S", {anim, anim}), 0);
    const std::string summary = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(summary.find("Sound skips: 0\n"), std::string::npos) << summary;
    ASSERT_EQ(shown.size(), 23u);
    // The second file's first frame is on screen, its sound held.
    EXPECT_LT(playedWhilePaused, 5880u / 4);
    EXPECT_LT(shown[3].time, resumedAt);
    // Resumed, the next frame comes at once (the sound clock restarts) and
    // the others at their times.
    EXPECT_GE(shown[4].time, resumedAt);
    for (size_t k = 5; k < 23; ++k) EXPECT_NEAR(shown[k].time - shown[k - 1].time, 66.67, 2.0) << k;
}

TEST_F(PlayFilesTest, LosingTheFocusSwitchesTheSoundOff) {
    size_t playedEarly = 0, playedLate = 0;
    bool openEarly = true;
    onFrame = [&](uint32_t, size_t pass) {
        if (pass != 3) return;
        headless::PushEvent({EventType::FocusLost, 0, 0});
        After(100, [&] {
            playedEarly = PlayedSince(0);
            openEarly = AnyDeviceOpen();
        });
        After(400, [&] { playedLate = PlayedSince(0); });
        After(500, [] { headless::PushEvent({EventType::FocusGained, 0, 0}); });
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_FALSE(openEarly);
    EXPECT_GT(playedEarly, 0u);
    EXPECT_EQ(playedLate, playedEarly);
    // And it is on again with the focus.
    EXPECT_GT(PlayedSince(0), playedLate);
}

TEST_F(PlayFilesTest, ScreenshotSaysWhereItWentAndUsesThePicturesFolderWhereItMust) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    link_test::TempFolder pictures;
    ::setenv("XDG_PICTURES_DIR", pictures.path().c_str(), 1);
    // Nobody can write here, not even root.
    ASSERT_EQ(::chdir("/proc"), 0);
    onFrame = [](uint32_t, size_t pass) {
        if (pass == 1) Key('s');
    };
    ::testing::internal::CaptureStderr();
    const int status = Play("/L2", {ConformanceFile("anim_160x120.mvr")});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::chdir(saved), 0);
    ::unsetenv("XDG_PICTURES_DIR");
    EXPECT_EQ(status, 0);
    const std::string path = pictures.path() + "/anim_160x120-frame00002.png";
    EXPECT_TRUE(std::ifstream(path).good()) << err;
    EXPECT_NE(err.find("movraplay: screenshot saved to " + path + "\n"), std::string::npos) << err;
    ASSERT_EQ(shown.size(), 40u);
    EXPECT_EQ(shown[2].window.caption, "MovraPlay - saved " + path);
    // For a moment only.
    EXPECT_EQ(shown.back().window.caption, "MovraPlay");
}

void KeyDown(uint32_t key) { headless::PushEvent({EventType::KeyDown, key, 0}); }
void Mouse(EventType type, int32_t x, int32_t y) { headless::PushEvent({type, 0, 0, x, y}); }

// An x of the position bar (picture pixels, window at the picture's size)
// that stands for frame of count.
int32_t BarX(uint32_t frame, uint32_t count) {
    const GraphicsBuffer* b = PlayerBuffer();
    for (int32_t x = 0; x < static_cast<int32_t>(b->width); ++x)
        if (uint32_t at = 0; Osd::FrameAt(b, x, static_cast<int32_t>(b->height) - 1, count, at) && at == frame) return x;
    ADD_FAILURE() << "no x on the bar for frame " << frame;
    return 0;
}

struct SeekFile {
    const char* name;
    uint32_t width, shownHeight, frames, periodHundredths;
    bool sound;
};

class SeekTest : public PlayFilesTest {
protected:
    void ExpectSeeksFollowDecodingInOrder(const char* switches);
};

// Seeks back with Home, forwards by a press on the bar, one frame back with
// `,` while paused: every frame shown is the one decoding in order gives
// (outside the position's rows), and after each seek while playing the
// track plays from the frame's byte.
void SeekTest::ExpectSeeksFollowDecodingInOrder(const char* switches) {
    const SeekFile files[] = {
        {"tiny_8x8", 8, 8, 3, 10000, false},
        {"anim_160x120", 160, 120, 20, 6666, true},
        {"ring_raw8", 128, 96, 10, 8000, true},
        {"doubled_96x64", 96, 128, 8, 10000, true},
    };
    for (const SeekFile& f : files) {
        {
            SCOPED_TRACE(f.name);
            shown.clear();
            headless::ClearRecords();
            const auto expected = player_test::ExpectedFramesRgb(ConformanceFile(std::string(f.name) + ".frames"),
                                                                 f.width, f.shownHeight);
            ASSERT_EQ(expected.size(), f.frames);
            const uint32_t target = f.frames * 2 / 3;
            struct SeekMark {
                uint32_t frame;
                size_t device;  // audio records before the seek
            };
            std::vector<SeekMark> seeks;
            std::vector<uint32_t> osdRows;
            std::vector<size_t> heard;  // the newest device's played bytes as each frame shows
            onFrame = [&](uint32_t frame, size_t pass) {
                osdRows.push_back(Osd::Rows(PlayerBuffer()));
                const auto now = headless::AudioRecords();
                heard.push_back(now.empty() ? 0 : now.back().played.size());
                if (pass == 1) {
                    KeyDown(platform::key::kHome);
                    seeks.push_back({0, headless::AudioRecords().size()});
                } else if (pass == 3) {
                    Mouse(EventType::MouseDown, BarX(target, f.frames), static_cast<int32_t>(f.shownHeight) - 2);
                    Mouse(EventType::MouseUp, 0, 0);
                    seeks.push_back({target, headless::AudioRecords().size()});
                } else if (pass == 5 && frame == target + 1) {
                    Key(' ');
                    Key(',');
                    Key(' ');
                    // Resumed, the sound starts at the time of the frame after the one shown.
                    seeks.push_back({target + 1, headless::AudioRecords().size()});
                }
            };
            EXPECT_EQ(Play(switches, {ConformanceFile(std::string(f.name) + ".mvr")}), 0);
            std::vector<uint32_t> want = {0, 1, 0, 1};
            for (uint32_t k = target; k < f.frames; ++k) {
                want.push_back(k);
                if (k == target + 1) want.insert(want.end(), {target, target + 1});
            }
            EXPECT_EQ(Frames(shown), want);
            // From the seek on, the frames keep their period (the clock restarted with the sound).
            for (size_t i = 0; i < shown.size(); ++i) {
                const Shown& s = shown[i];
                ASSERT_LT(s.frame, f.frames);
                ASSERT_EQ(s.window.width, static_cast<int32_t>(f.width));
                ASSERT_EQ(s.window.height, static_cast<int32_t>(f.shownHeight));
                const size_t rows = f.shownHeight - osdRows[i];
                bool same = true;
                for (size_t p = 0; p < rows * f.width && same; ++p) {
                    const uint8_t* e = &expected[s.frame][3 * p];
                    same = s.window.pixels[p] == (uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2]);
                }
                EXPECT_TRUE(same) << "pass " << i << ", frame " << s.frame;
            }
            if (!f.sound) continue;
            const auto pcm = player_test::ReadWholeFile(ConformanceFile(std::string(f.name) + ".track0.pcm"));
            const auto records = headless::AudioRecords();
            ASSERT_FALSE(records.empty());
            const platform::AudioFormat& af = records[0].format;
            const double frameBytes = double(af.BytesPerSecond()) * f.periodHundredths / 100000.0;
            for (const SeekMark& m : seeks) {
                SCOPED_TRACE("seek to " + std::to_string(m.frame));
                ASSERT_LT(m.device, records.size()) << "the track restarts on a device";
                const std::vector<uint8_t>& played = records[m.device].played;
                ASSERT_EQ(records[m.device].soundBuffer, *switches != 0);
                // The wave-out driver's open plays a probe before the track.
                const size_t probe = records[m.device].soundBuffer ? 0 : 4;
                ASSERT_GT(played.size(), probe + static_cast<size_t>(frameBytes) / 2);
                // Within the rounding to whole sample frames.
                const auto start = static_cast<size_t>(m.frame * frameBytes);
                bool found = false;
                for (size_t at = start >= 4 ? start - 4 : 0; at <= start + 4 && !found; ++at) {
                    if (at % af.BlockAlign() != 0 || at >= pcm.size()) continue;
                    const size_t n = std::min(played.size() - probe, pcm.size() - at);
                    found = std::equal(played.begin() + static_cast<std::ptrdiff_t>(probe),
                                       played.begin() + static_cast<std::ptrdiff_t>(probe + n),
                                       pcm.begin() + static_cast<std::ptrdiff_t>(at));
                }
                EXPECT_TRUE(found) << "the sound from the frame's byte on";
            }
            // The pictures after the press on the bar follow that sound: each
            // shows when the device has played the frames since the seek.
            const platform::AudioFormat& last = records[seeks[1].device].format;
            const size_t probe = records[seeks[1].device].soundBuffer ? 0 : 4;
            for (size_t pass = 4; pass < 6 && pass < shown.size(); ++pass) {
                const double since = double(heard[pass]) - double(probe);
                EXPECT_NEAR(since, static_cast<double>(pass - 4) * frameBytes, frameBytes / 2 + last.BlockAlign())
                    << "picture " << shown[pass].frame << " off its sound";
            }
        }
    }
}

TEST_F(SeekTest, SeeksShowTheFramesDecodingInOrderGivesWithTheirSound) { ExpectSeeksFollowDecodingInOrder(""); }

// The sound driver is chosen once a process: this one needs a process of
// its own (as ctest runs every test).
TEST_F(SeekTest, SeeksWithTheBufferDriver) {
    if (sound::DriverInstalled() && !sound::InstallDirectSoundDriver(nullptr))
        GTEST_SKIP() << "the wave-out driver is installed in this process";
    ExpectSeeksFollowDecodingInOrder("/Z");
}

// The position shows over the picture on every screen depth (the rows above
// it untouched), and in the caption where the picture can't take it: a
// full-screen picture that owns the palette, a picture too small for the text.
TEST_F(PlayFilesTest, ThePositionShowsOnEveryScreenOrInTheCaption) {
    struct Case {
        const char* what;
        uint32_t bits;
        uint32_t reserved;
        bool noStatic;
        const char* switches;
        const char* file;
        bool inPicture;  // the text and the bar
        bool inCaption;
    };
    const Case cases[] = {
        {"32-bit", 32, 0, false, "", "anim_160x120", true, false},
        {"16-bit", 16, 0, false, "", "anim_160x120", true, false},
        {"8-bit, 20 fixed colours", 8, 20, false, "", "anim_160x120", true, false},
        {"8-bit, all but black and white free", 8, 2, true, "", "anim_160x120", true, false},
        {"full screen 320 x 240", 8, 20, false, "/V1", "anim_160x120", false, true},
        {"too small for the text", 32, 0, false, "/L2", "tiny_8x8", true, true},
        {"sound only", 32, 0, false, "/O", "anim_160x120", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        headless::ClearRecords();
        platform::ScreenInfo screen;
        screen.width = 1024;
        screen.height = 768;
        screen.bitsPerPixel = c.bits;
        screen.workArea = {0, 0, 1024, 768};
        screen.reservedColors = c.reserved;
        screen.noStatic = c.noStatic;
        headless::SetScreen(screen);
        shown.clear();
        onFrame = [](uint32_t, size_t pass) {
            if (pass == 0) Key('o');
            if (pass == 2) Key('o');
        };
        const std::string file = std::string(c.file) + ".mvr";
        EXPECT_EQ(Play(c.switches, {ConformanceFile(file)}), 0);
        ASSERT_GE(shown.size(), 4u);
        const headless::WindowState& on = shown[1].window;
        const headless::WindowState& off = shown[3].window;
        // Light pixels in the bottom rows: the text and the filled bar.
        const auto lightBelow = [](const headless::WindowState& w, int32_t fromRow) {
            for (int32_t y = fromRow; y < w.height; ++y)
                for (int32_t x = 0; x < w.width; ++x) {
                    const uint32_t p = w.pixels[size_t(y) * w.width + x];
                    const int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
                    if (r > 200 && std::abs(r - g) < 24 && std::abs(g - b) < 24) return true;  // near white
                }
            return false;
        };
        if (!c.inPicture) {
            EXPECT_FALSE(lightBelow(on, 0)) << "nothing drawn over a full-screen picture (its palette is dark)";
        } else {
            EXPECT_TRUE(lightBelow(on, on.height - 4)) << "the bar";
            if (c.bits == 32) {
                const auto expected = player_test::ExpectedFramesRgb(
                    ConformanceFile(std::string(c.file) + ".frames"), static_cast<uint32_t>(off.width),
                    static_cast<uint32_t>(off.height));
                std::vector<uint32_t> want;
                for (size_t i = 0; i + 2 < expected[shown[3].frame].size(); i += 3) {
                    const uint8_t* e = &expected[shown[3].frame][i];
                    want.push_back(uint32_t{e[0]} << 16 | uint32_t{e[1]} << 8 | e[2]);
                }
                EXPECT_EQ(off.pixels, want) << "gone when toggled off";
            } else {
                EXPECT_FALSE(lightBelow(off, 0)) << "gone when toggled off (the palette is dark)";
            }
        }
        EXPECT_EQ(on.caption.find("0:00 / 0:0") != std::string::npos, c.inCaption) << on.caption;
        EXPECT_EQ(off.caption, "MovraPlay");
    }
}

// A press on the bar while the position is hidden only shows it; then a
// press seeks and dragging along the bar seeks with it, until the button
// is released; presses above the bar do nothing.
TEST_F(PlayFilesTest, PressingAndDraggingAlongTheBarSeek) {
    const int32_t barY = 118;
    onFrame = [](uint32_t, size_t pass) {
        if (pass == 1) Mouse(EventType::MouseDown, BarX(15, 20), barY);  // shows it
        if (pass == 2) Mouse(EventType::MouseUp, 0, 0);
        if (pass == 3) Mouse(EventType::MouseDown, BarX(10, 20), barY);  // 3 -> 10
        if (pass == 5) Mouse(EventType::MouseMove, BarX(5, 20), 40);     // dragged: 11 -> 5
        if (pass == 7) {
            Mouse(EventType::MouseUp, 0, 0);
            Mouse(EventType::MouseMove, BarX(17, 20), barY);             // no button: nothing
        }
        if (pass == 8) Mouse(EventType::MouseDown, BarX(17, 20), 50);    // above the bar: nothing
        if (pass == 9) Mouse(EventType::MouseUp, 0, 0);
    };
    EXPECT_EQ(Play("", {ConformanceFile("anim_160x120.mvr")}), 0);
    std::vector<uint32_t> want = {0, 1, 2, 3, 10, 11};
    for (uint32_t k = 5; k < 20; ++k) want.push_back(k);
    EXPECT_EQ(Frames(shown), want);
}

// Full screen keeps the picture's shape, centred: the position shows over
// the picture's bottom rows only, and presses find the bar where it shows.
TEST_F(PlayFilesTest, InFullScreenThePositionAndItsBarLieOverThePicture) {
    // 96 x 128 on 1024 x 768: six times, from x 224 to 800.
    int32_t pressX = 0;
    onFrame = [&](uint32_t, size_t pass) {
        if (pass == 0) Key('f');
        if (pass == 1) KeyDown(platform::key::kHome);
        if (pass == 2) {
            pressX = 224 + BarX(6, 8) * 6 + 3;
            Mouse(EventType::MouseDown, pressX, 765);
            Mouse(EventType::MouseUp, 0, 0);
        }
    };
    EXPECT_EQ(Play("", {ConformanceFile("doubled_96x64.mvr")}), 0);
    EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 0, 6, 7}));
    ASSERT_GE(shown.size(), 4u);
    const headless::WindowState& w = shown[3].window;
    ASSERT_EQ(w.width, 1024);
    ASSERT_EQ(w.height, 768);
    const auto at = [&w](int32_t x, int32_t y) { return w.pixels[size_t(y) * 1024 + size_t(x)]; };
    EXPECT_EQ(at(100, 760), 0u) << "beside the picture stays black";
    EXPECT_EQ(at(900, 760), 0u);
    // The filled bar, from 2 picture pixels in: light.
    EXPECT_EQ(at(224 + 2 * 6 + 3, 768 - 2 * 6 - 3), 0xEBEBEBu);
}

// A clip of seconds at 15 frames per second, 16 x 16, with an 8-bit track.
std::string LongClip(const link_test::TempFolder& dir, uint32_t seconds) {
    encode::MovieSettings settings;
    settings.width = settings.height = 16;
    encode::MovieEncoder encoder(settings);
    encode::TrackFormat format;
    format.compressed = false;
    format.sixteenBit = false;
    format.sampleRate = 8000;
    std::vector<uint8_t> pcm(size_t{seconds} * 8000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i / 800);
    encoder.AddTrack(format, std::move(pcm));
    uint8_t palette[768];
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i / 3);
    std::vector<uint8_t> picture(256);
    for (uint32_t k = 0; k < seconds * 15; ++k) {
        std::fill(picture.begin(), picture.end(), static_cast<uint8_t>(k));
        encoder.AddFrame(picture.data(), palette);
    }
    const std::string path = dir.path() + "/long.mvr";
    const std::vector<uint8_t> bytes = encoder.Finish();
    link_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// Left / Right 5 s, Down / Up 60 s, from where the picture is; a seek
// while paused shows its frame and stays paused; one past the end ends the
// file as its last frame would (or loops); the old keys keep their meaning.
TEST_F(PlayFilesTest, SeekKeysMoveBySecondsAndPastTheEndEndTheFile) {
    link_test::TempFolder dir;
    const std::string clip = LongClip(dir, 70);  // 1050 frames
    onFrame = [](uint32_t frame, size_t pass) {
        if (pass == 2) KeyDown(platform::key::kUp);      // 2 -> 902
        if (pass == 4) KeyDown(platform::key::kDown);    // 903 -> 3
        if (pass == 6) KeyDown(platform::key::kRight);   // 4 -> 79
        if (pass == 8) KeyDown(platform::key::kLeft);    // 80 -> 5
        if (pass == 9) KeyDown(platform::key::kLeft);    // 5 -> 0
        if (pass == 11) {                                // at 1: pause, 5 s on, stay
            Key(' ');
            KeyDown(platform::key::kRight);
        }
        if (pass == 12) {
            EXPECT_EQ(frame, 76u);
            After(3000, [] { Key(' '); });
        }
        if (pass == 14) KeyDown(platform::key::kUp);     // 78 -> 978
        if (pass == 16) KeyDown(platform::key::kUp);     // past the end
    };
    EXPECT_EQ(Play("/S", {clip}), 0);
    // No seek counts as skipped frames or sound skips.
    const auto messages = headless::Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().text.find("Skipped frames: 0\r\n"), std::string::npos) << messages.back().text;
    EXPECT_NE(messages.back().text.find("Sound skips: 0\r\n"), std::string::npos) << messages.back().text;
    const std::vector<uint32_t> want = {0, 1, 2, 902, 903, 3, 4, 79, 80, 5, 0, 1, 76, 77, 78, 978, 979};
    EXPECT_EQ(Frames(shown), want);
    // Paused: nothing shown for the three seconds.
    ASSERT_GE(shown.size(), 14u);
    EXPECT_GE(shown[13].time - shown[12].time, 3000u);
    EXPECT_EQ(Frames(shown).back(), 979u);

    // Looped, the end of the pass goes on at frame 0.
    shown.clear();
    onFrame = [](uint32_t, size_t pass) {
        if (pass == 1) KeyDown(platform::key::kUp);
        if (pass == 3) KeyDown(platform::key::kUp);
        if (pass == 5) Key('q');
    };
    EXPECT_EQ(Play("/L2", {clip}), 0);
    EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 901, 902, 0, 1}));
}

TEST(PositionText, MinutesAndSecondsHoursFromAnHourOn) {
    struct Case {
        uint32_t frame, count, period;
        const char* text;
    };
    const Case cases[] = {
        {0, 20, 6666, "0:00 / 0:01"},
        {180, 1350, 6666, "0:11 / 1:29"},  // 15 frames a second: 12.0 s is 180.02 frames
        {899, 900, 100000, "14:59 / 15:00"},
        {3600, 7201, 100000, "1:00:00 / 2:00:01"},
        {5, 10, 0, "0:00 / 0:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(PositionText(c.frame, c.count, c.period), c.text) << c.frame;
}

TEST(Screenshot, PicturesFolderFromTheUserDirs) {
    link_test::TempFolder config;
    std::ofstream(config.path() + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                     << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                     << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = xdg ? xdg : "";
    ::unsetenv("XDG_PICTURES_DIR");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_EQ(PicturesFolder(), "/home/someone/Bilder");
    ::setenv("XDG_CONFIG_HOME", "/nowhere", 1);
    EXPECT_EQ(PicturesFolder(), "/home/someone/Pictures");
    ::setenv("HOME", savedHome.c_str(), 1);
    if (xdg)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace movra::player

// The player's real window under Xvfb: the frame it shows, the pause and
// step keys, quitting and the close command.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "link/process.h"
#include "player/recorded_run.h"
#include "player_sdl/xvfb.h"

namespace movra::player_test {
namespace {

// Waits for a child with a deadline; -1 when it is still running.
int WaitExit(pid_t pid, int ms) {
    // Polls about every 10 ms, so 3000 ms means 300 tries; WNOHANG keeps a hung player from
    // blocking the test.
    for (int i = 0; i < ms / 10; ++i) {
        int status = 0;
        // A match also reaps the child, after which its pid may be given to another process and
        // must not be signalled. A child ended by a signal has no exit code and gives -1.
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The deadline passed with the child not reaped; -2 differs from every exit code and from the
    // -1 above.
    return -2;
}

class PlayerXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the tools or a server the tests are skipped, not failed. xdotool finds the
        // window and sends the keys, xwd takes the picture.
        if (!HaveTool("xdotool") || !HaveTool("xwd")) GTEST_SKIP() << "xdotool or xwd is not installed";
        x_ = std::make_unique<Xvfb>();
        if (!x_->Running()) GTEST_SKIP() << "no X server: " << x_->Problem();
    }
    void TearDown() override {
        // The check matters because kill with -1 would signal every process the user may signal.
        // It also covers a skipped SetUp, where no player was started. The player goes first here;
        // its X server stops later, when x_ is destroyed with the fixture.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the player on the sdl backend and finds its window.
    std::string StartPlayer(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"movraplay"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("DISPLAY", x_->Display().c_str(), 1);
            ::setenv("MOVRA_PLATFORM", "sdl", 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            // The desktop's libraries keep allocations to the end; the
            // player's own leaks are checked in the headless runs.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            // The pointers borrow the strings in all, which stay alive until execv replaces the
            // process image. execv needs the null entry at the end.
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(MOVRA_PLAYER_EXE, argv.data());
            ::_exit(127);
        }
        // The window appears some time after the fork, so the search is repeated up to 100 times
        // with 50 ms between tries. On giving up, pid_ stays set and TearDown ends the child.
        for (int i = 0; i < 100; ++i) {
            std::string out = RunX(x_->Display(), {"xdotool", "search", "--name", "MovraPlay"});
            if (!out.empty()) {
                // xdotool prints one window id per line; the first is used.
                out = out.substr(0, out.find('\n'));
                RunX(x_->Display(), {"xdotool", "windowfocus", "--sync", out});
                // Let the player take its first frames and the focus before keys come.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    // No window is named, so the key goes to whichever window has the focus. StartPlayer must have
    // focused the player first.
    void Key(const std::string& key) { RunX(x_->Display(), {"xdotool", "key", key}); }

    std::unique_ptr<Xvfb> x_;
    // The player's exit status once it has ended within ms; a player still
    // running stays in pid_, so that TearDown kills it instead of leaving it.
    int ReapPlayer(int ms) {
        const int status = WaitExit(pid_, ms);
        if (status != -2) pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
};

// The expected frame the picture shows, or -1.
int MatchingFrame(const WindowImage& image, const std::vector<std::vector<uint8_t>>& frames) {
    for (size_t k = 0; k < frames.size(); ++k) {
        // A frame holds three bytes per pixel and the image one packed value, so 19200 pixels need
        // 57600 bytes. A frame of another size can't match and isn't read.
        bool same = image.pixels.size() * 3 == frames[k].size();
        for (size_t i = 0; same && i < image.pixels.size(); ++i) {
            // Packs the bytes as CaptureWindow does: 0x12, 0x34, 0x56 become 0x123456.
            const uint32_t rgb = (uint32_t(frames[k][3 * i]) << 16) | (uint32_t(frames[k][3 * i + 1]) << 8) |
                                 frames[k][3 * i + 2];
            same = image.pixels[i] == rgb;
        }
        if (same) return static_cast<int>(k);
    }
    return -1;
}

TEST_F(PlayerXvfb, ShowsTheFramesPausesStepsAndQuits) {
    const auto frames = ExpectedFramesRgb(ConformanceFile("anim_160x120.frames"), 160, 120);
    const std::string window = StartPlayer({ConformanceFile("anim_160x120.mvr"), "/L"});
    ASSERT_FALSE(window.empty()) << "no player window";
    Key("space");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WindowImage paused;
    std::string error;
    ASSERT_TRUE(CaptureWindow(x_->Display(), window, paused, error)) << error;
    ASSERT_EQ(paused.width, 160u);
    ASSERT_EQ(paused.height, 120u);
    const int k = MatchingFrame(paused, frames);
    if (k < 0) {
        size_t best = 0, bestDiff = SIZE_MAX;
        for (size_t f = 0; f < frames.size(); ++f) {
            size_t diff = 0;
            for (size_t i = 0; i < paused.pixels.size(); ++i) {
                const uint32_t rgb = (uint32_t(frames[f][3 * i]) << 16) | (uint32_t(frames[f][3 * i + 1]) << 8) |
                                     frames[f][3 * i + 2];
                diff += paused.pixels[i] != rgb;
            }
            if (diff < bestDiff) bestDiff = diff, best = f;
        }
        ADD_FAILURE() << "closest frame " << best << " differs in " << bestDiff << " pixels; first pixel "
                      << std::hex << paused.pixels[0] << " expected " << int(frames[best][0]) << ","
                      << int(frames[best][1]) << "," << int(frames[best][2]);
    }
    ASSERT_GE(k, 0) << "the window shows none of the file's frames";
    // Paused: the picture stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WindowImage still;
    ASSERT_TRUE(CaptureWindow(x_->Display(), window, still, error)) << error;
    EXPECT_EQ(MatchingFrame(still, frames), k);
    // Enter shows the next frame (frame 0 again after the last).
    Key("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WindowImage stepped;
    ASSERT_TRUE(CaptureWindow(x_->Display(), window, stepped, error)) << error;
    if (k + 1 < static_cast<int>(frames.size())) {
        EXPECT_EQ(MatchingFrame(stepped, frames), k + 1);
    }
    Key("q");
    EXPECT_EQ(ReapPlayer(3000), 0);
}

// The frame whose picture the window shows above its bottom rows (where the
// position shows after a seek), or -1.
int FrameAbove(const WindowImage& image, const std::vector<std::vector<uint8_t>>& frames, uint32_t bottomRows) {
    const size_t n = size_t{image.width} * (image.height - bottomRows);
    int found = -1;
    for (size_t k = 0; k < frames.size(); ++k) {
        bool same = image.pixels.size() * 3 == frames[k].size();
        for (size_t i = 0; same && i < n; ++i)
            same = image.pixels[i] == ((uint32_t(frames[k][3 * i]) << 16) | (uint32_t(frames[k][3 * i + 1]) << 8) |
                                       frames[k][3 * i + 2]);
        if (same && found < 0) found = static_cast<int>(k);
    }
    return found;
}

// Paused, Home, `,`, Enter and a press on the position's bar move the
// picture in the real window; `o` shows the position over its bottom rows.
TEST_F(PlayerXvfb, SeekKeysAndTheBarMoveThePicture) {
    const auto frames = ExpectedFramesRgb(ConformanceFile("anim_160x120.frames"), 160, 120);
    const std::string window = StartPlayer({ConformanceFile("anim_160x120.mvr"), "/L"});
    ASSERT_FALSE(window.empty()) << "no player window";
    const uint32_t osdRows = 11;
    std::string error;
    const auto shows = [&](const char* what) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WindowImage image;
        EXPECT_TRUE(CaptureWindow(x_->Display(), window, image, error)) << error;
        const int k = FrameAbove(image, frames, osdRows);
        // The bar's light pixels in the bottom rows.
        bool light = false;
        for (size_t i = size_t{image.width} * (image.height - 4); i < image.pixels.size(); ++i)
            light = light || (image.pixels[i] & 0xFF) > 200;
        EXPECT_TRUE(light) << what << ": the position shows";
        return k;
    };
    Key("space");
    // Shown all the time from now on, however slowly the steps below go.
    Key("o");
    Key("Home");
    EXPECT_EQ(shows("Home"), 0);
    Key("Return");
    Key("Return");
    EXPECT_EQ(shows("two steps"), 2);
    Key("comma");
    EXPECT_EQ(shows("one back"), 1);
    // The bar runs from x 2 to 157 of the 160-pixel picture: three quarters in is frame 15.
    RunX(x_->Display(), {"xdotool", "mousemove", "--window", window, "119", "117", "click", "1"});
    EXPECT_EQ(shows("press on the bar"), 15);
    Key("q");
    EXPECT_EQ(WaitExit(pid_, 3000), 0);
    pid_ = -1;
}

TEST_F(PlayerXvfb, TheCloseCommandEndsTheRun) {
    const std::string window = StartPlayer({ConformanceFile("tiny_8x8.mvr"), "/L"});
    ASSERT_FALSE(window.empty()) << "no player window";
    Key("alt+F4");
    EXPECT_EQ(ReapPlayer(3000), 0);
}

}  // namespace
}  // namespace movra::player_test

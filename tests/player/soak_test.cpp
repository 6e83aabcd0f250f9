// One file looped 1000 times: the process's memory stays flat and no frame
// comes late after the first loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "player/play_loop.h"
#include "player/recorded_run.h"

namespace movra::player {
namespace {

namespace headless = platform::headless;

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Soak, ThousandLoopsKeepMemoryFlatAndFramesOnTime) {
    ::setenv("MOVRA_PLATFORM", "headless", 1);
    ASSERT_NE(platform::ActiveBackend(), nullptr);
    headless::ClearRecords();
    platform::UseVirtualClock(true);
    platform::SetVirtualTime(1000);
    constexpr uint32_t kLoops = 1000, kFrames = 10, kPeriodMs = 80;
    uint32_t passes = 0, late = 0, lastTime = 0;
    long afterFirstLoops = 0, peak = 0;
    SetFrameHook([&](uint32_t) {
        const uint32_t now = platform::TimeGetTime();
        // The ring frame continues the sound and the picture without a gap,
        // so every frame after the first loop is due one period after the last.
        if (passes > kFrames && now - lastTime > kPeriodMs + 1) ++late;
        lastTime = now;
        if (++passes % kFrames == 0) {
            headless::DiscardPlayedAudio();  // the backend's test record, not the player's memory
            const long rss = ResidentKiB();
            if (passes == 20 * kFrames) afterFirstLoops = rss;
            if (passes > 20 * kFrames) peak = std::max(peak, rss);
        }
    });
    const int status = PlayFiles("/S /L1000", {player_test::ConformanceFile("ring_raw8.mvr")});
    SetFrameHook(nullptr);
    platform::UseVirtualClock(false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(passes, kLoops * kFrames);
    // A frame may wait only for silence the sound driver inserted after its
    // device ran dry, and the summary counts each such sound skip.
    uint32_t soundSkips = 0;
    bool summarised = false;
    for (const auto& m : headless::Messages()) {
        if (m.title != "Movra Summary") continue;
        summarised = m.text.find("Skipped frames: 0\r\n") != std::string::npos;
        const size_t at = m.text.find("Sound skips: ");
        if (at != std::string::npos) soundSkips = static_cast<uint32_t>(std::atoi(m.text.c_str() + at + 13));
    }
    EXPECT_TRUE(summarised);
    EXPECT_LE(late, soundSkips);
    std::printf("[ soak ] %u frames later than one period after the last, %u sound skips\n", late, soundSkips);
    std::printf("[ soak ] resident memory after 20 loops %ld KiB, highest after that %ld KiB (%+ld KiB over %u loops)\n",
                afterFirstLoops, peak, peak - afterFirstLoops, kLoops);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back (quarantine), so resident memory says nothing here.
#else
    EXPECT_LT(peak - afterFirstLoops, 512);
#endif
}

}  // namespace
}  // namespace movra::player

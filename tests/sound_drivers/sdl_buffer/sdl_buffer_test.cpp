// The buffer driver on the sdl backend (SDL's disk audio driver): its timer
// thread keeps a looping buffer filled while the decoder plays a file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "common/disk_sdl.h"
#include "common/sound_fixture.h"
#include "sound/buffer_driver.h"

namespace {

TEST(SdlBufferDriver, PlaysAFileOnTheSoundClockFedByItsTimer) {
    if (!sound_test::DiskSdl()) GTEST_SKIP() << "this build has no sdl backend, or SDL's disk audio driver is missing";
    ASSERT_TRUE(movra::sound::InstallDirectSoundDriver(nullptr));
    Movra* m = MovraOpen(sound_test::ConformanceFile("ring_raw8.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->masterTrack, 0) << "the track plays";
    movra::sound::SetDirectSoundWindow(1);
    MovraTrack* t = m->tracks[0];
    const uint32_t frames = m->header.frameCount;
    // A slow wait loop: the timer, not the polling, keeps the buffer full.
    const std::vector<uint32_t> shown = sound_test::PlayOnTheRealClock(m, std::chrono::milliseconds(5));
    const double span = shown.back() - shown.front();
    EXPECT_GE(span, 80.0 * (frames - 1) - 80.0);
    EXPECT_LE(span, 80.0 * (frames - 1) + 2000.0);
    const uint32_t played = MovraSoundDriverTable()->SoundPlayedBytes(t);
    EXPECT_GT(played, 0u);
    MovraStatistics stats{};
    MovraGetStatistics(m, &stats);
    // On the real clock a heavily loaded machine may hold the feeding thread
    // back once for longer than the queued sound lasts.
    EXPECT_LE(stats.soundSkips, 1u);
    MovraClose(m);
    std::filesystem::remove(sound_test::MixFile());
}

}  // namespace

// The wave-out driver's timing span when sound is queued without a break
// for hours, as a looped file does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/sound_fixture.h"
#include "waveout/install.h"

namespace {

using namespace sound_test;
namespace headless = movra::platform::headless;

class WaveOutLongSpan : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        FirstWaveOutInstall();
    }
};

// The span is folded into the played base once an hour; across the folds
// the count stays on what the device played (within the block queued), and
// stops where the sound stops.
TEST_F(WaveOutLongSpan, ACountQueuedForHoursStaysOnTheDevice) {
    const SoundDriver& d = *MovraSoundDriverTable();
    TestTrack t(1000, false, false, 16384);  // blocks of 4096 bytes, 4096 ms each
    t.opened = d.SoundOpenTrack(&t.track, 0) != 0;
    ASSERT_TRUE(t.opened);
    t.Push(12288, 0x90);
    d.SoundService();
    constexpr uint32_t kStepMs = 500;
    int64_t worst = 0;
    for (uint32_t ms = 0; ms < 150u * 60u * 1000u; ms += kStepMs) {
        headless::AdvanceTime(kStepMs);
        t.Push(kStepMs, 0x90);  // the device's rate: the queue never empties
        d.SoundService();
        if (ms % (5u * 60u * 1000u) != 0) continue;
        const int64_t device = static_cast<int64_t>(headless::AudioRecords().back().played.size()) - 4;  // less the probe
        worst = std::max(worst, std::abs(int64_t{d.SoundPlayedBytes(&t.track)} - device));
    }
    EXPECT_LE(worst, 4096) << "the count left the device by more than a block";
    // Then the queue runs out: the count stops where the sound did.
    for (int i = 0; i < 60; ++i) {
        headless::AdvanceTime(kStepMs);
        d.SoundService();
    }
    const auto device = static_cast<uint32_t>(headless::AudioRecords().back().played.size() - 4);
    EXPECT_EQ(device, 12288u + 150u * 60u * 1000u) << "everything pushed has played";
    EXPECT_EQ(d.SoundPlayedBytes(&t.track), device);
}

}  // namespace

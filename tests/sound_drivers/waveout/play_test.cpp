// Whole files through the wave-out driver with the decoder's own loop.
#include <gtest/gtest.h>

#include "common/play_checks.h"
#include "common/sound_fixture.h"
#include "waveout/install.h"

namespace {

using namespace sound_test;

class WaveOutPlay : public HeadlessTest {
protected:
    // The base class goes first so that the headless backend is running when the driver is
    // installed. Only the first test really installs it; later ones get the stored answer.
    void SetUp() override {
        HeadlessTest::SetUp();
        FirstWaveOutInstall();
    }
};

TEST_F(WaveOutPlay, ConformanceFilesSoundAsDecodedWithPicturesOnTheirSound) {
    // Each name stands for a pair, the .mvr file and its expected .track0.pcm.
    for (const char* name : {"anim_160x120", "ring_raw8", "doubled_96x64"}) ExpectConformancePlay(name, Driver::WaveOut);
}

TEST_F(WaveOutPlay, PauseAndAFailedResume) { ExpectPauseAndFailedResume(Driver::WaveOut); }

TEST_F(WaveOutPlay, RetriedResumesKeepTheirDevices) { ExpectRetriedResumesKeepTheirDevices(); }

}  // namespace

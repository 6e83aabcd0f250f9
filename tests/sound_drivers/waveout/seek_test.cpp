// MovraSeek while a file plays through this driver.
#include <gtest/gtest.h>

#include "waveout/install.h"
#include "common/seek_checks.h"
#include "common/sound_fixture.h"

namespace {

using namespace sound_test;

// The base SetUp runs before the install. The install's answer goes unused, since its
// function-local static makes later tests get the first result back.
class WaveOutSeek : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        FirstWaveOutInstall();
    }
};

TEST_F(WaveOutSeek, TheTrackRestartsFromTheFramesSoundAndThePicturesFollowIt) { ExpectSeeksPlayFromTheFramesSound(Driver::WaveOut); }

}  // namespace

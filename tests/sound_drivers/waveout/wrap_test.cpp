// The wave-out driver's played count past 2^32 bytes.
#include <gtest/gtest.h>

#include "common/sound_fixture.h"
#include "common/wrap_checks.h"
#include "waveout/install.h"

namespace {

using namespace sound_test;

class WaveOutWrap : public HeadlessTest {
protected:
    // HeadlessTest::SetUp must come first. Installing again for a further test does nothing new,
    // because FirstWaveOutInstall keeps its first answer in a static.
    void SetUp() override {
        HeadlessTest::SetUp();
        FirstWaveOutInstall();
    }
};

TEST_F(WaveOutWrap, PicturesStayPacedWhenThePlayedCountWraps) { ExpectPacedAcrossTheWrap(Driver::WaveOut); }

}  // namespace

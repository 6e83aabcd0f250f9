// MovraSeek while a file plays through this driver.
#include <gtest/gtest.h>

#include "buffer/install.h"
#include "common/seek_checks.h"
#include "common/sound_fixture.h"

namespace {

using namespace sound_test;

// Runs the shared seek check against the buffer driver; SetUp prepares the headless fixture first
// and then makes sure the driver is installed.
class BufferSeek : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        FirstBufferInstall();
    }
};

TEST_F(BufferSeek, TheTrackRestartsFromTheFramesSoundAndThePicturesFollowIt) { ExpectSeeksPlayFromTheFramesSound(Driver::Buffer); }

}  // namespace

// The buffer driver's played count past 2^32 bytes.
#include <gtest/gtest.h>

#include "buffer/install.h"
#include "common/sound_fixture.h"
#include "common/wrap_checks.h"

namespace {

using namespace sound_test;

// SetUp's assertion is fatal, so when the buffer driver does not install, gtest leaves the test
// body out and nothing is measured on another driver.
class BufferWrap : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        ASSERT_TRUE(FirstBufferInstall());
    }
};

TEST_F(BufferWrap, PicturesStayPacedWhenThePlayedCountWraps) { ExpectPacedAcrossTheWrap(Driver::Buffer); }

}  // namespace

// Whole files through the buffer driver with the decoder's own loop, its
// timer driven by the virtual clock; and the same with the clock driven
// from another thread while the decoder works (ThreadSanitizer's case).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "buffer/install.h"
#include "common/play_checks.h"
#include "common/sound_fixture.h"
#include "platform/clock.h"

namespace {

using namespace sound_test;
namespace headless = movra::platform::headless;

class BufferPlay : public HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        ASSERT_TRUE(FirstBufferInstall());
    }
};

TEST_F(BufferPlay, ConformanceFilesSoundAsDecodedWithPicturesOnTheirSound) {
    for (const char* name : {"anim_160x120", "ring_raw8", "doubled_96x64"}) ExpectConformancePlay(name, Driver::Buffer);
}

TEST_F(BufferPlay, PauseAndAFailedResume) { ExpectPauseAndFailedResume(Driver::Buffer); }

TEST_F(BufferPlay, RetriedResumesKeepTheirDevices) { ExpectRetriedResumesKeepTheirDevices(); }

// The timer's calls come on another thread, at every 75 ms of a clock that
// thread moves, while this one decodes, pauses, loops (a reset) and closes.
TEST_F(BufferPlay, TheTimerThreadAndTheDecoderShareTheTracks) {
    std::atomic<bool> stop{false};
    std::thread clock([&] {
        while (!stop.load()) {
            headless::AdvanceTime(1);
            std::this_thread::yield();
        }
    });
    const size_t first = headless::AudioRecords().size();
    Movra* m = MovraOpen(ConformanceFile("ring_raw8.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    for (uint32_t frame = 0; frame < 3 * m->header.frameCount; ++frame) {
        MovraFrameDecode(m);
        MovraAdvance(m);  // past the end: the ring frame, then on from frame 1
        if (frame % 7 == 3) {
            MovraSetSound(m, 0);
            MovraSetSound(m, 1);
        }
        const uint32_t start = movra::platform::TimeGetTime();
        while (MovraFramePending(m) != 0 && movra::platform::TimeGetTime() - start < 2000) std::this_thread::yield();
    }
    MovraClose(m);
    // A second file from frame 0 after a loop back to it: reset on the way.
    m = MovraOpen(ConformanceFile("doubled_96x64.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    for (uint32_t frame = 0; frame < m->header.frameCount + 3; ++frame) {
        MovraFrameDecode(m);
        MovraAdvance(m);
        const uint32_t start = movra::platform::TimeGetTime();
        while (MovraFramePending(m) != 0 && movra::platform::TimeGetTime() - start < 2000) std::this_thread::yield();
    }
    MovraClose(m);
    stop = true;
    clock.join();
    const auto records = headless::AudioRecords();
    ASSERT_GT(records.size(), first);
    for (size_t i = first; i < records.size(); ++i) EXPECT_FALSE(records[i].open);
    EXPECT_FALSE(PlayedFrom(first).empty());
}

}  // namespace

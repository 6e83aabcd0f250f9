// A device thread takes sound out of a ring while the decoder fills it,
// through the shared fields only (run it under the thread sanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "chunks.h"
#include "hand_movra.h"
#include "sound/track_sync.h"
#include "test_driver.h"

namespace {

using movra::sound::LoadAvailable;

TEST(SharedRing, DeviceThreadGetsEveryByteInOrder) {
    sound_test::InstallTestDriver();
    sound_test::ResetTestDriver();
    sound_test::Config().speedNum = 0;  // the polled driver takes nothing here

    sound_test::HandMovra h(7100);
    ASSERT_TRUE(h.AddTrack(0, sound_test::kStereo16At22050, 0));
    MovraTrack* t = h.Track(0);

    std::atomic<bool> done{false};
    std::vector<uint8_t> played;
    std::thread device([&] {
        uint32_t step = 1;
        for (;;) {
            const uint32_t available = LoadAvailable(t);
            if (available == 0) {
                if (done.load(std::memory_order_acquire) && LoadAvailable(t) == 0) break;
                std::this_thread::yield();
                continue;
            }
            // Odd amounts, so that reads and writes cross the ring's end apart.
            step = step * 7 % 1999 + 1;
            const uint32_t take = std::min(available, step);
            uint8_t* p = movra::sound::LoadReadPos(t);
            for (uint32_t i = 0; i < take; ++i) {
                played.push_back(*p);
                if (++p == t->ringEnd) p = t->ringStart;
            }
            movra::sound::StoreReadPos(t, p);
            movra::sound::SubtractAvailable(t, take);
        }
    });

    std::vector<uint8_t> expected;
    for (uint32_t frame = 0; frame < 120; ++frame) {
        const std::vector<uint8_t> pcm = movra::test::TestTone(true, true, 1000 + frame * 13 % 600, frame);
        while (t->ringSize - LoadAvailable(t) < pcm.size()) std::this_thread::yield();
        h.SetRecord({{0, movra::test::CompressedChunk(true, true, pcm)}});
        h.Decode();
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    done.store(true, std::memory_order_release);
    device.join();
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_TRUE(played == expected);
    EXPECT_EQ(t->totalWritten, expected.size());
}

}  // namespace

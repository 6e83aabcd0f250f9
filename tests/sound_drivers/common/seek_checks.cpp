/*
 * Checks that after a seek the device sounds from the target frame's own byte and that the
 * pictures keep step with it. Three frames are played from the start; then each target is sought,
 * three frames are decoded on the virtual clock, and the new device record is compared with the
 * reference PCM. The play lambda moves the clock while a frame is pending, so sound and pictures
 * advance together.
 */
#include "common/seek_checks.h"

#include <algorithm>
#include <cmath>

#include "common/sound_fixture.h"
#include "support/file_builder.h"

namespace sound_test {

namespace headless = movra::platform::headless;

void ExpectSeeksPlayFromTheFramesSound(Driver driver) {
    const auto pcm = ReadWholeFile(ConformanceFile("anim_160x120.track0.pcm"));
    ASSERT_FALSE(pcm.empty());
    Movra* m = MovraOpen(ConformanceFile("anim_160x120.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->masterTrack, 0);
    MovraTrack* t = m->tracks[0];
    const double frameBytes = t->frameBytes1024 / 1024.0;
    // The wave-out probe counts as played and stands first in the record, so it is taken off both
    // the count and the comparison.
    const size_t probe = driver == Driver::WaveOut ? 4 : 0;
    const auto play = [&](uint32_t from, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(m->currentFrame, from + i);
            const double heard = MovraSoundDriverTable()->SoundPlayedBytes(t) - static_cast<double>(probe);
            EXPECT_LE(std::abs(heard - frameBytes * i), frameBytes) << "picture " << from + i << " off its sound";
            MovraFrameDecode(m);
            MovraAdvance(m);
            for (int guard = 0; MovraFramePending(m) != 0 && guard < 5000; ++guard) headless::AdvanceTime(1);
        }
    };
    play(0, 3);
    // The last one while paused: the frame shown, then the sound switched on.
    for (const uint32_t frame : {12u, 2u, 17u, 5u}) {
        SCOPED_TRACE("seek to " + std::to_string(frame));
        const bool paused = frame == 5;
        if (paused) {
            ASSERT_EQ(MovraSetSound(m, 0), 1u);
        }
        // Taken before the seek: with this many records so far, the restarted device's record gets
        // this index.
        const size_t record = headless::AudioRecords().size();
        ASSERT_EQ(MovraSeek(m, frame), 1u);
        if (paused) {
            MovraFrameDecode(m);
            MovraAdvance(m);
            // Half a second passes with the sound off, and the track must still start at frame 6
            // once it is switched on.
            headless::AdvanceTime(500);
            ASSERT_EQ(MovraSetSound(m, 1), 1u);
        }
        play(paused ? frame + 1 : frame, 3);
        const auto records = headless::AudioRecords();
        ASSERT_GT(records.size(), record) << "the track restarts on a device";
        const auto& played = records[record].played;
        ASSERT_GT(played.size(), probe + 2 * static_cast<size_t>(frameBytes));
        const uint32_t first = paused ? frame + 1 : frame;
        // Rounded down to a multiple of four bytes, the size of a 16-bit stereo sample: byte 1003
        // becomes 1000.
        const size_t at = static_cast<size_t>(first * uint64_t{t->frameBytes1024} >> 10) / 4 * 4;
        const size_t n = std::min(played.size() - probe, pcm.size() - at);
        EXPECT_TRUE(std::equal(played.begin() + static_cast<std::ptrdiff_t>(probe),
                               played.begin() + static_cast<std::ptrdiff_t>(probe + n),
                               pcm.begin() + static_cast<std::ptrdiff_t>(at)))
            << "the sound from the frame's byte on";
    }
    MovraStatistics stats;
    MovraGetStatistics(m, &stats);
    EXPECT_EQ(stats.soundSkips, 0u);
    EXPECT_EQ(stats.framesSkipped, 0u);
    MovraClose(m);
}

}  // namespace sound_test

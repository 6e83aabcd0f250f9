#include "common/wrap_checks.h"

#include <algorithm>
#include <vector>

#include "common/sound_fixture.h"
#include "platform/clock.h"
#include "sound/buffer_driver.h"
#include "sound/waveout.h"

namespace sound_test {
namespace {

namespace headless = movra::platform::headless;

struct LoopedRun {
    std::vector<uint32_t> frameTimes;  // from the start of the run
    std::vector<uint32_t> played;      // the driver's count after each frame, less the shift
    MovraStatistics stats{};
};

// The ring-frame file played on through the ring frame for six seconds,
// its played count (and the clock with it) started at shift.
LoopedRun PlayLooped(Driver driver, uint64_t shift) {
    LoopedRun run;
    movra::platform::SetVirtualTime(1000);
    Movra* m = MovraOpen(ConformanceFile("ring_raw8.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    if (m == nullptr || m->masterTrack != 0) {
        ADD_FAILURE() << "the file did not open with its track";
        if (m != nullptr) MovraClose(m);
        return run;
    }
    MovraTrack* t = m->tracks[0];
    const SoundDriver* d = MovraSoundDriverTable();
    if (driver == Driver::WaveOut)
        movra::sound::WaveOutShiftPlayedCount(t, shift);
    else
        movra::sound::BufferDriverShiftPlayedCount(t, shift);
    t->totalWritten += static_cast<uint32_t>(shift);
    t->dueBase += static_cast<uint32_t>(shift);

    const uint32_t frames = 6000 / (m->period / 100);
    const uint32_t start = movra::platform::TimeGetTime();
    for (uint32_t f = 0; f < frames; ++f) {
        run.frameTimes.push_back(movra::platform::TimeGetTime() - start);
        MovraFrameDecode(m);
        MovraAdvance(m);
        for (int guard = 0; MovraFramePending(m) != 0 && guard < 5000; ++guard) headless::AdvanceTime(1);
        run.played.push_back(d->SoundPlayedBytes(t) - static_cast<uint32_t>(shift));
    }
    MovraGetStatistics(m, &run.stats);
    MovraClose(m);
    return run;
}

}  // namespace

void ExpectPacedAcrossTheWrap(Driver driver) {
    const LoopedRun plain = PlayLooped(driver, 0);
    // As if all but the first two seconds of the run before 2^32 bytes
    // had played already.
    const LoopedRun wrapped = PlayLooped(driver, (uint64_t{1} << 32) - 2 * 11025);
    ASSERT_FALSE(plain.frameTimes.empty());
    EXPECT_EQ(wrapped.frameTimes, plain.frameTimes) << "frames shown at other times";
    EXPECT_EQ(wrapped.played, plain.played) << "the played count went otherwise";
    EXPECT_EQ(wrapped.stats.framesSkipped, plain.stats.framesSkipped);
    EXPECT_EQ(wrapped.stats.soundSkips, plain.stats.soundSkips);
    EXPECT_EQ(plain.stats.framesSkipped, 0u);
}

}  // namespace sound_test

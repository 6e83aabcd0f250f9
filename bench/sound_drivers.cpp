// CPU time of each sound driver while one 22050 Hz 16-bit stereo track
// plays for 10 s of virtual time on the headless backend, as a share of one
// core (the budget is 0.1%), beside a memcpy of the same 10 s of sound; and
// the wake-ups of the buffer driver's timer per second. The driver table is
// filled once per process, so each run plays in a child process of its own.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "movra/movra.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "sound/buffer_driver.h"
#include "sound/track_sync.h"
#include "sound/waveout.h"

namespace {

using namespace movra;

constexpr uint32_t kRate = 22050;
constexpr uint32_t kBytesPerSecond = kRate * 4;
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kFrameMs = 66;  // the decoder adds a frame of sound this often

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The headless timers, counting the calls they make.
class CountingTimers final : public platform::PeriodicTimers {
public:
    explicit CountingTimers(platform::PeriodicTimers* inner) : inner_(inner) {}
    platform::TimerId StartTimer(uint32_t periodMs, std::function<void()> callback) override {
        return inner_->StartTimer(periodMs, [this, cb = std::move(callback)] {
            ++calls;
            cb();
        });
    }
    void StopTimer(platform::TimerId id) override { inner_->StopTimer(id); }
    uint64_t calls = 0;

private:
    platform::PeriodicTimers* inner_;
};

struct Result {
    double driverCpu = 0;  // seconds inside the driver
    double wakeUpsPerSecond = 0;
    uint32_t played = 0;
};

// In the child: play the track, with the player's calls every millisecond
// (a SoundPlayedBytes per pass of its wait loop).
Result PlayInChild(bool bufferDriver) {
    static platform::Backend mine{"bench", nullptr, nullptr, nullptr, nullptr};
    platform::SetSoundBackend(&mine);  // first: ahead of the headless backend
    platform::Backend* headless = platform::headless::Start();
    CountingTimers timers(headless->timers);
    mine.audio = headless->audio;
    mine.timers = &timers;
    platform::UseVirtualClock(true);
    platform::SetVirtualTime(1000);
    if (bufferDriver)
        sound::InstallDirectSoundDriver(nullptr);
    else
        sound::InstallWaveOutDriver();
    const SoundDriver& d = *MovraSoundDriverTable();

    std::vector<uint8_t> ring(102400, 0);
    MovraTrack t{};
    t.ringStart = t.readPos = t.writePos = ring.data();
    t.ringEnd = ring.data() + ring.size();
    t.ringSize = static_cast<uint32_t>(ring.size());
    t.bytesPerSecond = kBytesPerSecond;
    t.sampleRate = kRate;
    t.sixteenBit = 1;
    t.stereo = 1;
    // Half a second of lead, as the files carry.
    auto feed = [&](uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; ++i) {
            *t.writePos = static_cast<uint8_t>(i);
            if (++t.writePos == t.ringEnd) t.writePos = t.ringStart;
        }
        sound::AddAvailable(&t, bytes);
    };

    // The same loop twice: without the driver (feeding, the clock, the
    // records), then with it; the difference is the driver's and its
    // device's share. Timing whole loops keeps the clock reads out of it.
    Result r;
    for (const bool withDriver : {false, true}) {
        sound::StoreAvailable(&t, 0);
        t.readPos = t.writePos;
        feed(kBytesPerSecond / 2);
        double fed = 0;
        const double start = ThreadCpuSeconds();
        if (withDriver) d.SoundOpenTrack(&t, 0);
        for (uint32_t ms = 1; ms <= kSeconds * 1000; ++ms) {
            if (ms % kFrameMs == 0) {
                const double due = static_cast<double>(kBytesPerSecond) * ms / 1000.0 + kBytesPerSecond / 2 - fed;
                const auto bytes = static_cast<uint32_t>(due) & ~3u;
                if (sound::LoadAvailable(&t) + bytes <= t.ringSize) {
                    feed(bytes);
                    fed += bytes;
                } else if (!withDriver) {
                    sound::StoreAvailable(&t, 0);  // as if played
                    t.readPos = t.writePos;
                }
            }
            if (ms % 1000 == 0) platform::headless::ClearRecords();  // keeps the record small
            platform::headless::AdvanceTime(1);  // the timer's calls, if any
            if (withDriver) r.played = d.SoundPlayedBytes(&t);
        }
        if (withDriver) d.SoundCloseTrack(&t);
        const double used = ThreadCpuSeconds() - start;
        r.driverCpu += withDriver ? used : -used;
    }
    r.driverCpu = std::max(r.driverCpu, 0.0);
    r.wakeUpsPerSecond = static_cast<double>(timers.calls) / kSeconds;
    return r;
}

Result PlayForked(bool bufferDriver) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Result r = PlayInChild(bufferDriver);
        ssize_t ignored = write(fds[1], &r, sizeof r);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    Result r;
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

// state.range(0): 0 wave-out, 1 buffer driver.
void BM_SoundDriverTenSeconds(benchmark::State& state) {
    const bool buffer = state.range(0) != 0;
    Result r;
    for (auto _ : state) {
        r = PlayForked(buffer);
        state.SetIterationTime(r.driverCpu);
    }
    // The floor: copying the same 10 s of sound once.
    std::vector<uint8_t> from(kBytesPerSecond * kSeconds, 1), to(from.size());
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    const double copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["core_share_pct"] = r.driverCpu / kSeconds * 100.0;
    state.counters["x_memcpy"] = copy > 0 ? r.driverCpu / copy : 0;
    state.counters["timer_wakeups_per_s"] = r.wakeUpsPerSecond;
    state.counters["played_s"] = static_cast<double>(r.played) / kBytesPerSecond;
    state.SetLabel(buffer ? "buffer driver" : "wave-out");
}
BENCHMARK(BM_SoundDriverTenSeconds)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

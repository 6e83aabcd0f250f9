// The sync error as a listener meets it: the player in an X server of its
// own, through a PulseAudio daemon of its own, a clip with a flash on the
// screen and a click in the sound at the same instants; the click's time at
// the sink less the flash's time on the screen, per sound output and
// driver, at the server's default latency and at PULSE_LATENCY_MSEC=150.
// Positive: the sound comes late.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sound_drivers/pulse/clips.h"
#include "sound_drivers/pulse/sound_server.h"
#include "support/xvfb.h"

namespace {

using namespace sound_server_test;

struct World {
    PulseDaemon pulse;
    movra::test::Xvfb x{640, 480};
    std::string clip;
    World() {
        const auto dir = std::filesystem::temp_directory_path() / ("movra_sync_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        clip = WriteClip((dir / "flash.mvr").string(), false);
    }
    ~World() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(clip).parent_path(), ignored);
    }
};

World& TheWorld() {
    static World* world = new World;
    return *world;
}

void SyncError(benchmark::State& state, const char* output, bool buffer, const char* latency) {
    World& w = TheWorld();
    if (!w.pulse.Running() || !w.x.Running()) return state.SkipWithError("no pulseaudio or no Xvfb");
    std::vector<double> errors;
    for (auto _ : state) {
        w.pulse.SetDefaultSink("s48000");
        MonitorRecording rec(w.pulse.Server(), "s48000", 48000);
        FlashWatch watch(w.x.Display(), kWindowX + 10, kWindowY + 10);
        std::vector<std::string> env = w.pulse.Environment();
        env.push_back(std::string("MOVRA_SOUND_OUTPUT=") + output);
        if (std::string(output) == "sdl") env.push_back("SDL_AUDIODRIVER=pulseaudio");
        env.push_back("DISPLAY=" + w.x.Display());
        env.push_back("MOVRA_PLATFORM=sdl");
        env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the desktop's libraries keep allocations to the end
        if (*latency) env.push_back(std::string("PULSE_LATENCY_MSEC=") + latency);
        std::vector<std::string> args = {MOVRA_PLAYER_EXE, "/X" + std::to_string(kWindowX),
                                         "/Y" + std::to_string(kWindowY), "/J", "/I4"};
        if (buffer) args.push_back("/Z");
        args.push_back(w.clip);
        Run(args, env, 20);
        rec.Stop();
        const std::vector<double> flashes = watch.Stop();
        const std::vector<double> clicks = Clicks(rec);
        if (flashes.size() != clicks.size() || clicks.empty()) return state.SkipWithError("flashes and clicks differ");
        for (size_t i = 0; i < clicks.size(); ++i) errors.push_back((clicks[i] - flashes[i]) * 1000);
    }
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["worst_ms"] = sorted.back();
    state.counters["clicks"] = static_cast<double>(sorted.size());
}

BENCHMARK_CAPTURE(SyncError, libpulse_waveout, "pulse", false, "")->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(SyncError, libpulse_buffer, "pulse", true, "")->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(SyncError, libpulse_waveout_150ms, "pulse", false, "150")->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(SyncError, sdl_waveout, "sdl", false, "")->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(SyncError, sdl_buffer, "sdl", true, "")->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(SyncError, sdl_waveout_150ms, "sdl", false, "150")->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

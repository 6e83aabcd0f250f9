// The player's real-time figures, each beside its reference measured in the
// same run:
//   CpuShare    CPU share of one core while a 640x480, 15 fps clip with a
//               22050 Hz 16-bit stereo track plays on the sdl backend under
//               Xvfb (dummy audio), beside a busy-waiting loop's share;
//   CpuShareHeadless  the same clip on the headless backend (no drawing);
//   FirstFrame  time from the start of the movraplay process to its first
//               frame presented (the demo clip), beside the time to start and
//               end a trivial process (`movraplay --version`);
//   FirstFrameSdl the same on the sdl backend, the player in a process of its
//               own, beside starting and ending that program;
//   TimingError shown time minus due time of every frame of a 60 s run
//               (MOVRA_BENCH_SECONDS to change it): median and 99th
//               percentile, on the timer clock and on the sound clock.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "link/process.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "player/play_loop.h"
#include "player_sdl/xvfb.h"

namespace {

using movra::player_test::Xvfb;

constexpr uint32_t kWidth = 640, kHeight = 480, kFps = 15;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}
uint32_t RunSeconds() {
    const char* v = std::getenv("MOVRA_BENCH_SECONDS");
    return v && std::atoi(v) > 0 ? static_cast<uint32_t>(std::atoi(v)) : 60;
}

void WriteWav(const std::string& path, uint32_t seconds) {
    const uint32_t rate = 22050, frames = rate * seconds, bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t))));
        u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660 * t))));
    }
}

// A moving pattern over a fixed background, palette-indexed.
void WriteFrames(const std::string& dir, uint32_t count) {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>((i * 7) & 255)};
    for (uint32_t f = 0; f < count; ++f) {
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const bool box = x >= f * 4 % kWidth && x < f * 4 % kWidth + 96 && y >= 100 && y < 196;
                pixels[size_t{y} * kWidth + x] = static_cast<uint8_t>(box ? 200 : ((x / 32 + y / 32) & 1) * 40 + y / 8);
            }
        char name[64];
        std::snprintf(name, sizeof name, "/frame%05u.png", f);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(pixels.size() * 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            rgb[3 * i] = palette[pixels[i]].red;
            rgb[3 * i + 1] = palette[pixels[i]].green;
            rgb[3 * i + 2] = palette[pixels[i]].blue;
        }
        png_image_write_to_file(&image, (dir + name).c_str(), 0, rgb.data(), 0, nullptr);
    }
}

// The 640x480 clip, made once per run: 10 s, looped by the player.
const std::string& Clip() {
    static movra::link_test::TempFolder dir;
    static std::string clip;
    if (clip.empty()) {
        WriteFrames(dir.path(), 10 * kFps);
        WriteWav(dir.path() + "/tune.wav", 10);
        const std::string out = dir.path() + "/clip640.mvr";
        const auto run = movra::link_test::RunProgram(
            MOVRA_ENCODE_EXE, {"--quiet", "--fps", "15", "--ring-frame", "--audio", dir.path() + "/tune.wav",
                               "--track-format", "16,stereo,22050", "-o", out, dir.path() + "/frame%05d.png"});
        if (run.status == 0) clip = out;
        // MOVRA_BENCH_KEEP_CLIP=PATH keeps a copy, to play it by hand.
        if (const char* keep = std::getenv("MOVRA_BENCH_KEEP_CLIP"); keep && *keep && !clip.empty())
            movra::link_test::WriteFile(keep, movra::link_test::ReadFile(clip));
    }
    return clip;
}

Xvfb* Server() {
    static std::unique_ptr<Xvfb> x;
    if (!x) {
        x = std::make_unique<Xvfb>();
        if (x->Running()) {
            ::setenv("DISPLAY", x->Display().c_str(), 1);
            ::setenv("MOVRA_PLATFORM", "sdl", 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        }
    }
    return x->Running() ? x.get() : nullptr;
}

// Plays the clip for `seconds` in process; frame times of every pass.
struct Played {
    std::vector<uint32_t> times, frames;
    double cpu = 0, wall = 0;
};
Played PlayFor(uint32_t seconds, const std::string& switches = "") {
    Played p;
    uint32_t start = 0;
    double cpuStart = 0;
    movra::player::SetFrameHook([&](uint32_t frame) {
        const uint32_t now = movra::platform::TimeGetTime();
        if (p.times.empty()) {
            start = now;
            cpuStart = CpuSeconds();
        }
        p.times.push_back(now);
        p.frames.push_back(frame);
        p.cpu = CpuSeconds() - cpuStart;
        p.wall = (now - start) / 1000.0;
    });
    const uint32_t loops = (seconds + 9) / 10;
    movra::player::PlayFiles("/L" + std::to_string(loops) + " " + switches, {Clip()});
    movra::player::SetFrameHook(nullptr);
    return p;
}

void CpuShare(benchmark::State& state) {
    if (!Server()) return state.SkipWithError("no Xvfb");
    if (Clip().empty()) return state.SkipWithError("the 640x480 clip could not be made");
    for (auto _ : state) {
        const Played p = PlayFor(20);
        // The reference: a loop that waits by spinning on the clock.
        const double busyStart = CpuSeconds();
        const uint32_t t0 = movra::platform::TimeGetTime();
        while (movra::platform::TimeGetTime() - t0 < 2000) benchmark::DoNotOptimize(t0);
        const double busy = (CpuSeconds() - busyStart) / 2.0;
        state.counters["player_cpu_pct"] = 100 * p.cpu / std::max(p.wall, 1e-3);
        state.counters["busy_wait_cpu_pct"] = 100 * busy;
        state.counters["ratio"] = (p.cpu / std::max(p.wall, 1e-3)) / std::max(busy, 1e-6);
        state.counters["frames"] = static_cast<double>(p.times.size());
    }
}
BENCHMARK(CpuShare)->Iterations(1)->Unit(benchmark::kSecond);

// The same clip played by the movraplay program on the headless backend
// (real clock): the player's own share (decoding, sound, waiting) without
// the desktop's drawing.
void CpuShareHeadless(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("the 640x480 clip could not be made");
    for (auto _ : state) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        const uint32_t t0 = movra::platform::TimeGetTime();
        movra::link_test::RunProgram(MOVRA_PLAYER_EXE, {Clip()}, {"MOVRA_PLATFORM=headless"});
        const double wall = (movra::platform::TimeGetTime() - t0) / 1000.0;
        ::getrusage(RUSAGE_CHILDREN, &after);
        const double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
                           Seconds(before.ru_stime);
        state.counters["player_cpu_pct"] = 100 * cpu / std::max(wall, 1e-3);
    }
}
BENCHMARK(CpuShareHeadless)->Iterations(1)->Unit(benchmark::kSecond);

// Times from starting a process to its first frame, beside the time to start
// and end a process that does nothing (trivial), averaged over the
// iterations. play() starts the player and gives the clock time of its first
// frame, or 0 when it showed none.
template <typename Trivial, typename Play>
void TimeFirstFrame(benchmark::State& state, Trivial trivial, Play play) {
    double firstSum = 0, trivialSum = 0, runs = 0;
    for (auto _ : state) {
        uint32_t t0 = movra::platform::TimeGetTime();
        trivial();
        trivialSum += movra::platform::TimeGetTime() - t0;
        t0 = movra::platform::TimeGetTime();
        const uint32_t first = play();
        if (first == 0) return state.SkipWithError("the player showed no frame");
        firstSum += first - t0;
        runs += 1;
    }
    state.counters["first_frame_ms"] = firstSum / runs;
    state.counters["trivial_process_ms"] = trivialSum / runs;
    state.counters["ratio"] = firstSum / std::max(trivialSum, 1.0);
}

void FirstFrame(benchmark::State& state) {
    movra::link_test::TempFolder dir;
    const std::string rec = dir.path() + "/rec";
    TimeFirstFrame(
        state, [] { movra::link_test::RunProgram(MOVRA_PLAYER_EXE, {"--version"}); },
        [&] {
            movra::link_test::RunProgram(MOVRA_PLAYER_EXE, {MOVRA_DEMO_CLIP, "/F", "/T0"},
                                         {"MOVRA_PLATFORM=headless", "MOVRA_HEADLESS_RECORD=" + rec});
            std::ifstream txt(rec + "/screen.txt");
            uint32_t first = 0;
            txt >> first;
            return first;
        });
}
BENCHMARK(FirstFrame)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same on the sdl backend (Xvfb): a fresh process (this program again,
// running FirstFrameSdlChild only) plays the demo clip and writes the clock
// time of its first frame presented; the window is drawn when the player next
// reads its events, right after. Beside it, the time to start and end this
// program listing its benchmarks.
void FirstFrameSdl(benchmark::State& state) {
    if (!Server()) return state.SkipWithError("no Xvfb");
    movra::link_test::TempFolder dir;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return state.SkipWithError("no /proc/self/exe");
    const std::string out = dir.path() + "/first.txt";
    TimeFirstFrame(
        state, [&] { movra::link_test::RunProgram(self, {"--benchmark_list_tests"}); },
        [&] {
            std::remove(out.c_str());
            movra::link_test::RunProgram(self, {"--benchmark_filter=FirstFrameSdlChild"},
                                         {"MOVRA_BENCH_FIRST_FRAME_OUT=" + out});
            std::ifstream txt(out);
            uint32_t first = 0;
            txt >> first;
            return first;
        });
}
BENCHMARK(FirstFrameSdl)->Iterations(10)->Unit(benchmark::kMillisecond);

// The child of FirstFrameSdl, registered only in the child.
void FirstFrameSdlChild(benchmark::State& state) {
    const std::string out = std::getenv("MOVRA_BENCH_FIRST_FRAME_OUT");
    for (auto _ : state) {
        movra::player::SetFrameHook([&](uint32_t) {
            std::ofstream(out) << movra::platform::TimeGetTime() << "\n";
            std::_Exit(0);  // the rest of the run is not measured
        });
        movra::player::PlayFiles("/T0", {MOVRA_DEMO_CLIP});
    }
}
const bool kFirstFrameChild =
    std::getenv("MOVRA_BENCH_FIRST_FRAME_OUT") &&
    benchmark::RegisterBenchmark("FirstFrameSdlChild", FirstFrameSdlChild)->Iterations(1) != nullptr;

// The frame timing error: each frame's shown time minus its due time, by
// each clock's own rule. The sound clock makes frame n of a pass due when n
// periods of sound have played since the pass began (its first frame); the
// timer clock makes a frame due one period after the previous one was found
// due (taken as when it was shown). Beside them, the error against the
// clip's own time line (first frame of the pass plus n periods), where the
// timer clock's rule shows as drift. Skipped frames keep their numbers.
// The sdl window is drawn when the player next reads its events, right
// after the hook, in the same turn of its loop.
void TimingError(benchmark::State& state) {
    if (!Server()) return state.SkipWithError("no Xvfb");
    if (Clip().empty()) return state.SkipWithError("the 640x480 clip could not be made");
    const bool timerClock = state.range(0) == 0;
    for (auto _ : state) {
        const Played p = PlayFor(RunSeconds(), timerClock ? "/T0" : "");
        std::vector<double> errors, timeline;
        const double period = 1000.0 / kFps;
        double passStart = 0;
        for (size_t i = 0; i < p.times.size(); ++i) {
            const double shown = p.times[i];
            // A new pass starts where the frame numbers go back.
            if (i == 0 || p.frames[i] <= p.frames[i - 1]) {
                passStart = shown - p.frames[i] * period;
                continue;
            }
            const double onLine = shown - (passStart + p.frames[i] * period);
            const double afterPrevious =
                shown - (static_cast<double>(p.times[i - 1]) + (p.frames[i] - p.frames[i - 1]) * period);
            errors.push_back(timerClock ? afterPrevious : onLine);
            timeline.push_back(onLine);
        }
        const auto at = [](std::vector<double>& v, double q) {
            if (v.empty()) return 0.0;
            std::sort(v.begin(), v.end());
            return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
        };
        state.counters["median_ms"] = at(errors, 0.5);
        state.counters["p99_ms"] = at(errors, 0.99);
        state.counters["p01_ms"] = at(errors, 0.01);
        state.counters["timeline_median_ms"] = at(timeline, 0.5);
        state.counters["timeline_p99_ms"] = at(timeline, 0.99);
        state.counters["frames"] = static_cast<double>(p.times.size());
        state.counters["cpu_pct"] = 100 * p.cpu / std::max(p.wall, 1e-3);
    }
    state.SetLabel(timerClock ? "timer clock (/T0)" : "sound clock");
}
BENCHMARK(TimingError)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

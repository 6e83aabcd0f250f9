// Random access on a 10-minute 640 x 480 clip at 15 frames per second
// (9,000 frames) with a sound track, made here with the project's encoder:
// the photographic still of photo_clip.h with a panning window over a
// quarter of it and a sprite, cut to a new view every 20 s, and a tone.
// Figures: a first seek to the end before anything was decoded; random
// seeks after one pass in order (median, 99th percentile, worst; the time
// to the picture, MovraSeek and the MovraFrameDecode after it), beside the
// time of one frame of that pass; the memory kept for seeking.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "movra/movra.h"
#include "photo_clip.h"
#include "sound/taking_driver.h"
#include "stream/seek_points.h"

namespace {

constexpr uint32_t kFrames = 9000;
constexpr uint32_t kW = 640, kH = 480;

class FileSink : public movra::encode::ByteSink {
public:
    explicit FileSink(const std::string& path) : f_(std::fopen(path.c_str(), "wb+")) {}
    ~FileSink() override {
        if (f_ != nullptr) std::fclose(f_);
    }
    void Write(const uint8_t* data, size_t n) override { ok_ = ok_ && std::fwrite(data, 1, n, f_) == n; }
    void Patch(uint64_t offset, const uint8_t* data, size_t n) override {
        const long end = std::ftell(f_);
        ok_ = ok_ && std::fseek(f_, static_cast<long>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, n, f_) == n &&
              std::fseek(f_, end, SEEK_SET) == 0;
    }
    bool ok() const { return f_ != nullptr && ok_; }

private:
    std::FILE* f_;
    bool ok_ = true;
};

// The clip, written once per run into a temporary file.
const std::string& ClipPath() {
    static const std::string path = [] {
        const movra::bench::PhotoClip still = movra::bench::MakePhotoClip(1);
        const std::vector<uint8_t>& base = still.pictures[0];
        movra::encode::MovieSettings s;
        s.width = kW;
        s.height = kH;
        s.periodField = -6666;
        movra::encode::MovieEncoder enc(s);
        movra::encode::TrackFormat tf;
        tf.sixteenBit = false;
        tf.sampleRate = 11025;
        const size_t samples = size_t{tf.sampleRate} * kFrames / 15;
        std::vector<uint8_t> pcm(samples);
        for (size_t i = 0; i < samples; ++i)
            pcm[i] = static_cast<uint8_t>(128 + 60 * std::sin(static_cast<double>(i) * (0.05 + 1e-7 * static_cast<double>(i))));
        enc.AddTrack(tf, std::move(pcm));
        std::vector<uint8_t> p(base.size());
        constexpr uint32_t VX = 160, VY = 120, VW = 320, VH = 240;
        for (uint32_t f = 0; f < kFrames; ++f) {
            p = base;
            const uint32_t view = f / 300;  // a cut every 20 s
            const double t = static_cast<double>(f % 300);
            const auto ox = static_cast<uint32_t>(40 + 30 * view % 200 + t / 3) % (kW - VW);
            const auto oy = static_cast<uint32_t>(20 + 17 * view % 150 + t / 5) % (kH - VH);
            for (uint32_t y = 0; y < VH; ++y)
                std::memcpy(&p[size_t{VY + y} * kW + VX], &base[size_t{oy + y} * kW + ox], VW);
            const auto sx = static_cast<uint32_t>(300 + 280 * std::sin(static_cast<double>(f) / 23.0));
            const auto sy = static_cast<uint32_t>(20 + 10 * std::sin(static_cast<double>(f) / 7.0));
            for (uint32_t y = 0; y < 32; ++y) std::memset(&p[size_t{sy + y} * kW + sx], static_cast<int>(f % 200), 32);
            enc.AddFrame(p.data(), still.palette.data());
        }
        static char name[] = "/tmp/movra-bench-seek-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return std::string();
        close(fd);
        std::atexit([] { std::remove(name); });
        FileSink sink(name);
        enc.Finish(sink);
        return sink.ok() ? std::string(name) : std::string();
    }();
    return path;
}

struct Opened {
    Movra* m = nullptr;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kW} * kH);
    explicit Opened(uint32_t budget) {
        // The seek's sound work is measured, not a device.
        movra::sound::InstallTakingDriver();
        m = MovraOpen(ClipPath().c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
        if (m == nullptr) return;
        MovraSetSeekBudget(m, budget);
        MovraSetOutputBuffer(m, 0, 0, kW, kH, pixels.data(), 0);
    }
    ~Opened() { MovraClose(m); }
};

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FirstSeekToTheEnd(benchmark::State& state) {
    double kept = 0;
    for (auto _ : state) {
        Opened o(static_cast<uint32_t>(state.range(0)));
        if (o.m == nullptr || o.m->header.frameCount != kFrames) {
            state.SkipWithError("the clip did not open");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const uint32_t ok = MovraSeek(o.m, kFrames - 1);
        MovraFrameDecode(o.m);
        state.SetIterationTime(Ms(std::chrono::steady_clock::now() - start) / 1000);
        if (ok == 0) state.SkipWithError("seek failed");
        kept = static_cast<double>(movra::stream::SeekMemoryKept(o.m));
    }
    state.counters["kept_MB"] = kept / 1e6;
}
BENCHMARK(BM_FirstSeekToTheEnd)->Arg(16000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// arg: the budget. One pass in order, then 2,000 seeks to random frames.
void BM_RandomSeeksAfterOnePass(benchmark::State& state) {
    std::vector<double> times;
    double kept = 0, points = 0, file = 0, frameMs = 0;
    for (auto _ : state) {
        Opened o(static_cast<uint32_t>(state.range(0)));
        if (o.m == nullptr) {
            state.SkipWithError("the clip did not open");
            return;
        }
        state.PauseTiming();
        const auto passStart = std::chrono::steady_clock::now();
        for (uint32_t f = 0; f < kFrames; ++f) {
            MovraFrameDecode(o.m);
            if (f + 1 < kFrames) MovraAdvance(o.m);
        }
        frameMs = Ms(std::chrono::steady_clock::now() - passStart) / kFrames;
        state.ResumeTiming();
        std::mt19937 rng(11);
        double total = 0;
        for (int i = 0; i < 2000; ++i) {
            const auto frame = static_cast<uint32_t>(rng() % kFrames);
            const auto start = std::chrono::steady_clock::now();
            MovraSeek(o.m, frame);
            MovraFrameDecode(o.m);
            const double ms = Ms(std::chrono::steady_clock::now() - start);
            times.push_back(ms);
            total += ms;
        }
        state.SetIterationTime(total / 1000);
        kept = static_cast<double>(movra::stream::SeekMemoryKept(o.m));
        points = static_cast<double>(o.m->seekPoints->points.size());
        file = static_cast<double>(o.m->header.frameCount);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
    state.counters["max_ms"] = times.back();
    // One frame of the pass in order (decode, advance, keeping points), and
    // the 99th percentile seek in those frames.
    state.counters["pass_frame_ms"] = frameMs;
    state.counters["p99_in_frames"] = times[times.size() * 99 / 100] / frameMs;
    state.counters["kept_MB"] = kept / 1e6;
    state.counters["points"] = points;
    state.counters["frames"] = file;
}
BENCHMARK(BM_RandomSeeksAfterOnePass)
    ->Arg(16000000)
    ->Arg(4000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The browser's decoding rate beside the native build's, in one run: the
// photographic clip (photo_clip.h) written as a Movra file, decoded by the
// native library and by the WebAssembly build in a worker of headless
// Chromium (bench/web/rate.mjs), with a memcpy of the pictures as the
// physical limit. The web build is found at MOVRA_WEB_DIR (default
// build/web/web of the source tree); MOVRA_BENCH_SECONDS sets the browser's
// run (default 3).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movra/movra.h"
#include "photo_clip.h"

namespace {

// Three benchmarks share one clip that GetClip encodes and writes on first use. The native and
// browser runs both decode that file, while the memcpy run takes only its picture size. Each
// leaves its rate in a global, and main reads these after the benchmarks have run to print the
// ratios. The file has to outlast them all because the browser run opens it by path, so main
// removes it last.
constexpr uint32_t kFrames = 100;

struct Clip {
    std::string path;
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0;
};

const Clip& GetClip() {
    // Built once, by whichever caller comes first. The benchmarks call this ahead of their timed
    // loops, so encoding and writing the clip don't count as decoding time.
    static const Clip clip = [] {
        Clip c;
        const movra::bench::PhotoClip pictures = movra::bench::MakePhotoClip(kFrames);
        c.width = pictures.width;
        c.height = pictures.height;
        c.bytes = movra::bench::EncodePhotoClip(pictures);
        const char* tmp = getenv("TMPDIR");
        // The process id keeps runs going on at the same time from overwriting each other's clip.
        c.path = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/movra-bench-web-" +
                 std::to_string(getpid()) + ".mvr";
        std::ofstream(c.path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                        static_cast<std::streamsize>(c.bytes.size()));
        return c;
    }();
    return clip;
}

// Frames per second, 0 until a benchmark gets through its loop; one that is filtered out or
// skipped leaves its 0, which main tests for. The library may call a benchmark several times with
// growing iteration counts, and the last call's rate stays.
double g_native = 0, g_browser = 0, g_memcpy = 0;

// Wall time, whereas a kIsRate counter is by default divided by the thread's CPU time, so the
// rates main prints can differ from the counters in the table.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// As the web build decodes: preloaded, every picture, its changed
// rectangles walked; each pass starts again at frame 0.
void BM_NativeDecode(benchmark::State& state) {
    const Clip& clip = GetClip();
    Movra* movra = MovraOpen(clip.path.c_str(), MOVRA_OPT_PRELOAD | MOVRA_OPT_NEVER_SKIP, 0);
    if (movra == nullptr) {
        state.SkipWithError(MovraOpenError());
        return;
    }
    std::vector<uint8_t> picture(size_t{clip.width} * clip.height);
    MovraSetOutputBuffer(movra, 0, 0, clip.width, clip.height, picture.data(), 0);
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            MovraFrameDecode(movra);
            // The empty body is intended: the calls themselves are the work measured, and they run
            // until no rectangle is left.
            while (MovraNextChangedRect(movra, 0) != 0) {
            }
            // No advance after the last picture: a pass makes 100 decodes but 99 advances, and the
            // seek below goes back to frame 0 for the next pass.
            if (f + 1 < kFrames) MovraAdvance(movra);
        }
        frames += kFrames;
        MovraSeek(movra, 0);
        benchmark::DoNotOptimize(picture.data());
    }
    g_native = static_cast<double>(frames) / SecondsSince(start);
    MovraClose(movra);
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_BrowserDecode(benchmark::State& state) {
    const Clip& clip = GetClip();
    const char* env = getenv("MOVRA_WEB_DIR");
    const std::string web = env != nullptr && *env != 0 ? env : MOVRA_WEB_BUILD_DIR;
    if (!std::filesystem::exists(web + "/movra-decoder.wasm")) {
        state.SkipWithError(("no web build at " + web + " (cmake --preset web && cmake --build build/web)").c_str());
        return;
    }
    const char* seconds = getenv("MOVRA_BENCH_SECONDS");
    const std::string command = "node '" MOVRA_SOURCE_DIR "/bench/web/rate.mjs' --web '" + web + "' --file '" +
                                clip.path + "' --seconds " + (seconds != nullptr ? seconds : "3");
    double fps = 0;
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        char line[256] = {};
        // Only the first line of the script's output is read, so the rate must stand there.
        const bool read = p != nullptr && fgets(line, sizeof line, p) != nullptr;
        const int status = p != nullptr ? pclose(p) : -1;
        // A rate that was printed still doesn't count if the command then exits with an error.
        if (!read || status != 0 || sscanf(line, "frames_per_second %lf", &fps) != 1) {
            state.SkipWithError("the browser run failed (see its output above)");
            return;
        }
    }
    // A plain value, not a kIsRate counter: the time of this loop includes starting node and the
    // browser, so the script's own figure is taken.
    state.counters["frames_per_second"] = fps;
    g_browser = fps;
}

// The physical limit: the same picture bytes copied once per frame.
void BM_MemcpyPictures(benchmark::State& state) {
    const Clip& clip = GetClip();
    const size_t size = size_t{clip.width} * clip.height;
    std::vector<uint8_t> from(size, 1), to(size);
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        // These two calls keep the compiler from dropping a copy whose result is never read.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        ++frames;
    }
    g_memcpy = static_cast<double>(frames) / SecondsSince(start);
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_NativeDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// One iteration, since each is a whole browser run that sets its own length.
BENCHMARK(BM_BrowserDecode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemcpyPictures)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Without both rates there is no ratio to print; a missing memcpy rate only turns the last
    // figure into 0.
    if (g_native > 0 && g_browser > 0)
        std::printf("photographic clip 640 x 480: browser %.0f frames/s, native %.0f frames/s, browser/native %.2f, "
                    "native/memcpy %.4f\n",
                    g_browser, g_native, g_browser / g_native, g_memcpy > 0 ? g_native / g_memcpy : 0.0);
    std::remove(GetClip().path.c_str());
    return 0;
}

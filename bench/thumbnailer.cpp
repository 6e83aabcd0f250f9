// movra-thumbnailer as a file manager runs it, one process per file: the
// wall time and the peak memory (maximum resident set) on every conformance
// file, the demo clip, a 640 x 480 photographic clip and the largest picture
// it accepts, beside the same
// program started only to print its version (the cost of starting a
// process with the same libraries), measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "photo_clip.h"

extern char** environ;

namespace {

struct RunStats {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

RunStats Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    RunStats s;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            s.peakKb = usage.ru_maxrss;
            s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return s;
}

std::string TempDir() {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / ("movra-bench-thumb-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Writes the file make() gives, in a child: a spawned program's peak
// memory starts from its parent's, which must stay small.
template <typename Make>
std::string MadeInAChild(const std::string& name, Make make) {
    const std::string p = TempDir() + "/" + name;
    const pid_t pid = fork();
    if (pid == 0) {
        const std::vector<uint8_t> file = make();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return p;
}

// A minute of the decoding benchmarks' 640 x 480 clip at 15 frames a second.
const std::string& PhotoClipPath() {
    static const std::string path = MadeInAChild(
        "photo_640x480.mvr", [] { return movra::bench::EncodePhotoClip(movra::bench::MakePhotoClip(900)); });
    return path;
}

// The largest picture the thumbnailer takes, in noise that only full
// blocks code: three frames of 4096 x 4096 with records of about 14 MB.
const std::string& LargestPicturePath() {
    static const std::string path = MadeInAChild("noise_4096x4096.mvr", [] {
        movra::encode::MovieSettings s;
        s.width = 4096;
        s.height = 4096;
        movra::encode::MovieEncoder enc(s);
        std::vector<uint8_t> palette(768);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
        std::mt19937 rng(1);
        std::vector<uint8_t> picture(size_t{4096} * 4096);
        for (int f = 0; f < 3; ++f) {
            for (uint8_t& p : picture) p = static_cast<uint8_t>(rng());
            enc.AddFrame(picture.data(), palette.data());
        }
        return enc.Finish();
    });
    return path;
}

void Measure(benchmark::State& state, const std::vector<std::string>& args) {
    long peak = 0;
    for (auto _ : state) {
        const RunStats s = Spawn(args);
        if (s.status != 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(s.seconds);
        peak = std::max(peak, s.peakKb);
    }
    state.counters["peak_rss_KB"] = double(peak);
}

void BM_ProcessStart(benchmark::State& state) { Measure(state, {MOVRA_THUMBNAILER_EXE, "--version"}); }

void BM_Thumbnail(benchmark::State& state, std::string input) {
    if (input == "photo") input = PhotoClipPath();
    if (input == "largest") input = LargestPicturePath();
    if (!std::filesystem::exists(input)) {
        state.SkipWithError(("missing " + input).c_str());
        return;
    }
    Measure(state, {MOVRA_THUMBNAILER_EXE, "-s", "256", input, TempDir() + "/thumb.png"});
    state.counters["file_KB"] = double(std::filesystem::file_size(input)) / 1024.0;
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("BM_ProcessStart", BM_ProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const char* name : {"tiny_8x8", "anim_160x120", "doubled_96x64", "ring_raw8"})
        benchmark::RegisterBenchmark((std::string("BM_Thumbnail/") + name).c_str(), BM_Thumbnail,
                                     std::string(MOVRA_TEST_DATA) + "/conformance/" + name + ".mvr")
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Thumbnail/demo", BM_Thumbnail, std::string(MOVRA_DEMO_CLIP))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Thumbnail/photo_640x480_900_frames", BM_Thumbnail, std::string("photo"))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Thumbnail/noise_4096x4096_3_frames", BM_Thumbnail, std::string("largest"))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(TempDir(), ec);
    }
} cleanup;

}  // namespace

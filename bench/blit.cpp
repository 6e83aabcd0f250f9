// Blit kernels in bytes written per second, each beside memcpy or memset of
// the same destination rows measured in the same run (x_ref), and the SIMD
// forms of each level (sse2, ssse3, avx2, as the processor has them) beside
// their plain forms (x_plain). Also the 8-bit blend table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <random>
#include <vector>

#include "blit/blend.h"
#include "blit/cpu.h"
#include "blit/kernels.h"
#include "movra/movraplw.h"

namespace {

using namespace movra::blit;

constexpr uint32_t kWidth = 160, kHeight = 120;
// The player's usual picture, doubled into a 1280 x 960 window: an output
// (4.9 MB for the 16-bit modes) far beyond the caches.
constexpr uint32_t kLargeWidth = 640, kLargeHeight = 480;
constexpr uint8_t kKey = 0;

struct Size {
    uint32_t width, height;
};

struct Case {
    KernelId id;
    uint32_t outBytesPerPixel;
    uint32_t outRowsPerRow;  // destination rows per source row walked
    bool everyRow;           // false: interlaced, only every other row written
    bool copyRef;            // reference is memcpy from the source rows, else memset
};

const Case kCases[] = {
    {kCopy8, 1, 1, true, true},         {kDouble8, 2, 2, true, false},     {kInterlace8, 2, 2, false, false},
    {kSmooth8, 2, 2, true, false},      {kCopy16, 2, 1, true, false},      {kDouble16, 4, 2, true, false},
    {kInterlace16, 4, 2, false, false}, {kSmooth16, 4, 2, true, false},    {kTrans, 1, 1, true, true},
    {kMask, 1, 1, true, true},          {kMerge, 1, 1, true, true},
};

// The picture: frame 10 of the 160 x 120 conformance animation (a real
// frame, with the flat areas of palette video; tiled for larger sizes), or
// noise of the same size (no two neighbours alike: the worst case for the
// kernels' fast paths).
enum Data { kFrame, kNoise };

std::vector<uint8_t> LoadPicture(Data data, Size size) {
    std::vector<uint8_t> pic(size_t{size.width} * size.height);
    std::mt19937 rng(1);
    if (data == kNoise) {
        for (uint8_t& b : pic) b = static_cast<uint8_t>(rng());
        return pic;
    }
    std::vector<uint8_t> frame(size_t{kWidth} * kHeight);
    const size_t entry = 768 + frame.size();
    std::ifstream in(MOVRA_TEST_DATA "/conformance/anim_160x120.frames", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(10 * entry + 768));
    if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size())))
        throw std::runtime_error("cannot read the conformance frame");
    for (size_t y = 0; y < size.height; ++y)
        for (size_t x = 0; x < size.width; ++x)
            pic[y * size.width + x] = frame[(y % kHeight) * kWidth + x % kWidth];
    return pic;
}

struct Pictures {
    Size size;
    std::vector<uint8_t> src, dst;
    std::vector<uint8_t> table;  // colour or blend table, big enough for either
    Pictures(const Case& c, Data data, Size sz) : size(sz), src(LoadPicture(data, sz)), table(131072) {
        std::mt19937 rng(2);
        for (uint8_t& t : table) t = static_cast<uint8_t>(rng());
        dst.assign(size_t{size.width} * c.outBytesPerPixel * size.height * c.outRowsPerRow, 0);
    }
    size_t DstPitch(const Case& c) const { return size_t{size.width} * c.outBytesPerPixel; }
    size_t BytesWritten(const Case& c) const {
        return DstPitch(c) * size.height * (c.everyRow ? c.outRowsPerRow : 1);
    }
    void RunKernel(const Case& c, Kernel k) {
        k(dst.data(), static_cast<ptrdiff_t>(DstPitch(c)), src.data(), size.width, size.width, size.height,
          table.data(), kKey);
    }
    // The physical limit: the same destination rows filled by memcpy or memset.
    void RunReference(const Case& c) {
        const size_t pitch = DstPitch(c), step = c.everyRow ? 1 : 2;
        const size_t rows = size_t{size.height} * c.outRowsPerRow;
        for (size_t r = 0; r < rows; r += step) {
            uint8_t* row = dst.data() + r * pitch;
            if (c.copyRef)
                std::memcpy(row, src.data() + r * size.width, pitch);
            else
                std::memset(row, static_cast<int>(r & 0xFF), pitch);
        }
        benchmark::ClobberMemory();
    }
};

double Median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Every iteration times the kernel, then the reference (and for a SIMD form
// its plain form) on the same buffers; the ratios are those of the medians,
// so bursts of load on a shared machine hit both sides alike.
void BM_Kernel(benchmark::State& state, Case c, Kernel k, Data data, Size size) {
    using Clock = std::chrono::steady_clock;
    Pictures p(c, data, size);
    const bool simd = k != PlainKernels().fn[c.id];
    const Kernel plain = PlainKernels().fn[c.id];
    std::vector<double> kernelTimes, refTimes, plainTimes;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        p.RunKernel(c, k);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        p.RunReference(c);
        const auto t2 = Clock::now();
        if (simd) {
            p.RunKernel(c, plain);
            benchmark::ClobberMemory();
        }
        const auto t3 = Clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        kernelTimes.push_back(seconds);
        refTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        plainTimes.push_back(std::chrono::duration<double>(t3 - t2).count());
    }
    const double bytes = static_cast<double>(p.BytesWritten(c));
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
    const double kernel = Median(kernelTimes), ref = Median(refTimes);
    state.counters["median_GBps"] = bytes / kernel / 1e9;
    state.counters["ref_GBps"] = bytes / ref / 1e9;
    state.counters["x_ref"] = ref / kernel;
    if (simd) state.counters["x_plain"] = Median(plainTimes) / kernel;
}

// Rebuilding the 8-bit blend table: 32640 nearest-colour searches.
void BM_BlendTable8(benchmark::State& state) {
    std::mt19937 rng(2);
    std::array<uint8_t, 768> palette;
    for (uint8_t& b : palette) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> table(65536);
    for (auto _ : state) {
        BuildBlendTable8(table.data(), palette.data());
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32640);
}

// The same through the interface: alternating palettes, each a real change.
void BM_SetPaletteSmooth8(benchmark::State& state) {
    std::mt19937 rng(3);
    std::array<std::array<uint8_t, 768>, 2> palettes;
    for (auto& pal : palettes)
        for (uint8_t& b : pal) b = static_cast<uint8_t>(rng());
    MovraBlitter* b = MovraBlitOpen(MOVRA_BLIT_SMOOTH);
    unsigned n = 0;
    for (auto _ : state) MovraBlitSetPalette(b, palettes[++n & 1].data(), 0);
    MovraBlitClose(b);
}

const char* ModeName(KernelId id) {
    switch (id) {
        case kCopy8: return "mode0";
        case kDouble8: return "mode1";
        case kInterlace8: return "mode2";
        case kSmooth8: return "mode3";
        case kCopy16: return "mode6";
        case kDouble16: return "mode7";
        case kInterlace16: return "mode8";
        case kSmooth16: return "mode9";
        case kTrans: return "trans";
        case kMask: return "mask";
        case kMerge: return "merge";
        default: return "?";
    }
}

// The plain form, then each SIMD level's form that differs from the
// level's below: sse2, then the forms for SSSE3 and AVX2.
void RegisterForms(const std::string& name, const Case& c, Data data, Size size) {
    std::vector<Kernel> seen = {PlainKernels().fn[c.id]};
    benchmark::RegisterBenchmark((name + "/plain").c_str(), BM_Kernel, c, seen[0], data, size)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (uint32_t f : {0u, uint32_t{kFeatureSsse3}, uint32_t{kFeatureSsse3 | kFeatureAvx2}}) {
        if ((f & ~SimdFeatures()) != 0) continue;
        const Kernel k = SimdKernelsFor(f).fn[c.id];
        if (std::find(seen.begin(), seen.end(), k) != seen.end()) continue;
        seen.push_back(k);
        const char* level = f == 0 ? "/sse2" : f == kFeatureSsse3 ? "/ssse3" : "/avx2";
        benchmark::RegisterBenchmark((name + level).c_str(), BM_Kernel, c, k, data, size)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

int Register() {
    for (Data data : {kFrame, kNoise}) {
        for (const Case& c : kCases) {
            const std::string name =
                std::string(ModeName(c.id)) + "_" + KernelName(c.id) + (data == kFrame ? "/frame" : "/noise");
            RegisterForms(name, c, data, {kWidth, kHeight});
        }
    }
    // The 16-bit doubled modes at the player's usual size.
    for (Data data : {kFrame, kNoise}) {
        for (const Case& c : kCases) {
            if (c.id != kDouble16 && c.id != kInterlace16) continue;
            const std::string name = std::string(ModeName(c.id)) + "_" + KernelName(c.id) + "_640x480" +
                                     (data == kFrame ? "/frame" : "/noise");
            RegisterForms(name, c, data, {kLargeWidth, kLargeHeight});
        }
    }
    benchmark::RegisterBenchmark("blend_table8/build", BM_BlendTable8)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("blend_table8/set_palette", BM_SetPaletteSmooth8)->Unit(benchmark::kMillisecond);
    return 0;
}

const int kRegistered = Register();

}  // namespace

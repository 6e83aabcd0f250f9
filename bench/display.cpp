// Presenting one 640 x 480 frame's changed rectangles through each display
// path on the headless virtual screen, beside a memcpy of the bytes the
// path writes to the screen, timed in the same iterations (x_memcpy: the
// memcpy's time over the path's; 1.0 would be copying at memory speed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "display/display.h"
#include "platform/backend.h"
#include "platform/headless/headless.h"

namespace {

using namespace movra;
using namespace movra::display;

constexpr uint32_t kWidth = 640, kHeight = 480;

struct Path {
    const char* name;
    uint32_t bits;
    uint32_t request;
    uint32_t scale;
};

const Path kPaths[] = {
    {"standard_dib/32bit", 32, GFX_STANDARD_DIB, 1},
    {"dibsection/32bit", 32, GFX_DIBSECTION, 1},
    {"dibsection_plain/16bit", 16, GFX_DIBSECTION | GFX_NO_DIRECTDRAW, 1},
    {"dibsection_plain/8bit", 8, GFX_DIBSECTION | GFX_NO_DIRECTDRAW, 1},
    {"accelerated/8bit_1x", 8, GFX_DIBSECTION, 1},
    {"accelerated/16bit_1x", 16, GFX_DIBSECTION, 1},
    {"accelerated/16bit_2x", 16, GFX_DIBSECTION, 2},
    {"accelerated/16bit_2x_smooth", 16, GFX_DIBSECTION | GFX_SMOOTH, 2},
    {"accelerated/8bit_2x_interlace", 8, GFX_DIBSECTION | GFX_INTERLACE, 2},
};

// A typical frame's changes: eight 128 x 64 rectangles, a fifth of the picture.
struct Changed {
    int32_t x, y, w, h;
};
const Changed kRects[] = {{0, 0, 128, 64},     {256, 32, 128, 64},  {512, 96, 128, 64}, {64, 160, 128, 64},
                          {320, 224, 128, 64}, {128, 288, 128, 64}, {448, 352, 128, 64}, {192, 416, 128, 64}};

// The 160 x 120 conformance frame tiled over the picture: palette video's
// flat areas and edges.
void FillPicture(GraphicsBuffer* b) {
    std::vector<uint8_t> tile(160 * 120);
    std::ifstream in(MOVRA_TEST_DATA "/conformance/anim_160x120.frames", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(10 * (768 + tile.size()) + 768));
    if (!in.read(reinterpret_cast<char*>(tile.data()), static_cast<std::streamsize>(tile.size())))
        throw std::runtime_error("cannot read the conformance frame");
    for (uint32_t y = 0; y < b->height; ++y)
        for (uint32_t x = 0; x < b->width; ++x) b->pixels[y * b->pitch + x] = tile[(y % 120) * 160 + x % 160];
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_Present(benchmark::State& state, Path path) {
    using Clock = std::chrono::steady_clock;
    platform::Backend* backend = platform::StartBackend("headless");
    platform::headless::ClearRecords();
    platform::ScreenInfo screen{1600, 1200, path.bits, {0, 0, 1600, 1200}};
    platform::headless::SetScreen(screen);
    GfxFreeLibraries();
    const int32_t dw = static_cast<int32_t>(kWidth * path.scale), dh = static_cast<int32_t>(kHeight * path.scale);
    auto window = backend->windows->OpenWindow({"MovraPlay", dw, dh, true});
    window->Place(16, 16, dw, dh);
    window->Show();
    GraphicsBuffer* b = GfxOpen(window.get(), path.request, kWidth, kHeight, static_cast<uint32_t>(dw),
                                static_cast<uint32_t>(dh));
    if (!b) {
        state.SkipWithError("the path is not available");
        return;
    }
    std::vector<uint8_t> palette(768);
    for (uint32_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    GfxSetPalette(b, palette.data(), 0);
    FillPicture(b);
    GfxBlit(b, nullptr, 0, 0, 0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight));  // the first, whole

    const uint32_t screenBytes = path.bits <= 8 ? 1 : path.bits <= 16 ? 2 : 4;
    size_t bytes = 0;
    for (const Changed& r : kRects) bytes += size_t(r.w) * size_t(r.h) * path.scale * path.scale * screenBytes;
    // The copy's two blocks apart by other than a multiple of 4 KiB, so
    // that loads and stores don't alias in the cache and slow the reference.
    constexpr size_t kSkew = 1088;
    std::vector<uint8_t> from(bytes, 1), to(bytes + kSkew, 0);
    std::vector<double> presentTimes, copyTimes;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        GfxBeginBatch(b);
        for (const Changed& r : kRects) GfxBlit(b, nullptr, 0, 0, r.x, r.y, r.w, r.h);
        GfxFlushBatch(b);
        const auto t1 = Clock::now();
        std::memcpy(to.data() + kSkew, from.data(), bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        presentTimes.push_back(seconds);
        copyTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double present = Median(presentTimes), copy = Median(copyTimes);
    state.counters["frame_us"] = present * 1e6;
    state.counters["memcpy_us"] = copy * 1e6;
    state.counters["x_memcpy"] = copy / present;
    GfxClose(b);
}

int Register() {
    for (const Path& p : kPaths)
        benchmark::RegisterBenchmark(p.name, BM_Present, p)->UseManualTime()->Unit(benchmark::kMicrosecond);
    return 0;
}
const int kRegistered = Register();

}  // namespace

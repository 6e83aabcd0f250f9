// Encoding speed at 640x480 beside memcpy of the same pictures, and the
// size of the result beside the same frames as one animated GIF and as PNG
// files; also the photographic clip the decoding benchmarks use.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <malloc.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "writer/movra_encode.h"
#include "photo_clip.h"

namespace {

// Builds two synthetic 30-frame clips once, then turns them into complete in-memory files with
// three encoders and times each one. GetClip hands the same cached pictures and palette to the
// benchmarks, so their figures compare like with like. The encode benchmark times only the Movra
// encoder; it runs the GIF and PNG encoders once after its loop, just for their sizes, and
// separate benchmarks time those two. A plain copy of the cartoon pictures gives the upper bound
// on speed.
constexpr uint32_t kW = 640, kH = 480;
constexpr int kFrames = 30;

// Freed memory stays with the process between iterations. Left to itself,
// glibc raises its mmap and trim thresholds as it sees blocks freed, so
// whether an iteration reuses the last one's pages or faults in fresh ones
// (up to a fifth of the time here) would depend on the order in which the
// encoder happens to free its buffers. A single run of movra-encode pays
// for its fresh pages once; these figures leave that out.
const bool kSteadyHeap = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// Each picture is kW * kH palette indices, row by row without padding. The one palette of 256 RGB
// triples serves every frame.
struct Clip {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> palette;
};

// Widens a 6-bit component to 8 bits by repeating its top two bits at the bottom, so the full
// range is reached: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130. x must be within 0..63.
uint8_t Six(int x) { return static_cast<uint8_t>((x << 2) | (x >> 4)); }

// "cartoon": flat shapes moving over a still backdrop; "pan": a textured
// picture scrolling sideways, so most blocks change every frame.
Clip MakeClip(bool pan) {
    Clip c;
    c.palette.resize(768);
    // All three formulas repeat every 64 entries, so indices i and i + 64 share a colour. Entry 10
    // has the 6-bit values 6, 50 and 53, stored as 24, 203 and 215.
    for (int i = 0; i < 256; ++i) {
        c.palette[3 * i] = Six((i * 7) & 63);
        c.palette[3 * i + 1] = Six((i * 3 + 20) & 63);
        c.palette[3 * i + 2] = Six(63 - (i & 63));
    }
    // The fixed seed gives the same noise in every run, which keeps sizes and speeds comparable
    // between runs.
    std::mt19937 rng(1);
    // Twice the picture's width leaves room to scroll: the last frame starts at column 7 * 29 =
    // 203 and ends at 843, inside the 1280 columns.
    std::vector<uint8_t> texture(size_t{kW} * 2 * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < 2 * kW; ++x) {
            double v = std::sin(x / 9.0) * std::cos(y / 13.0) + std::sin((x + y) / 21.0);
            // v lies within -2..2, so the scaled part is 0..160 and the index at most 64 + 160 + 2
            // = 226, which fits a byte.
            texture[size_t{y} * 2 * kW + x] = static_cast<uint8_t>(64 + static_cast<int>((v + 2) * 40) + rng() % 3);
        }
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> p(size_t{kW} * kH);
        for (uint32_t y = 0; y < kH; ++y) {
            if (pan) {
                std::memcpy(&p[size_t{y} * kW], &texture[size_t{y} * 2 * kW + 7u * f], kW);
            } else {
                for (uint32_t x = 0; x < kW; ++x) p[size_t{y} * kW + x] = static_cast<uint8_t>((x / 80 + y / 60) % 2 ? 3 : 9);
            }
        }
        if (!pan) {
            for (int k = 0; k < 6; ++k) {
                // Centres wrap at the picture's edges. Disc 5 in frame 29 has x = 829 % 640 = 189
                // and y = 1200 % 480 = 240.
                int cx = (60 + 90 * k + 11 * f) % kW, cy = (80 + 50 * k + 5 * f * (k + 1)) % kH;
                for (int y = -30; y <= 30; ++y)
                    for (int x = -30; x <= 30; ++x) {
                        int px = cx + x, py = cy + y;
                        // Wrapping applies to the centre only; a disc of radius 30 that crosses an
                        // edge is clipped there, which also keeps the writes inside p.
                        if (px < 0 || py < 0 || px >= int(kW) || py >= int(kH) || x * x + y * y > 900) continue;
                        // The outer ring takes index 1. The inside is shaded diagonally from a
                        // base 30 indices apart per disc, so no two discs share a shade; later
                        // discs cover earlier ones.
                        p[size_t(py) * kW + px] = static_cast<uint8_t>(x * x + y * y > 700 ? 1 : 20 + k * 30 + (x + y + 60) / 8);
                    }
            }
        }
        c.pictures.push_back(std::move(p));
    }
    return c;
}

const Clip& GetClip(bool pan) {
    // Both clips are made on the first call, whichever is asked for. Callers fetch theirs before
    // the timing loop, so this cost stays out of the results.
    static Clip cartoon = MakeClip(false), panning = MakeClip(true);
    return pan ? panning : cartoon;
}

std::vector<uint8_t> EncodeMovra(const Clip& c) {
    movra::encode::MovieSettings s;
    s.width = kW;
    s.height = kH;
    movra::encode::MovieEncoder enc(s);
    for (const auto& p : c.pictures) enc.AddFrame(p.data(), c.palette.data());
    return enc.Finish();
}

size_t EncodeGif(const Clip& c) {
    std::vector<uint8_t> out;
    auto writer = [](GifFileType* g, const GifByteType* data, int len) -> int {
        auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
        // giflib takes a returned count other than len as a failed write.
        v->insert(v->end(), data, data + len);
        return len;
    };
    int err = 0;
    GifFileType* g = EGifOpen(&out, writer, &err);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {c.palette[3 * i], c.palette[3 * i + 1], c.palette[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // The graphics control blocks below belong to GIF89a, and the version has to be chosen before
    // the screen descriptor writes the header.
    EGifSetGifVersion(g, true);
    EGifPutScreenDesc(g, kW, kH, 8, 0, map);
    for (const auto& p : c.pictures) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        // In hundredths of a second, so 70 ms a frame.
        gcb.DelayTime = 7;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        size_t len = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
        // Every frame is stored as a full picture, even where little changed, and the null map
        // makes it use the global palette.
        EGifPutImageDesc(g, 0, 0, kW, kH, false, nullptr);
        for (uint32_t y = 0; y < kH; ++y) EGifPutLine(g, const_cast<GifByteType*>(&p[size_t{y} * kW]), kW);
    }
    // Closing writes the trailer, so the size is taken only afterwards.
    EGifCloseFile(g, &err);
    // giflib keeps its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out.size();
}

size_t EncodePng(const Clip& c, const std::vector<uint8_t>& p) {
    {
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back here; a failure ends the whole run instead of
        // yielding a wrong size.
        if (setjmp(png_jmpbuf(png))) std::abort();
        png_set_write_fn(
            png, &out,
            [](png_structp s, png_bytep d, png_size_t n) {
                auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
                v->insert(v->end(), d, d + n);
            },
            nullptr);
        png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = {c.palette[3 * i], c.palette[3 * i + 1], c.palette[3 * i + 2]};
        png_set_PLTE(png, info, colours, 256);
        png_write_info(png, info);
        for (uint32_t y = 0; y < kH; ++y) png_write_row(png, &p[size_t{y} * kW]);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        return out.size();
    }
}

size_t EncodePngs(const Clip& c) {
    size_t total = 0;
    // Each file carries its own header and 768-byte palette, so the total includes these 30 times.
    for (const auto& p : c.pictures) total += EncodePng(c, p);
    return total;
}

// Encodes kFrames pictures with encode() each iteration and gives the rate
// and the size of the last file.
template <typename Encode>
void TimeEncoding(benchmark::State& state, Encode encode) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> f = encode();
        bytes = f.size();
        benchmark::DoNotOptimize(f.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * int64_t{kW} * kH);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["mvr_bytes"] = static_cast<double>(bytes);
}

void BM_Encode(benchmark::State& state) {
    const Clip& c = GetClip(state.range(0) != 0);
    TimeEncoding(state, [&] { return EncodeMovra(c); });
    state.counters["gif_bytes"] = static_cast<double>(EncodeGif(c));
    state.counters["png_bytes"] = static_cast<double>(EncodePngs(c));
}
BENCHMARK(BM_Encode)->ArgName("pan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Noisy photographic content: a quarter of the frame pans and zooms over a
// dithered picture, the rest stands still.
void BM_EncodePhoto(benchmark::State& state) {
    static const movra::bench::PhotoClip clip = movra::bench::MakePhotoClip(kFrames);
    TimeEncoding(state, [&] { return movra::bench::EncodePhotoClip(clip); });
}
BENCHMARK(BM_EncodePhoto)->Unit(benchmark::kMillisecond);

// The physical limit: copying the same pictures once.
void BM_MemcpyFrames(benchmark::State& state) {
    const Clip& c = GetClip(false);
    std::vector<uint8_t> dst(size_t{kW} * kH);
    for (auto _ : state) {
        for (const auto& p : c.pictures) {
            std::memcpy(dst.data(), p.data(), p.size());
            // Each copy overwrites the same buffer, so without this the compiler could drop all
            // but the last.
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * int64_t{kW} * kH);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MemcpyFrames)->Unit(benchmark::kMillisecond);

// Writing the same frames as GIF and as PNG, for speed beside ours.
void BM_GifWrite(benchmark::State& state) {
    const Clip& c = GetClip(state.range(0) != 0);
    // The time includes setting up the encoder and growing the output vector, as it does for the
    // PNG files below.
    for (auto _ : state) benchmark::DoNotOptimize(EncodeGif(c));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GifWrite)->ArgName("pan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngWrite(benchmark::State& state) {
    const Clip& c = GetClip(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(EncodePngs(c));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PngWrite)->ArgName("pan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

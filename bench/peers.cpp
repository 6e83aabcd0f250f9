// Movra beside other ways to store the same animation: the 200 frames of
// the photographic clip (photo_clip.h) decoded as a Movra file, as indexed
// PNG files (libpng, from memory) and as one animated GIF (giflib, each
// frame composited onto a canvas), all in one run, with a memcpy of the
// pictures as the physical limit. The inputs are made at benchmark time:
// the clip by the project's encoder, the PNG files by the extraction tool's
// own writer from the pictures the Movra file decodes to, the GIF by giflib
// from the same pictures, each frame the rectangle that changed.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/png_sink.h"
#include "decode/video.h"
#include "photo_clip.h"
#include "support/bitstream_writer.h"
#include "thread_time.h"

namespace {

constexpr uint32_t kFrames = 200;

using movra::bench::ThreadNs;

struct Inputs {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> movra;
    movra::bench::MovieFrames frames;
    std::vector<std::vector<uint8_t>> pictures;  // as the Movra file decodes
    std::vector<uint8_t> palette;
    std::vector<std::vector<uint8_t>> pngs;
    std::vector<uint8_t> gif;
    std::string error;
};

// The pictures a Movra file decodes to, frame by frame.
std::vector<std::vector<uint8_t>> DecodeAll(movra::bench::MovieFrames& m) {
    std::vector<uint8_t> picture(size_t{m.width} * m.height, 0);
    movra::test::TestOutput out =
        movra::test::MakeOutput(picture.data(), m.width, m.height, static_cast<int32_t>(m.width), false, false);
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& v : m.videos) {
        movra::decode::MovraVideoDecode(v.data(), v.data() + v.size() - 16, m.store.data(), out.output);
        pictures.push_back(picture);
    }
    return pictures;
}

// PNG files as the extraction tool writes them, read back into memory.
bool MakePngs(Inputs& in) {
    char dir[] = "/tmp/movra-peers-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    bool ok = true;
    for (size_t f = 0; f < in.pictures.size() && ok; ++f) {
        const std::string path = std::string(dir) + "/" + movra::tools::PngDirSink::FileName(f);
        ok = movra::tools::WriteIndexedPng(path, in.palette.data(), in.pictures[f].data(), in.width, in.height,
                                           in.error);
        std::ifstream file(path, std::ios::binary);
        in.pngs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return ok;
}

// An animated GIF whose frames after the first are the rectangles that
// changed, drawn over what the previous frame left.
bool MakeGif(Inputs& in) {
    auto writer = [](GifFileType* g, const GifByteType* data, int len) -> int {
        auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
        v->insert(v->end(), data, data + len);
        return len;
    };
    int err = 0;
    GifFileType* g = EGifOpen(&in.gif, writer, &err);
    if (g == nullptr) return false;
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {in.palette[3 * i], in.palette[3 * i + 1], in.palette[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(g, true);
    bool ok = EGifPutScreenDesc(g, static_cast<int>(in.width), static_cast<int>(in.height), 8, 0, map) == GIF_OK;
    const uint32_t W = in.width, H = in.height;
    for (size_t f = 0; f < in.pictures.size() && ok; ++f) {
        const std::vector<uint8_t>& p = in.pictures[f];
        uint32_t x0 = 0, y0 = 0, x1 = W, y1 = H;  // the changed rectangle, [x0, x1) x [y0, y1)
        if (f > 0) {
            const std::vector<uint8_t>& q = in.pictures[f - 1];
            x0 = W, y0 = H, x1 = 0, y1 = 0;
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    if (p[size_t{y} * W + x] != q[size_t{y} * W + x]) {
                        x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                    }
            if (x1 == 0) x0 = y0 = 0, x1 = y1 = 1;  // unchanged: one pixel, as GIF needs a picture
        }
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = 7;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_OK &&
             EGifPutImageDesc(g, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                              static_cast<int>(y1 - y0), false, nullptr) == GIF_OK;
        for (uint32_t y = y0; y < y1 && ok; ++y)
            ok = EGifPutLine(g, const_cast<GifByteType*>(&p[size_t{y} * W + x0]), static_cast<int>(x1 - x0)) == GIF_OK;
    }
    ok = EGifCloseFile(g, &err) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok;
}

const Inputs& GetInputs() {
    static const Inputs inputs = [] {
        Inputs in;
        const movra::bench::PhotoClip clip = movra::bench::MakePhotoClip(kFrames);
        in.width = clip.width;
        in.height = clip.height;
        in.palette = clip.palette;
        in.movra = movra::bench::EncodePhotoClip(clip);
        in.frames = movra::bench::LoadMovieFrames(in.movra, true);
        if (!in.frames.ok) {
            in.error = "the clip did not load";
            return in;
        }
        in.pictures = DecodeAll(in.frames);
        if (!MakePngs(in) && in.error.empty()) in.error = "could not write the PNG files";
        if (!MakeGif(in)) in.error = "could not write the GIF";
        return in;
    }();
    return inputs;
}

// Decoding from memory, each peer into its own 8-bit picture.
void DecodeMovra(movra::bench::MovieFrames& m, MovraOutput* output) {
    for (const auto& v : m.videos)
        movra::decode::MovraVideoDecode(v.data(), v.data() + v.size() - 16, m.store.data(), output);
}

struct PngReader {
    const std::vector<uint8_t>* file;
    size_t at;
};

bool DecodePng(const std::vector<uint8_t>& file, uint8_t* picture, uint32_t width, uint32_t height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngReader reader{&file, 0};
    std::vector<png_bytep> rows(height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp s, png_bytep out, png_size_t n) {
        auto* r = static_cast<PngReader*>(png_get_io_ptr(s));
        if (r->at + n > r->file->size()) png_error(s, "short file");
        std::memcpy(out, r->file->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    const bool fits = png_get_image_width(png, info) == width && png_get_image_height(png, info) == height &&
                      png_get_rowbytes(png, info) == width;
    if (fits) {
        for (uint32_t y = 0; y < height; ++y) rows[y] = picture + size_t{y} * width;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return fits;
}

struct GifReader {
    const std::vector<uint8_t>* file;
    size_t at;
};

// Decodes the whole GIF and composites every frame onto canvas in turn;
// after(frame index) sees each finished canvas.
template <class After>
bool DecodeGif(const std::vector<uint8_t>& file, uint8_t* canvas, uint32_t width, uint32_t height, After after) {
    GifReader reader{&file, 0};
    int err = 0;
    GifFileType* g = DGifOpen(&reader,
                              [](GifFileType* gf, GifByteType* out, int n) -> int {
                                  auto* r = static_cast<GifReader*>(gf->UserData);
                                  const size_t take = std::min(static_cast<size_t>(n), r->file->size() - r->at);
                                  std::memcpy(out, r->file->data() + r->at, take);
                                  r->at += take;
                                  return static_cast<int>(take);
                              },
                              &err);
    if (g == nullptr) return false;
    bool ok = DGifSlurp(g) == GIF_OK;
    for (int i = 0; ok && i < g->ImageCount; ++i) {
        const SavedImage& image = g->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        ok = d.Left >= 0 && d.Top >= 0 && uint32_t(d.Left + d.Width) <= width && uint32_t(d.Top + d.Height) <= height;
        for (int y = 0; ok && y < d.Height; ++y)
            std::memcpy(canvas + size_t(d.Top + y) * width + size_t(d.Left), image.RasterBits + size_t(y) * size_t(d.Width),
                        size_t(d.Width));
        if (ok) after(i);
    }
    DGifCloseFile(g, &err);
    return ok;
}

// One iteration decodes all frames with each peer and copies the pictures
// once, each timed on this thread's processor time, so the figures of one
// run stand side by side.
void BM_Peers(benchmark::State& state) {
    const Inputs& in = GetInputs();
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    movra::bench::MovieFrames m = in.frames;
    const size_t bytes = size_t{in.width} * in.height;
    std::vector<uint8_t> picture(bytes, 0), copy(bytes);
    movra::test::TestOutput out =
        movra::test::MakeOutput(picture.data(), in.width, in.height, static_cast<int32_t>(in.width), false, false);
    double movraNs = 0, pngNs = 0, gifNs = 0, copyNs = 0;
    bool same = true;
    for (auto _ : state) {
        const double t0 = ThreadNs();
        DecodeMovra(m, out.output);
        benchmark::ClobberMemory();
        const double t1 = ThreadNs();
        for (const auto& file : in.pngs) same = DecodePng(file, picture.data(), in.width, in.height) && same;
        benchmark::ClobberMemory();
        const double t2 = ThreadNs();
        same = DecodeGif(in.gif, picture.data(), in.width, in.height, [](int) { benchmark::ClobberMemory(); }) && same;
        const double t3 = ThreadNs();
        for (const auto& p : in.pictures) {
            std::memcpy(copy.data(), p.data(), bytes);
            benchmark::ClobberMemory();
        }
        const double t4 = ThreadNs();
        movraNs += t1 - t0, pngNs += t2 - t1, gifNs += t3 - t2, copyNs += t4 - t3;
        state.SetIterationTime((t4 - t0) * 1e-9);
    }
    if (!same) state.SkipWithError("a peer did not decode");
    // Every peer ends on the same last picture.
    std::vector<uint8_t> canvas(bytes, 0);
    DecodeGif(in.gif, canvas.data(), in.width, in.height, [](int) {});
    if (canvas != in.pictures.back()) state.SkipWithError("the GIF does not composite to the clip");
    DecodePng(in.pngs.back(), canvas.data(), in.width, in.height);
    if (canvas != in.pictures.back()) state.SkipWithError("the PNG files do not hold the clip");
    const double frames = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
    state.counters["movra_fps"] = 1e9 * frames / movraNs;
    state.counters["png_fps"] = 1e9 * frames / pngNs;
    state.counters["gif_fps"] = 1e9 * frames / gifNs;
    state.counters["memcpy_fps"] = 1e9 * frames / copyNs;
    state.counters["movra_x_png"] = pngNs / movraNs;
    state.counters["movra_x_gif"] = gifNs / movraNs;
    state.counters["movra_x_memcpy"] = movraNs / copyNs;
    size_t pngBytes = 0;
    for (const auto& f : in.pngs) pngBytes += f.size();
    state.counters["movra_bytes"] = static_cast<double>(in.movra.size());
    state.counters["png_bytes"] = static_cast<double>(pngBytes);
    state.counters["gif_bytes"] = static_cast<double>(in.gif.size());
}
BENCHMARK(BM_Peers)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

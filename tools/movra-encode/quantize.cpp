// Linked with libimagequant (GPLv3): programs that use this file are GPLv3.
#include "quantize.h"

#include <libimagequant.h>
#if defined(MOVRA_QUANTIZE_OPENMP)
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace movra::quantize {

// Builds a palette of up to 256 colours from one or more pictures and turns RGBA pixels into
// indices on it. Add gathers pictures in a libimagequant histogram, which Finish turns into a
// palette and destroys, so the next Add starts a fresh scene. A Remapper keeps its own copy of a
// palette and remembers past lookups in it. MatchSlots moves colours to other slots, so it has to
// run before a Remapper is built from that palette. SquaredError, Psnr and IsSceneCut are plain
// measures without state.
struct SceneQuantizer::State {
    liq_attr* attr = nullptr;
    liq_histogram* hist = nullptr;
    std::vector<uint8_t> opaque;
};

namespace {

// libimagequant's parallel loops gain little on pictures of this size: on
// 640 x 480 pictures two threads made a palette 8% sooner than one, more
// threads at most 4% sooner again for up to three times the processor
// time, and one thread a core (15 here) took twice as long as one thread.
// OMP_NUM_THREADS, when set, still decides.
constexpr int kQuantizerThreads = 2;

void LimitQuantizerThreads() {
#if defined(MOVRA_QUANTIZE_OPENMP)
    static const bool once = [] {
        if (std::getenv("OMP_NUM_THREADS") == nullptr)
            omp_set_num_threads(std::max(1, std::min(kQuantizerThreads, omp_get_num_procs())));
        return true;
    }();
    (void)once;
#endif
}

}  // namespace

SceneQuantizer::SceneQuantizer(uint32_t width, uint32_t height)
    : state_(std::make_unique<State>()), width_(width), height_(height) {
    LimitQuantizerThreads();
    state_->attr = liq_attr_create();
    liq_set_max_colors(state_->attr, 256);
    // The format shows 6 bits a component; finer palette steps are wasted.
    liq_set_min_posterization(state_->attr, 2);
    liq_set_speed(state_->attr, 4);
}

SceneQuantizer::~SceneQuantizer() {
    if (state_->hist) liq_histogram_destroy(state_->hist);
    if (state_->attr) liq_attr_destroy(state_->attr);
}

// The histogram is made on the first call of a scene, so a null hist marks a scene that holds
// nothing yet. rgba must hold width x height x 4 bytes.
bool SceneQuantizer::Add(const uint8_t* rgba, std::string& error) {
    if (!state_->hist) state_->hist = liq_histogram_create(state_->attr);
    size_t n = size_t{width_} * height_;
    state_->opaque.assign(rgba, rgba + 4 * n);
    // Alpha is forced to 255 in a copy, so that transparency has no say in the palette and the
    // caller's pixels stay as they are. The image refers to this buffer instead of copying it, so
    // the buffer must not change until the image is destroyed.
    for (size_t i = 0; i < n; ++i) state_->opaque[4 * i + 3] = 255;
    liq_image* img = liq_image_create_rgba(state_->attr, state_->opaque.data(), static_cast<int>(width_),
                                           static_cast<int>(height_), 0);
    if (!img) {
        error = "cannot hand the picture to the quantizer";
        return false;
    }
    liq_error e = liq_histogram_add_image(state_->hist, state_->attr, img);
    liq_image_destroy(img);
    if (e != LIQ_OK) {
        error = "quantizer refused a picture";
        return false;
    }
    return true;
}

// The palette is cleared first, so it is black on failure and in the slots past the colours found.
// The histogram goes away whether or not quantization works: after a failure the scene has to be
// added again.
bool SceneQuantizer::Finish(std::array<uint8_t, 768>& palette, std::string& error) {
    palette.fill(0);
    if (!state_->hist) {
        error = "empty scene";
        return false;
    }
    liq_result* res = nullptr;
    liq_error e = liq_histogram_quantize(state_->hist, state_->attr, &res);
    liq_histogram_destroy(state_->hist);
    state_->hist = nullptr;
    if (e != LIQ_OK || !res) {
        error = "quantization failed";
        return false;
    }
    // The palette belongs to res, so its entries are copied out before res is destroyed.
    const liq_palette* p = liq_get_palette(res);
    for (unsigned i = 0; i < p->count && i < 256; ++i) {
        palette[3 * i] = p->entries[i].r;
        palette[3 * i + 1] = p->entries[i].g;
        palette[3 * i + 2] = p->entries[i].b;
    }
    liq_result_destroy(res);
    return true;
}

Remapper::Remapper(const std::array<uint8_t, 768>& palette, bool dither)
    : palette_(palette), dither_(dither), cache_(size_t{1} << 18, -1) {
    for (int i = 0; i < 256; ++i) {
        red_[i] = palette[3 * i];
        green_[i] = palette[3 * i + 1];
        blue_[i] = palette[3 * i + 2];
    }
}

uint8_t Remapper::Nearest(int r, int g, int b) {
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    size_t key = size_t(r >> 2) << 12 | size_t(g >> 2) << 6 | size_t(b >> 2);
    int16_t& c = cache_[key];
    if (c < 0) {
        // Centre of the 6-bit cell stands for every colour in it. The
        // distances of all entries first (a loop without branches), then
        // the first entry at the least.
        const int cr = (r & ~3) + 2, cg = (g & ~3) + 2, cb = (b & ~3) + 2;
        int32_t d[256];
        for (int i = 0; i < 256; ++i) {
            const int32_t dr = cr - red_[i], dg = cg - green_[i], db = cb - blue_[i];
            d[i] = 2 * dr * dr + 4 * dg * dg + db * db;
        }
        int32_t least = d[0];
        for (int i = 1; i < 256; ++i) least = std::min(least, d[i]);
        int best = 0;
        while (d[best] != least) ++best;
        c = static_cast<int16_t>(best);
    }
    return static_cast<uint8_t>(c);
}

void Remapper::Remap(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
    for (size_t i = 0, n = size_t{width} * height; i < n; ++i)
        out[i] = Nearest(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
    if (!dither_) return;
    // Ordered 4 x 4 pattern between each pixel's nearest colour and the one
    // on the far side of the source colour, in the share that mixes them
    // closest to it.
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (uint32_t by = 0; by < height; by += 4)
        for (uint32_t bx = 0; bx < width; bx += 4) {
            // Blocks at the right and bottom edges may be smaller than 4 x 4; trial keeps a row
            // stride of 4 all the same.
            const uint32_t h = std::min(4u, height - by), w = std::min(4u, width - bx);
            uint8_t trial[16];
            int64_t plain[3] = {0, 0, 0}, dithered[3] = {0, 0, 0};
            bool differs = false;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const size_t at = size_t{by + y} * width + bx + x;
                    const uint8_t* p = rgba + 4 * at;
                    const uint8_t near = out[at];
                    const uint8_t* c1 = &palette_[3 * size_t{near}];
                    // Mirrors the source colour about the near one, so the far colour tends to err
                    // the other way and a mix of both can average out.
                    const uint8_t far = Nearest(2 * p[0] - c1[0], 2 * p[1] - c1[1], 2 * p[2] - c1[2]);
                    const uint8_t* c2 = &palette_[3 * size_t{far}];
                    int64_t along = 0, length = 0;
                    for (int k = 0; k < 3; ++k) {
                        // along / length is the share of the way from near to far at which the
                        // source colour lies, measured by projection. When both are the same
                        // colour, length is 0 and near is kept.
                        along += int64_t{p[k] - c1[k]} * (c2[k] - c1[k]);
                        length += int64_t{c2[k] - c1[k]} * (c2[k] - c1[k]);
                    }
                    // Take the far colour where share x 16 passes the pattern's threshold.
                    const bool takeFar = length > 0 && along > 0 && 32 * along > (2 * kBayer[y][x] + 1) * length;
                    const uint8_t idx = takeFar ? far : near;
                    trial[4 * y + x] = idx;
                    differs = differs || idx != near;
                    for (int k = 0; k < 3; ++k) {
                        // Signed errors are summed over the block, so that opposite errors cancel
                        // and the sums measure the shift of its mean colour.
                        plain[k] += palette_[3 * near + k] - p[k];
                        dithered[k] += palette_[3 * idx + k] - p[k];
                    }
                }
            if (!differs) continue;
            int64_t plainError = 0, ditherError = 0;
            for (int k = 0; k < 3; ++k) {
                plainError += plain[k] * plain[k];
                ditherError += dithered[k] * dithered[k];
            }
            // Only a block whose mean colour is visibly off (two steps a
            // component on average) and comes clearly closer is worth the noise.
            const int64_t n = int64_t{w} * h;
            // In a full block n is 16. A mean shift of 2 in each component gives sums of 32 and an
            // error of 3 * 1024 = 3072 = 12 * 16 * 16, which still counts as too small to dither.
            if (plainError <= 12 * n * n || 2 * ditherError >= plainError) continue;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) out[size_t{by + y} * width + bx + x] = trial[4 * y + x];
        }
}

// A greedy match over all 65536 pairs, so each colour ends up in exactly one slot and none is
// lost. Indices made with the old order do not fit the result.
void MatchSlots(std::array<uint8_t, 768>& palette, const std::array<uint8_t, 768>& previous) {
    // Closest pairs first, each colour and each slot taken once.
    std::vector<uint32_t> pairs;
    pairs.reserve(65536);
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t j = 0; j < 256; ++j) {
            uint32_t d = 0;
            for (int k = 0; k < 3; ++k) {
                const int e = int{palette[3 * i + k]} - previous[3 * j + k];
                d += static_cast<uint32_t>(e * e);
            }
            // Distance goes in the top bits, so sorting the plain numbers puts close pairs first,
            // with ties broken by colour and then slot. The distance is capped at 14 bits because
            // the largest, 195075, would overflow 32 bits once shifted. Colour 3 equal to slot 7
            // packs to 775.
            pairs.push_back(std::min<uint32_t>(d, 0x3FFF) << 16 | i << 8 | j);
        }
    std::sort(pairs.begin(), pairs.end());
    std::array<bool, 256> colourDone{}, slotDone{};
    std::array<uint8_t, 768> out{};
    for (uint32_t p : pairs) {
        const uint32_t i = (p >> 8) & 0xFF, j = p & 0xFF;
        if (colourDone[i] || slotDone[j]) continue;
        colourDone[i] = slotDone[j] = true;
        std::memcpy(&out[3 * j], &palette[3 * i], 3);
    }
    palette = out;
}

uint64_t SquaredError(const uint8_t* rgba, const uint8_t* indices, size_t pixels, const std::array<uint8_t, 768>& palette) {
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k) {
            const int d = int{rgba[4 * i + k]} - palette[3 * size_t{indices[i]} + k];
            sum += static_cast<uint64_t>(d * d);
        }
    return sum;
}

// The early return keeps a zero out of the division and the logarithm. A sum of 300 over 100
// pixels is a mean of 1, about 48.1 dB.
double Psnr(uint64_t squaredError, size_t pixels) {
    if (squaredError == 0 || pixels == 0) return 99.0;
    const double mse = static_cast<double>(squaredError) / (3.0 * static_cast<double>(pixels));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool IsSceneCut(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
    // Mean luma difference over a coarse grid of samples.
    uint64_t sum = 0, n = 0;
    // At least 1, or the loops would never advance on pictures under 32 pixels. For 1920 x 1080
    // the step is 33, giving 59 x 33 samples.
    uint32_t step = std::max<uint32_t>(1, std::min(width, height) / 32);
    for (uint32_t y = 0; y < height; y += step)
        for (uint32_t x = 0; x < width; x += step) {
            const uint8_t* p = a + 4 * (size_t{y} * width + x);
            const uint8_t* q = b + 4 * (size_t{y} * width + x);
            int la = 2 * p[0] + 5 * p[1] + p[2], lb = 2 * q[0] + 5 * q[1] + q[2];
            sum += static_cast<uint64_t>(std::abs(la - lb));
            ++n;
        }
    // The luma weights 2, 5 and 1 add up to 8, so the limit of 320 is a mean change of 40 on the 0
    // to 255 scale.
    return n > 0 && sum / n > 8 * 40;
}

}  // namespace movra::quantize

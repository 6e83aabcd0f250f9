// Linked with libimagequant (GPLv3): programs that use this file are GPLv3.
#include "quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace movra::quantize {

struct SceneQuantizer::State {
    liq_attr* attr = nullptr;
    liq_histogram* hist = nullptr;
    std::vector<uint8_t> opaque;
};

SceneQuantizer::SceneQuantizer(uint32_t width, uint32_t height)
    : state_(std::make_unique<State>()), width_(width), height_(height) {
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

bool SceneQuantizer::Add(const uint8_t* rgba, std::string& error) {
    if (!state_->hist) state_->hist = liq_histogram_create(state_->attr);
    size_t n = size_t{width_} * height_;
    state_->opaque.assign(rgba, rgba + 4 * n);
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
    : palette_(palette), dither_(dither), cache_(size_t{1} << 18, -1) {}

uint8_t Remapper::Nearest(int r, int g, int b) {
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    size_t key = size_t(r >> 2) << 12 | size_t(g >> 2) << 6 | size_t(b >> 2);
    int16_t& c = cache_[key];
    if (c < 0) {
        // Centre of the 6-bit cell stands for every colour in it.
        int cr = (r & ~3) + 2, cg = (g & ~3) + 2, cb = (b & ~3) + 2;
        int best = 0;
        long bestD = -1;
        for (int i = 0; i < 256; ++i) {
            long dr = cr - palette_[3 * i], dg = cg - palette_[3 * i + 1], db = cb - palette_[3 * i + 2];
            long d = 2 * dr * dr + 4 * dg * dg + db * db;
            if (bestD < 0 || d < bestD) {
                bestD = d;
                best = i;
            }
        }
        c = static_cast<int16_t>(best);
    }
    return static_cast<uint8_t>(c);
}

void Remapper::Remap(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
    if (!dither_) {
        for (size_t i = 0, n = size_t{width} * height; i < n; ++i)
            out[i] = Nearest(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
        return;
    }
    // Errors in 1/16 units, current and next row.
    std::vector<int> cur(3 * (width + 2), 0), next(3 * (width + 2), 0);
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = rgba + 4 * (size_t{y} * width + x);
            int v[3];
            for (int k = 0; k < 3; ++k) v[k] = std::clamp(p[k] + cur[3 * (x + 1) + k] / 16, 0, 255);
            uint8_t idx = Nearest(v[0], v[1], v[2]);
            out[size_t{y} * width + x] = idx;
            for (int k = 0; k < 3; ++k) {
                int e = v[k] - palette_[3 * idx + k];
                cur[3 * (x + 2) + k] += e * 7;
                next[3 * x + k] += e * 3;
                next[3 * (x + 1) + k] += e * 5;
                next[3 * (x + 2) + k] += e;
            }
        }
        cur.swap(next);
    }
}

bool IsSceneCut(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height) {
    // Mean luma difference over a coarse grid of samples.
    uint64_t sum = 0, n = 0;
    uint32_t step = std::max<uint32_t>(1, std::min(width, height) / 32);
    for (uint32_t y = 0; y < height; y += step)
        for (uint32_t x = 0; x < width; x += step) {
            const uint8_t* p = a + 4 * (size_t{y} * width + x);
            const uint8_t* q = b + 4 * (size_t{y} * width + x);
            int la = 2 * p[0] + 5 * p[1] + p[2], lb = 2 * q[0] + 5 * q[1] + q[2];
            sum += static_cast<uint64_t>(std::abs(la - lb));
            ++n;
        }
    return n > 0 && sum / n > 8 * 40;
}

}  // namespace movra::quantize

// A realistic 640 x 480 clip for the decoding benchmarks, made at benchmark
// time with the project's own encoder: a detailed generated picture (several
// octaves of coloured value noise, dithered to a 6 x 7 x 6 colour cube) seen
// through a camera that pans and zooms over it in a quarter of the frame,
// while the rest of the frame stands still. Also the parts of an encoded
// file that the video decoder needs: a tree store and each frame's video data.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decode/trees.h"
#include "movra/movra.h"
#include "writer/movra_encode.h"

namespace movra::bench {

struct PhotoClip {
    uint32_t width = 640, height = 480;
    std::vector<std::vector<uint8_t>> pictures;  // palette indices, top-down
    std::vector<uint8_t> palette;                // 768 bytes, 8-bit components
};

namespace detail {

// Smooth noise of one octave on a lattice of `cell` pixels.
class ValueNoise {
public:
    ValueNoise(uint32_t seed, uint32_t cell) : cell_(cell) {
        std::mt19937 rng(seed);
        for (float& v : lattice_) v = static_cast<float>(rng() % 1024) / 1023.0f;
    }
    float At(float x, float y) const {
        const float fx = x / static_cast<float>(cell_), fy = y / static_cast<float>(cell_);
        const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
        const float tx = Fade(fx - static_cast<float>(ix)), ty = Fade(fy - static_cast<float>(iy));
        const float a = L(ix, iy), b = L(ix + 1, iy), c = L(ix, iy + 1), d = L(ix + 1, iy + 1);
        return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
    }

private:
    static float Fade(float t) { return t * t * (3 - 2 * t); }
    float L(int x, int y) const { return lattice_[(static_cast<unsigned>(x) & 63u) * 64u + (static_cast<unsigned>(y) & 63u)]; }
    uint32_t cell_;
    float lattice_[64 * 64];
};

}  // namespace detail

// frames pictures of the clip; the same arguments give the same clip.
inline PhotoClip MakePhotoClip(uint32_t frames) {
    PhotoClip clip;
    const uint32_t W = clip.width, H = clip.height;
    // The scene: 1280 x 960, three channels of five octaves each.
    constexpr uint32_t SW = 1280, SH = 960;
    std::vector<uint8_t> scene(size_t{SW} * SH);
    static constexpr float kBayer[4][4] = {{0.03f, 0.53f, 0.16f, 0.66f},
                                           {0.78f, 0.28f, 0.91f, 0.41f},
                                           {0.22f, 0.72f, 0.09f, 0.59f},
                                           {0.97f, 0.47f, 0.84f, 0.34f}};
    {
        std::vector<detail::ValueNoise> octaves;
        for (uint32_t ch = 0; ch < 3; ++ch)
            for (uint32_t o = 0; o < 5; ++o) octaves.emplace_back(100 * ch + o, 160u >> o);
        for (uint32_t y = 0; y < SH; ++y)
            for (uint32_t x = 0; x < SW; ++x) {
                int level[3];
                for (uint32_t ch = 0; ch < 3; ++ch) {
                    float v = 0, weight = 0.5f, sum = 0;
                    for (uint32_t o = 0; o < 5; ++o, weight *= 0.55f) {
                        v += weight * octaves[5 * ch + o].At(static_cast<float>(x), static_cast<float>(y));
                        sum += weight;
                    }
                    // An ordered dither between the cube's levels stands in for the grain of a photograph.
                    const float steps = ch == 1 ? 7.0f : 6.0f;
                    const float level01 = std::clamp(v / sum * 1.6f - 0.3f, 0.0f, 0.999f) * (steps - 1);
                    level[ch] = std::min(static_cast<int>(level01 + kBayer[y & 3][x & 3]), static_cast<int>(steps) - 1);
                }
                scene[size_t{y} * SW + x] = static_cast<uint8_t>((level[0] * 7 + level[1]) * 6 + level[2]);
            }
    }
    clip.palette.assign(768, 0);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) {
                const int i = (r * 7 + g) * 6 + b;
                clip.palette[3 * i] = static_cast<uint8_t>(r * 51);
                clip.palette[3 * i + 1] = static_cast<uint8_t>(g * 42);
                clip.palette[3 * i + 2] = static_cast<uint8_t>(b * 51);
            }
    // The still part of the frame: the scene's top-left corner.
    std::vector<uint8_t> still(size_t{W} * H);
    for (uint32_t y = 0; y < H; ++y) std::memcpy(&still[size_t{y} * W], &scene[size_t{y} * SW], W);
    // The camera's window: 320 x 240 in the middle, a quarter of the blocks.
    constexpr uint32_t VX = 160, VY = 120, VW = 320, VH = 240;
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> p = still;
        const double t = static_cast<double>(f);
        const double zoom = 1.0 + 0.6 * (0.5 - 0.5 * std::cos(t / 40.0));  // scene pixels per picture pixel
        const double cx = 640 + 300 * std::sin(t / 70.0), cy = 480 + 220 * std::sin(t / 55.0 + 1.0);
        for (uint32_t y = 0; y < VH; ++y) {
            const auto sy = static_cast<uint32_t>(std::clamp(cy + (static_cast<double>(y) - VH / 2.0) * zoom, 0.0, SH - 1.0));
            for (uint32_t x = 0; x < VW; ++x) {
                const auto sx =
                    static_cast<uint32_t>(std::clamp(cx + (static_cast<double>(x) - VW / 2.0) * zoom, 0.0, SW - 1.0));
                p[size_t{VY + y} * W + VX + x] = scene[size_t{sy} * SW + sx];
            }
        }
        clip.pictures.push_back(std::move(p));
    }
    return clip;
}

inline std::vector<uint8_t> EncodePhotoClip(const PhotoClip& clip) {
    encode::MovieSettings s;
    s.width = clip.width;
    s.height = clip.height;
    encode::MovieEncoder enc(s);
    for (const auto& p : clip.pictures) enc.AddFrame(p.data(), clip.palette.data());
    return enc.Finish();
}

// A file's tree store (as MovraOpen builds it, second-level tables included
// when asked) and each frame's video data with 16 spare bytes.
struct MovieFrames {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> store;
    std::vector<std::vector<uint8_t>> videos;
    bool ok = false;
};

inline MovieFrames LoadMovieFrames(const std::vector<uint8_t>& file, bool second) {
    MovieFrames m;
    if (file.size() < MVR_HEADER_SIZE) return m;
    MovraHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    m.width = h.width;
    m.height = h.height;
    const size_t records = h.frameCount;
    const size_t typesAt = MVR_HEADER_SIZE + 4 * records, treesAt = typesAt + records;
    std::vector<uint8_t> work(std::max<size_t>(8192, 4096 + h.treeBlockSize + 4));
    std::memcpy(work.data() + 4096, file.data() + treesAt, h.treeBlockSize);
    m.store.resize(decode::kStoreFixedSize + h.treeSizes[0] + h.treeSizes[1] + h.treeSizes[2] + h.treeSizes[3]);
    if (!decode::MovraBuildTrees(work.data(), h.treeBlockSize, m.store.data(), h.treeSizes[0], h.treeSizes[1],
                                 h.treeSizes[2], h.treeSizes[3]))
        return m;
    if (second) {
        m.store.resize(m.store.size() + decode::SecondLevelSize(h.treeSizes));
        decode::BuildSecondLevel(m.store.data());
    }
    size_t at = treesAt + h.treeBlockSize;
    for (size_t f = 0; f < records; ++f) {
        uint32_t size;
        std::memcpy(&size, file.data() + MVR_HEADER_SIZE + 4 * f, 4);
        size_t p = at;
        if (file[typesAt + f] & MVR_FRAME_PALETTE) p += 4 * size_t{file[p]};
        for (uint32_t n = 0; n < MOVRA_MAX_TRACKS; ++n) {
            if (file[typesAt + f] & (MVR_FRAME_AUDIO0 << n)) {
                uint32_t chunk;
                std::memcpy(&chunk, file.data() + p, 4);
                p += chunk;
            }
        }
        std::vector<uint8_t> v(file.begin() + static_cast<ptrdiff_t>(p), file.begin() + static_cast<ptrdiff_t>(at + size));
        v.resize(v.size() + 16, 0);
        m.videos.push_back(std::move(v));
        at += size;
    }
    m.ok = true;
    return m;
}

}  // namespace movra::bench

// True-colour pictures to 256 colours: palettes made with libimagequant from
// one or more pictures, a remapper onto a fixed palette and the error
// measure that decides when a new palette pays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace movra::quantize {

// Collects pictures (a scene, a frame, the whole clip) and makes their palette.
class SceneQuantizer {
public:
    SceneQuantizer(uint32_t width, uint32_t height);
    ~SceneQuantizer();
    SceneQuantizer(const SceneQuantizer&) = delete;
    SceneQuantizer& operator=(const SceneQuantizer&) = delete;

    // Adds an RGBA picture (alpha ignored) to the current scene.
    bool Add(const uint8_t* rgba, std::string& error);
    // Ends the scene: its palette (up to 256 entries, the rest black).
    bool Finish(std::array<uint8_t, 768>& palette, std::string& error);

private:
    struct State;
    std::unique_ptr<State> state_;
    uint32_t width_, height_;
};

// Maps RGBA pixels to the nearest palette entry, optionally dithered with a
// fixed 4 x 4 pattern: a block is dithered only when that brings its mean
// colour closer to the source's, and the same source block always maps
// the same way, so unchanged areas stay unchanged.
class Remapper {
public:
    Remapper(const std::array<uint8_t, 768>& palette, bool dither);
    void Remap(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out);

private:
    uint8_t Nearest(int r, int g, int b);
    std::array<uint8_t, 768> palette_;
    std::array<int32_t, 256> red_, green_, blue_;  // the palette by component
    bool dither_;
    std::vector<int16_t> cache_;  // 6 bits a component
};

// Reorders palette so that its colours take the slots of the closest
// colours of previous: pictures keep their indices where colours drift.
void MatchSlots(std::array<uint8_t, 768>& palette, const std::array<uint8_t, 768>& previous);

// Sum of squared component differences between the RGBA source and the
// indexed picture as shown through palette (alpha ignored).
uint64_t SquaredError(const uint8_t* rgba, const uint8_t* indices, size_t pixels, const std::array<uint8_t, 768>& palette);
// Peak signal-to-noise ratio in dB of such a sum over pixels x 3 components
// (99 for no error).
double Psnr(uint64_t squaredError, size_t pixels);

// True when two RGBA pictures differ enough to start a new scene.
bool IsSceneCut(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height);

}  // namespace movra::quantize

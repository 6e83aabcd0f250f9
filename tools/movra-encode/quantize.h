// True-colour pictures to 256 colours: one palette per scene, made with
// libimagequant, and a remapper onto a fixed palette.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace movra::quantize {

// Collects the pictures of one scene and makes their palette.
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

// Maps RGBA pixels to the nearest palette entry, optionally with
// Floyd-Steinberg error diffusion.
class Remapper {
public:
    Remapper(const std::array<uint8_t, 768>& palette, bool dither);
    void Remap(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out);

private:
    uint8_t Nearest(int r, int g, int b);
    std::array<uint8_t, 768> palette_;
    bool dither_;
    std::vector<int16_t> cache_;  // 6 bits a component
};

// True when two RGBA pictures differ enough to start a new scene.
bool IsSceneCut(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height);

}  // namespace movra::quantize

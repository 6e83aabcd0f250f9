// The palettes of a true-colour clip: made from all pictures, one a scene,
// one a picture, or whenever the palette in use gives too large an error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quantize.h"

namespace movra::tools {

enum class PaletteMode { kAuto, kPerFrame, kPerScene, kOne };

class PaletteChooser {
public:
    using Palette = std::array<uint8_t, 768>;

    // Pictures are RGBA, width x height. Errors of the quantizer are thrown
    // as std::runtime_error, naming the picture.
    PaletteChooser(PaletteMode mode, bool dither, uint32_t width, uint32_t height);
    ~PaletteChooser();

    // One and per-scene plan their palettes in a first pass over every
    // picture, in order: PlanPicture for each, then EndPlan.
    bool Planned() const { return mode_ == PaletteMode::kOne || mode_ == PaletteMode::kPerScene; }
    void PlanPicture(size_t i, const uint8_t* rgba, const std::string& name);
    void EndPlan();

    // Picture i (in order) as indices into the palette chosen for it, and
    // the squared error of that mapping.
    const std::vector<uint8_t>& Map(size_t i, const uint8_t* rgba, const std::string& name, uint64_t& error);
    const Palette& Current() const { return palette_; }
    // Palettes taken into use so far.
    size_t Made() const { return made_; }

private:
    void MapPlanned(size_t i, const uint8_t* rgba, uint64_t& error);
    void MapAdaptive(const uint8_t* rgba, const std::string& name, uint64_t& error);
    Palette QuantizeOne(const uint8_t* rgba, const std::string& name) const;
    void Use(const Palette& palette, std::unique_ptr<quantize::Remapper> remap);

    PaletteMode mode_;
    bool dither_;
    uint32_t width_, height_;
    size_t pixels_;
    // The first pass: where each scene starts and its palette.
    std::unique_ptr<quantize::SceneQuantizer> planner_;
    std::vector<uint8_t> previous_;
    std::vector<size_t> sceneStart_;
    std::vector<Palette> scenePalette_;
    size_t scene_ = 0;
    // The palette in use.
    bool have_ = false;
    Palette palette_{};
    std::unique_ptr<quantize::Remapper> remap_;
    std::vector<uint8_t> indices_, trial_;
    size_t made_ = 0;
};

}  // namespace movra::tools

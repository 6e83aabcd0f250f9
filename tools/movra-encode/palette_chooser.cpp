/*
 * Maps true-colour pictures to palette indices and decides when the palette changes. In the
 * planned modes a first pass stores where scenes start and one palette for each, and Map then
 * steps through them, so that pass must be finished first. In the other modes Map measures the
 * palette in use on the picture and may quantize a new one. Both ways install a palette through
 * Use, which keeps it and its remapper together.
 */
#include "palette_chooser.h"

#include <stdexcept>

#include "writer/palette_coder.h"

namespace movra::tools {
namespace {

// Below this the palette in use is replaced when the picture's own is
// clearly better.
constexpr double kNewPaletteDb = 38.0;

}  // namespace

PaletteChooser::PaletteChooser(PaletteMode mode, bool dither, uint32_t width, uint32_t height)
    : mode_(mode), dither_(dither), width_(width), height_(height), pixels_(size_t{width} * height),
      indices_(pixels_), trial_(pixels_) {
    if (Planned()) planner_ = std::make_unique<quantize::SceneQuantizer>(width, height);
}

PaletteChooser::~PaletteChooser() = default;

void PaletteChooser::PlanPicture(size_t i, const uint8_t* rgba, const std::string& name) {
    std::string error;
    if (mode_ == PaletteMode::kPerScene && !previous_.empty() &&
        quantize::IsSceneCut(previous_.data(), rgba, width_, height_)) {
        Palette palette;
        if (!planner_->Finish(palette, error)) throw std::runtime_error(name + ": " + error);
        scenePalette_.push_back(palette);
    }
    // A finished scene leaves as many palettes as starts, so equal sizes mean that this picture
    // opens a new scene: at a first cut on picture 5 there is one palette and one start, and 5 is
    // added. The picture itself is added to the planner only after the old scene was finished.
    if (previous_.empty() || scenePalette_.size() == sceneStart_.size()) sceneStart_.push_back(i);
    if (!planner_->Add(rgba, error)) throw std::runtime_error(name + ": " + error);
    previous_.assign(rgba, rgba + 4 * pixels_);
}

void PaletteChooser::EndPlan() {
    Palette palette;
    std::string error;
    if (!planner_->Finish(palette, error)) throw std::runtime_error(error);
    scenePalette_.push_back(palette);
    for (Palette& p : scenePalette_) encode::RoundPalette(p.data());
    planner_.reset();
    previous_.clear();
}

// The result refers to indices_, which the next call overwrites.
const std::vector<uint8_t>& PaletteChooser::Map(size_t i, const uint8_t* rgba, const std::string& name,
                                                uint64_t& error) {
    error = 0;
    if (Planned()) MapPlanned(i, rgba, error);
    else MapAdaptive(rgba, name, error);
    return indices_;
}

void PaletteChooser::Use(const Palette& palette, std::unique_ptr<quantize::Remapper> remap) {
    if (!have_ || palette != palette_) ++made_;
    palette_ = palette;
    remap_ = std::move(remap);
    have_ = true;
}

void PaletteChooser::MapPlanned(size_t i, const uint8_t* rgba, uint64_t& error) {
    const bool sceneBegins = scene_ + 1 < sceneStart_.size() && sceneStart_[scene_ + 1] == i;
    if (!have_ || sceneBegins) {
        if (have_) ++scene_;
        // Every scene counts, even one whose palette equals the last.
        have_ = false;
        Use(scenePalette_[scene_], std::make_unique<quantize::Remapper>(scenePalette_[scene_], dither_));
    }
    remap_->Remap(rgba, width_, height_, indices_.data());
    error = quantize::SquaredError(rgba, indices_.data(), pixels_, palette_);
}

void PaletteChooser::MapAdaptive(const uint8_t* rgba, const std::string& name, uint64_t& error) {
    // Keep the palette in use while its error stays small; else take one
    // made for this picture when it is clearly better.
    if (have_) {
        remap_->Remap(rgba, width_, height_, indices_.data());
        error = quantize::SquaredError(rgba, indices_.data(), pixels_, palette_);
    }
    const bool always = !have_ || mode_ == PaletteMode::kPerFrame;
    if (!always && quantize::Psnr(error, pixels_) >= kNewPaletteDb) return;
    Palette fresh = QuantizeOne(rgba, name);
    // Must come before the remapper is built, as the remapper, the trial indices and the error all
    // depend on the final order of fresh.
    if (have_) quantize::MatchSlots(fresh, palette_);
    auto freshRemap = std::make_unique<quantize::Remapper>(fresh, dither_);
    freshRemap->Remap(rgba, width_, height_, trial_.data());
    const uint64_t freshError = quantize::SquaredError(rgba, trial_.data(), pixels_, fresh);
    // Whole-number form of "below 70 percent": with an error of 1000, a fresh error of 700 keeps
    // the old palette and 699 replaces it.
    if (!always && freshError * 10 >= error * 7) return;
    Use(fresh, std::move(freshRemap));
    // trial_ holds the indices into the fresh palette; until here indices_ still matched the old
    // one.
    indices_.swap(trial_);
    error = freshError;
}

PaletteChooser::Palette PaletteChooser::QuantizeOne(const uint8_t* rgba, const std::string& name) const {
    quantize::SceneQuantizer q(width_, height_);
    Palette palette;
    std::string error;
    if (!q.Add(rgba, error) || !q.Finish(palette, error)) throw std::runtime_error(name + ": " + error);
    encode::RoundPalette(palette.data());
    return palette;
}

}  // namespace movra::tools

// Picture sources for the encoder: PNG files (a list or a printf-style
// pattern) and animated GIFs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace movra::tools {

struct Picture {
    uint32_t width = 0, height = 0;
    bool indexed = false;
    std::vector<uint8_t> pixels;        // indexed: one index a pixel; else RGBA
    std::array<uint8_t, 768> palette{};  // indexed only
    uint32_t paletteSize = 0;
    bool transparent = false;  // some alpha below 255, shown over black
};

// An error message when width x height is beyond the decoder's limits
// (MOVRA_MAX_SIDE, MOVRA_MAX_PIXELS), else empty. Checked before any picture
// memory is taken for a declared size.
std::string CheckPictureSize(uint64_t width, uint64_t height);

class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual size_t Count() const = 0;
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // True when every picture is indexed (encoded without quantization).
    bool Indexed() const { return indexed_; }
    // The file a picture comes from, for messages.
    virtual std::string Name(size_t i) const = 0;
    // Hundredths of a second each picture is shown; empty when the source
    // has no timing of its own.
    const std::vector<uint32_t>& Delays() const { return delays_; }
    // Pictures are best loaded in order: a GIF is decoded as it goes.
    virtual bool Load(size_t i, Picture& out, std::string& error) = 0;
    // The files read, for checking the output is not one of them.
    const std::vector<std::string>& Files() const { return files_; }

protected:
    uint32_t width_ = 0, height_ = 0;
    bool indexed_ = true;
    std::vector<uint32_t> delays_;
    std::vector<std::string> files_;
};

// Opens the inputs: one GIF, one pattern with a % conversion, or a list of
// PNG files. Checks that all pictures exist and share one size.
std::unique_ptr<PictureSource> OpenPictures(const std::vector<std::string>& inputs, std::string& error);

}  // namespace movra::tools

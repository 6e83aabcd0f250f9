// A screen's memory at its depth (8 bits through a system palette, 16 bits
// 5-6-5 or 5-5-5, 32 bits), shared by the backends: windows present into
// canvases of the screen's pixel format, the screen surface writes the
// screen memory straight, and both are turned into 0xRRGGBB for showing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/window.h"

namespace movra::platform {

// The 20 fixed colours of a palette-managed screen, 10 at each end.
extern const std::array<uint8_t, 60> kStaticColors;

class ScreenModel {
public:
    void Reset(const ScreenInfo& info);
    // New size, same depth; the memory is cleared (a mode change).
    void Resize(int32_t width, int32_t height);

    const ScreenInfo& Info() const { return info_; }
    uint32_t BytesPerPixel() const { return bytesPerPixel_; }
    SurfaceFormat Format() const;

    // Raw pixels of the screen's format and 0xRRGGBB.
    uint32_t ToRgb(const uint8_t* pixel) const;
    void FromRgb(uint32_t rgb, uint8_t* pixel) const;
    uint8_t Nearest(uint32_t rgb) const;

    // The system palette, 256 x red, green, blue.
    const std::array<uint8_t, 768>& SystemPalette() const { return systemPalette_; }
    uint32_t RealizePalette(const PaletteEntry* entries, uint32_t count, bool background);
    // Takes all 256 entries (rgb: 768 bytes) or, with null, gives back the
    // palette that was there before. Gives whether the colours changed.
    bool TakeWholePalette(const uint8_t* rgb);
    // Whether entry i belongs to the system (the fixed colours).
    bool Reserved(uint32_t i) const;

    uint8_t* Memory() { return memory_.data(); }
    int32_t Pitch() const { return pitch_; }
    uint8_t* PixelAt(int32_t x, int32_t y) {
        return memory_.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch_) +
               static_cast<size_t>(x) * bytesPerPixel_;
    }
    bool Contains(int32_t x, int32_t y) const { return Rect::Sized(info_.width, info_.height).Contains(x, y); }

private:
    ScreenInfo info_;
    uint32_t bytesPerPixel_ = 4;
    int32_t pitch_ = 0;
    std::vector<uint8_t> memory_;
    std::array<uint8_t, 768> systemPalette_{};
    std::array<uint8_t, 768> savedPalette_{};
    bool whole_ = false;
};

// A window's client area in the screen's pixel format.
struct Canvas {
    int32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 4;
    std::vector<uint8_t> bytes;

    void Resize(int32_t w, int32_t h, uint32_t bpp);
    uint8_t* At(int32_t x, int32_t y) {
        return bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * bytesPerPixel;
    }
};

// The black bars DrawIntoCanvas last drew around the shown area, so that a
// caller that keeps one has them drawn again only when they change.
struct CanvasLayout {
    bool drawn = false;
    int32_t width = 0, height = 0;
    Rect area;
    uint8_t black[4] = {};
};

// Draws Present's rectangles into the canvas, scaled from the picture size
// to the canvas size, or, with keepShape, to the largest centred area of the
// picture's shown shape (the rest black; with a layout, only when the bars
// differ from the ones it records).
// Gives the bounds of the canvas pixels written.
Rect DrawIntoCanvas(const ScreenModel& screen, const Picture& picture, const Rect* rects, uint32_t count,
                    Canvas& canvas, bool keepShape, CanvasLayout* layout = nullptr);
void FillCanvas(const ScreenModel& screen, Canvas& canvas, Rect rect, uint32_t rgb);

// Copies between a canvas and the screen memory under its client area
// (origin in screen coordinates); the parts off the screen are left alone.
// CanvasToScreen copies the part (canvas coordinates) or, with null, all.
void CanvasToScreen(ScreenModel& screen, const Canvas& canvas, Point origin, const Rect* part = nullptr);
void ScreenToCanvas(ScreenModel& screen, Canvas& canvas, Point origin);

// The canvas as 0xRRGGBB values, row by row.
std::vector<uint32_t> CanvasRgb(const ScreenModel& screen, const Canvas& canvas);

// The canvas's part (clipped to the canvas) as 0xRRGGBB values: pixel
// (part.x, part.y) goes to out[0], rows outPitch pixels apart.
void CanvasRgbPart(const ScreenModel& screen, const Canvas& canvas, Rect part, uint32_t* out, size_t outPitch);

}  // namespace movra::platform

#include "player/osd.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "platform/backend.h"
#include "player/player_window.h"

namespace movra::player {
namespace {

using namespace movra::display;

// Glyphs of 3 x 5 pixels, one row a byte (bit 2 the left column).
struct Glyph {
    char c;
    uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}}, {'/', {1, 1, 2, 4, 4}},
};
constexpr uint32_t kAdvance = 4;  // glyph and a column of space

// Light and dark must differ by this much in luminance (0-255) to read.
constexpr int kMinContrast = 96;

// The panel's colours: background, text and filled bar, the bar's line.
constexpr uint8_t kBack = 0, kFore = 1, kLine = 2;
constexpr uint8_t kColourTable[3][4] = {{24, 24, 24, 0}, {235, 235, 235, 0}, {150, 150, 150, 0}};  // blue, green, red

// Glyph pixels per font pixel: the text grows with the picture.
uint32_t Scale(const GraphicsBuffer* b) {
    if (b->width >= 960 && b->height >= 540) return 3;
    return b->width >= 320 && b->height >= 200 ? 2 : 1;
}

// Rows: a pad, the text, a gap, the bar, a pad; the bar alone when the text has no room.
uint32_t TextRows(uint32_t s) { return 11 * s; }
uint32_t BarRows(uint32_t s) { return 4 * s; }

int Luminance(const uint8_t* rgb) { return (rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000; }

// A palette screen shows the panel in its nearest system colours.
bool SystemColoursRead() {
    platform::WindowSystem* windows = platform::ActiveWindows();
    if (!windows || windows->Screen().bitsPerPixel > 8) return true;
    uint8_t rgb[768] = {};
    windows->SystemPalette(rgb);
    int lightest = -1, darkest = 256;
    for (uint32_t i = 0; i < 256; ++i) {
        lightest = std::max(lightest, Luminance(rgb + 3 * i));
        darkest = std::min(darkest, Luminance(rgb + 3 * i));
    }
    return lightest - darkest >= kMinContrast;
}

uint32_t TextWidth(const std::string& text, uint32_t s) {
    return text.empty() ? 0 : static_cast<uint32_t>(text.size() * kAdvance - 1) * s;
}

void DrawText(std::vector<uint8_t>& pixels, uint32_t width, uint32_t top, uint32_t left, uint32_t s,
              const std::string& text) {
    uint32_t x = left;
    for (const char ch : text) {
        const Glyph* g = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [ch](const Glyph& gl) { return gl.c == ch; });
        if (g != std::end(kGlyphs)) {
            for (uint32_t gy = 0; gy < 5 * s; ++gy)
                for (uint32_t gx = 0; gx < 3 * s; ++gx)
                    if (g->rows[gy / s] & (4 >> (gx / s))) pixels[size_t{top + gy} * width + x + gx] = kFore;
        }
        x += kAdvance * s;
    }
}

// Where the picture's bottom rows show in the window, in client coordinates.
platform::Rect RowsArea(const GraphicsBuffer* b, uint32_t rows) {
    const platform::Rect picture = PictureArea();
    const double scaleY = double(picture.height) / b->height;
    const auto top = static_cast<int32_t>(std::lround((b->height - rows) * scaleY));
    return {picture.x, picture.y + top, picture.width, picture.height - top};
}

}  // namespace

std::string PositionText(uint32_t frame, uint32_t count, uint32_t period) {
    const auto clock = [](uint64_t ms) {
        const uint64_t seconds = ms / 1000;
        char text[32];
        if (seconds >= 3600)
            std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                          static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
        else
            std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                          static_cast<unsigned long long>(seconds % 60));
        return std::string(text);
    };
    return clock(uint64_t{frame} * period / 100) + " / " + clock(uint64_t{count} * period / 100);
}

bool Osd::Fits(const GraphicsBuffer* b) {
    return b && !b->fullScreen && PlayerWindowHandle() && b->height >= BarRows(Scale(b)) &&
           b->width >= 4 * Scale(b) + 1 && SystemColoursRead();
}

bool Osd::TextFits(const GraphicsBuffer* b, const std::string& text) {
    const uint32_t s = Scale(b);
    return b->height >= TextRows(s) && b->width >= TextWidth(text, s) + 4 * s;
}

uint32_t Osd::Rows(const GraphicsBuffer* b) {
    const uint32_t s = Scale(b);
    return b->height >= TextRows(s) && b->width >= TextWidth("0:00 / 0:00", s) + 4 * s ? TextRows(s) : BarRows(s);
}

void Osd::Draw(const GraphicsBuffer* b, const std::string& text, uint32_t frame, uint32_t count) {
    if (!Fits(b)) return;
    const uint32_t s = Scale(b);
    // A text too long for the picture leaves the panel's rows as they are, for the presses on it.
    rows_ = Rows(b);
    const bool withText = TextFits(b, text);
    const uint32_t width = b->width;
    pixels_.assign(size_t{rows_} * width, kBack);
    if (withText) DrawText(pixels_, width, s, 2 * s, s, text);
    // The bar: filled up to the frame shown, a line beyond it.
    const uint32_t barTop = rows_ - 3 * s, barLeft = 2 * s, barWidth = width - 4 * s;
    const uint32_t filled =
        std::min<uint32_t>(static_cast<uint32_t>(uint64_t{frame + 1} * barWidth / std::max<uint32_t>(count, 1)), barWidth);
    for (uint32_t r = 0; r < 2 * s; ++r) {
        uint8_t* row = &pixels_[size_t{barTop + r} * width];
        std::memset(row + barLeft, kFore, filled);
        const bool lineRow = r == s || (s > 1 && r == s - 1);  // the middle rows
        if (lineRow) std::memset(row + barLeft + filled, kLine, barWidth - filled);
    }
    uint8_t table[256 * 4] = {};
    std::memcpy(table, kColourTable, sizeof kColourTable);
    platform::Picture picture;
    picture.pixels = pixels_.data();
    picture.pitch = width;
    picture.width = width;
    picture.height = rows_;
    picture.colorTable = table;
    const platform::Rect area = RowsArea(b, rows_);
    picture.area = &area;
    PlayerWindowHandle()->Present(picture, nullptr, 0);
    shown_ = true;
}

bool Osd::Hide(GraphicsBuffer* b) {
    if (!shown_) return false;
    shown_ = false;
    const uint32_t rows = std::min(rows_, b->height);
    GfxBlit(b, nullptr, 0, 0, 0, static_cast<int32_t>(b->height - rows), static_cast<int32_t>(b->width),
            static_cast<int32_t>(rows));
    return true;
}

bool Osd::FrameAt(const GraphicsBuffer* b, int32_t x, int32_t y, uint32_t count, uint32_t& frame) {
    if (!b || count == 0) return false;
    const uint32_t s = Scale(b);
    const auto rows = static_cast<int32_t>(std::min(Rows(b), b->height));
    if (y < static_cast<int32_t>(b->height) - rows || y >= static_cast<int32_t>(b->height) || x < 0 ||
        x >= static_cast<int32_t>(b->width))
        return false;
    const int32_t barLeft = static_cast<int32_t>(2 * s), barWidth = static_cast<int32_t>(b->width - 4 * s);
    const int32_t along = std::clamp(x - barLeft, 0, barWidth - 1);
    frame = static_cast<uint32_t>(uint64_t(along) * count / static_cast<uint32_t>(barWidth));
    return true;
}

}  // namespace movra::player

/*
 * Models a screen in memory, with its pixel format and 8-bit palette, and draws scaled pictures
 * into canvases that hold pixels in that same format. Drawing goes from choosing the shown area,
 * through one clipped rectangle at a time, to row loops specialised by pixel size, column scaling
 * and colour conversion. Finished canvases are then copied to the screen, read back from it or
 * turned into 0xRRGGBB. Reset sets the pixel size that everything else depends on, and the copies
 * and conversions to RGB skip a canvas whose pixel size differs from the screen's.
 */
#include "platform/common/screen.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/common/picture.h"

namespace movra::platform {

const std::array<uint8_t, 60> kStaticColors = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128,  // 0-4
    128, 0,   128, 0,   128, 128, 192, 192, 192, 192, 220, 192, 166, 202, 240,  // 5-9
    255, 251, 240, 160, 160, 164, 128, 128, 128, 255, 0,   0,   0,   255, 0,    // 246-250
    255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255,  // 251-255
};

namespace {

// The high bits fill the low ones, so the top value reaches 255: 16 of 31 becomes 132, and 32 of
// 63 becomes 130.
uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

}  // namespace

// Starts the screen afresh: the palette is rebuilt, a palette taken whole is forgotten, and the
// pixels are cleared by the Resize at the end.
void ScreenModel::Reset(const ScreenInfo& info) {
    info_ = info;
    whole_ = false;
    const uint32_t bits = info.bitsPerPixel;
    // Depths of 15 and 16 bits take two bytes; anything above, 24 included, takes four.
    bytesPerPixel_ = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    systemPalette_.fill(0);
    if (bits <= 8) {
        // Half of the fixed colours go to each end of the palette. With 20 reserved, half is 10,
        // and the last round (i = 9) fills entries 9 and 246 from colours 9 and 10.
        const uint32_t half = std::min<uint32_t>(info.reservedColors, 20) / 2;
        for (uint32_t i = 0; i < half; ++i) {
            std::memcpy(&systemPalette_[3 * i], &kStaticColors[3 * i], 3);
            std::memcpy(&systemPalette_[3 * (255 - i)], &kStaticColors[3 * (19 - i)], 3);
        }
        // With the fixed colours given up, black and white still stay.
        std::memset(&systemPalette_[765], 255, 3);
    }
    // Must come after bytesPerPixel_ is set, since the row pitch is worked out from it.
    Resize(info.width, info.height);
}

// Clears the whole screen memory, even when the size stays the same. Negative sizes count as zero.
void ScreenModel::Resize(int32_t width, int32_t height) {
    info_.width = std::max(width, 0);
    info_.height = std::max(height, 0);
    // A work area that is unset or no longer fits becomes the whole screen; one that still fits is
    // kept, even when the screen has grown around it.
    if (info_.workArea.width == 0 || info_.workArea.x + info_.workArea.width > info_.width ||
        info_.workArea.y + info_.workArea.height > info_.height)
        info_.workArea = {0, 0, info_.width, info_.height};
    // Rows are padded to a multiple of four bytes: 5 pixels of one byte take 8 bytes, and 3 pixels
    // of two bytes also take 8.
    pitch_ = static_cast<int32_t>((static_cast<uint32_t>(info_.width) * bytesPerPixel_ + 3) & ~3u);
    memory_.assign(static_cast<size_t>(pitch_) * static_cast<size_t>(info_.height), 0);
}

SurfaceFormat ScreenModel::Format() const {
    switch (bytesPerPixel_) {
        // Palette pixels have no component masks, hence the zeros.
        case 1: return {8, 0, 0, 0};
        case 2: return info_.rgb555 ? SurfaceFormat{16, 0x7C00, 0x03E0, 0x001F} : SurfaceFormat{16, 0xF800, 0x07E0, 0x001F};
        default: return {32, 0xFF0000, 0x00FF00, 0x0000FF};
    }
}

// Reads one screen pixel of bytesPerPixel_ bytes. An 8-bit pixel depends on the current system
// palette, so the same byte can give another colour after a palette change.
uint32_t ScreenModel::ToRgb(const uint8_t* p) const {
    switch (bytesPerPixel_) {
        case 1: {
            const uint8_t* e = &systemPalette_[3u * p[0]];
            return (uint32_t{e[0]} << 16) | (uint32_t{e[1]} << 8) | e[2];
        }
        case 2: {
            const uint32_t v = p[0] | (uint32_t{p[1]} << 8);
            if (info_.rgb555)
                return (Widen5((v >> 10) & 31) << 16) | (Widen5((v >> 5) & 31) << 8) | Widen5(v & 31);
            // v holds only 16 bits, so red needs no mask after the shift.
            return (Widen5(v >> 11) << 16) | (Widen6((v >> 5) & 63) << 8) | Widen5(v & 31);
        }
        default: return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
}

// Writes exactly the screen's bytes per pixel, so out must have room for that many. At 16 bits the
// low component bits are lost: a 6-bit green of 135 is stored as 33 and read back by ToRgb as 134.
void ScreenModel::FromRgb(uint32_t rgb, uint8_t* p) const {
    const uint32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    switch (bytesPerPixel_) {
        case 1: p[0] = Nearest(rgb); break;
        case 2: {
            const uint32_t v = info_.rgb555 ? ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                                            : ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        default:
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = 0;
    }
}

// Finds the palette entry with the smallest squared RGB distance by trying all 256, which is
// costly per pixel; callers with many pixels of few colours convert the colours first.
uint8_t ScreenModel::Nearest(uint32_t rgb) const {
    const int32_t r = static_cast<int32_t>((rgb >> 16) & 255), g = static_cast<int32_t>((rgb >> 8) & 255),
                  b = static_cast<int32_t>(rgb & 255);
    int32_t best = 0x7FFFFFFF;
    uint8_t choice = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        const int32_t dr = r - systemPalette_[3 * i], dg = g - systemPalette_[3 * i + 1], db = b - systemPalette_[3 * i + 2];
        const int32_t d = dr * dr + dg * dg + db * db;
        // The strict comparison lets the lowest index win a tie, so black gives 0 even when later
        // entries are black too.
        if (d < best) {
            best = d;
            choice = static_cast<uint8_t>(i);
        }
    }
    return choice;
}

// Takes 256 RGB triples as the entire palette, fixed colours included, or with null gives the
// earlier palette back. True means that the palette really changed; other screen depths have none
// to change.
bool ScreenModel::TakeWholePalette(const uint8_t* rgb) {
    if (bytesPerPixel_ != 1) return false;
    const std::array<uint8_t, 768> before = systemPalette_;
    if (rgb) {
        // Saved only on the first take. A second take in a row would otherwise save the first
        // taker's colours, and the original palette would be lost.
        if (!whole_) savedPalette_ = systemPalette_;
        whole_ = true;
        std::memcpy(systemPalette_.data(), rgb, 768);
    } else if (whole_) {
        whole_ = false;
        systemPalette_ = savedPalette_;
    }
    return before != systemPalette_;
}

// Says which entries RealizePalette must leave alone. With 20 reserved colours these are 0 to 9
// and 246 to 255; with noStatic just the two ends.
bool ScreenModel::Reserved(uint32_t i) const {
    if (info_.noStatic) return i == 0 || i == 255;
    const uint32_t half = std::min<uint32_t>(info_.reservedColors, 20) / 2;
    return i < half || i >= 256 - half;
}

// Returns how many system entries took a new colour, so 0 tells the caller that pixels already on
// the screen look the same.
uint32_t ScreenModel::RealizePalette(const PaletteEntry* entries, uint32_t count, bool) {
    if (bytesPerPixel_ != 1 || !entries) return 0;
    // Entries that ask for a slot of their own get the system entry of the
    // same index, so that picture indices stay valid screen indices.
    uint32_t changed = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 256); ++i) {
        const PaletteEntry& e = entries[i];
        if (!(e.flags & kPaletteNoCollapse) || Reserved(i)) continue;
        uint8_t* s = &systemPalette_[3 * i];
        // An entry that already has the colour is not counted as a change.
        if (s[0] == e.red && s[1] == e.green && s[2] == e.blue) continue;
        s[0] = e.red;
        s[1] = e.green;
        s[2] = e.blue;
        ++changed;
    }
    return changed;
}

void Canvas::Resize(int32_t w, int32_t h, uint32_t bpp) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    // An unchanged size keeps the pixels; any other change clears them all, as the old rows would
    // no longer line up.
    if (w == width && h == height && bpp == bytesPerPixel) return;
    width = w;
    height = h;
    bytesPerPixel = bpp;
    bytes.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * bpp, 0);
}

namespace {

// The part of the canvas the picture is scaled into.
Rect ShownArea(const Picture& picture, const Canvas& canvas, bool keepShape) {
    // An area given with the picture wins over keepShape and is not clipped here, so it may reach
    // outside the canvas.
    if (picture.area) return *picture.area;
    if (!keepShape) return {0, 0, canvas.width, canvas.height};
    // The shape to keep can differ from the pixel size, for pictures whose pixels are not square.
    const uint64_t sw = picture.shownWidth ? picture.shownWidth : picture.width;
    const uint64_t sh = picture.shownHeight ? picture.shownHeight : picture.height;
    if (sw == 0 || sh == 0) return {0, 0, canvas.width, canvas.height};
    // Tries the full width first and falls back to the full height. A 640x480 picture on a
    // 1920x1080 canvas would need 1440 rows, so it gets height 1080 and width 1440, centred at x =
    // 240.
    uint64_t w = static_cast<uint64_t>(canvas.width), h = w * sh / sw;
    if (h > static_cast<uint64_t>(canvas.height)) {
        h = static_cast<uint64_t>(canvas.height);
        w = h * sw / sh;
    }
    return {static_cast<int32_t>((static_cast<uint64_t>(canvas.width) - w) / 2),
            static_cast<int32_t>((static_cast<uint64_t>(canvas.height) - h) / 2), static_cast<int32_t>(w),
            static_cast<int32_t>(h)};
}

// How a picture pixel becomes canvas pixels: system palette indices are
// copied, colour-table entries converted once per call, anything else
// pixel by pixel.
struct CopyIndex {
    void operator()(uint8_t* out, const uint8_t* line, size_t x, uint32_t) const { *out = line[x]; }
};
template <uint32_t Bpp>
struct FromTable {
    // Holds 256 ready canvas pixels, each in a four-byte slot whatever Bpp is.
    const uint8_t* table;
    void operator()(uint8_t* out, const uint8_t* line, size_t x, uint32_t) const {
        std::memcpy(out, table + 4u * line[x], Bpp);
    }
};
struct FromPicture {
    const ScreenModel& screen;
    const Picture& picture;
    // y is the row counted from the top, because PictureRgb handles bottom-up pictures itself; the
    // line pointer is not needed here.
    void operator()(uint8_t* out, const uint8_t*, size_t x, uint32_t y) const {
        screen.FromRgb(PictureRgb(picture, static_cast<uint32_t>(x), y), out);
    }
};

// The picture column a canvas column shows: its own when the width is not
// scaled, otherwise one worked out per rectangle.
struct SameColumns {
    size_t first;
    size_t operator()(size_t i) const { return first + i; }
};
struct ScaledColumns {
    // Indexed from the left edge of the part drawn, not of the canvas.
    const uint32_t* columns;
    size_t operator()(size_t i) const { return columns[i]; }
};

// Where one rectangle is drawn: the canvas part written and the area the
// whole picture is scaled to.
struct Target {
    Canvas& canvas;
    // The part is clipped to the canvas and lies inside the area; the area itself may be larger
    // than the canvas. Scaling is measured from the area, so clipping doesn't shift the picture.
    Rect part, area;
};

// Each canvas pixel of the part shows its nearest picture pixel; rows
// scaled up from one picture row are copies of the first.
template <uint32_t Bpp, typename Column, typename Pixel>
void DrawRows(const Picture& picture, const Target& target, Column column, Pixel pixel) {
    const uint64_t h = picture.height, ah = static_cast<uint64_t>(target.area.height);
    const auto n = static_cast<size_t>(target.part.width);
    const uint8_t* previous = nullptr;
    uint64_t previousRow = 0;
    for (int32_t cy = target.part.y; cy < target.part.Bottom(); ++cy) {
        // With 480 picture rows on 1080 canvas rows, offsets 3 and 4 both give row 1 and offset 5
        // gives row 2. The part never starts above the area, so the difference isn't negative.
        const uint64_t sy = static_cast<uint64_t>(int64_t{cy} - target.area.y) * h / ah;
        uint8_t* out = target.canvas.At(target.part.x, cy);
        // The row written just before has the same pixels, so copying it saves converting them
        // again.
        if (previous && sy == previousRow) {
            std::memcpy(out, previous, n * Bpp);
            continue;
        }
        const uint64_t row = picture.bottomUp ? picture.height - 1 - sy : sy;
        const uint8_t* line = picture.pixels + static_cast<size_t>(row) * picture.pitch;
        // Unscaled columns of plain indices lie side by side in the picture, so the whole row is
        // one copy; a pixel is one byte here, so n is also the byte count.
        if constexpr (std::is_same_v<Column, SameColumns> && std::is_same_v<Pixel, CopyIndex>)
            std::memcpy(out, line + column(0), n);
        else
            for (size_t i = 0; i < n; ++i) pixel(out + Bpp * i, line, column(i), static_cast<uint32_t>(sy));
        previous = out;
        previousRow = sy;
    }
}

template <uint32_t Bpp, typename Column>
void DrawRowsThrough(const ScreenModel& screen, const Picture& picture, const Target& target, Column column,
                     bool direct, const uint8_t* table) {
    // Raw indices are written only to one-byte canvases, so wider ones don't even compile this
    // path.
    if constexpr (Bpp == 1)
        if (direct) return DrawRows<Bpp>(picture, target, column, CopyIndex{});
    if (table) return DrawRows<Bpp>(picture, target, column, FromTable<Bpp>{table});
    DrawRows<Bpp>(picture, target, column, FromPicture{screen, picture});
}

template <uint32_t Bpp>
void DrawRowsAt(const ScreenModel& screen, const Picture& picture, const Target& target, bool direct,
                const uint8_t* table) {
    const uint64_t w = picture.width, aw = static_cast<uint64_t>(target.area.width);
    const auto first = static_cast<uint64_t>(int64_t{target.part.x} - target.area.x);
    // With equal widths the columns just run on from the first one, and no column table is needed.
    if (aw == w) return DrawRowsThrough<Bpp>(screen, picture, target, SameColumns{static_cast<size_t>(first)}, direct, table);
    // Kept between calls so that drawing allocates nothing.
    thread_local std::vector<uint32_t> columns;
    // The table is per thread, and the pointer handed on is used only until this call ends.
    columns.resize(static_cast<size_t>(target.part.width));
    // From 640 picture columns to 1920 canvas columns, offset 5 shows column 5 * 640 / 1920 = 1.
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<uint32_t>((first + i) * w / aw);
    DrawRowsThrough<Bpp>(screen, picture, target, ScaledColumns{columns.data()}, direct, table);
}

void DrawRect(const ScreenModel& screen, const Picture& picture, Rect rect, Canvas& canvas, const Rect& area,
              Rect& bounds) {
    // rect is a copy, so clipping it doesn't touch the caller's rectangle.
    if (!ClipToPicture(picture, rect) || area.Empty()) return;
    const uint64_t w = picture.width, h = picture.height;
    const uint64_t aw = static_cast<uint64_t>(area.width), ah = static_cast<uint64_t>(area.height);
    // The canvas pixels whose nearest picture pixel lies inside the rectangle.
    const auto first = [](int64_t p, uint64_t from, uint64_t to) {
        // Rounds up, to match the rounding down in DrawRows. From 480 rows to 1080, picture row 1
        // starts at (1080 + 479) / 480 = 3 and row 2 at (2160 + 479) / 480 = 5, so row 1 owns
        // canvas rows 3 and 4. Neighbouring rectangles thus meet without gap or overlap; when
        // scaling down, a thin one may own no pixel at all.
        return static_cast<int64_t>(std::min((static_cast<uint64_t>(p) * to + from - 1) / from, to));
    };
    const Rect part = Rect::FromEdges(area.x + first(rect.x, w, aw), area.y + first(rect.y, h, ah),
                                      area.x + first(rect.Right(), w, aw), area.y + first(rect.Bottom(), h, ah))
                          .Clip(Rect::Sized(canvas.width, canvas.height));
    if (part.Empty()) return;
    // Canvas bounds of the output, for copying only what changed to the screen.
    bounds = bounds.Join(part);
    // Indices can be copied as they are only if the picture says they are system palette indices
    // and the screen itself is 8-bit.
    const bool direct = picture.format == PixelFormat::Indexed8 && screen.BytesPerPixel() == 1 && picture.paletteIndices;
    // Indexed pictures convert each of their 256 colours once.
    const bool lookup = !direct && picture.format == PixelFormat::Indexed8 && picture.colorTable;
    uint8_t table[1024];
    // On an 8-bit screen every conversion searches the palette, so 256 of them up front replace
    // one per pixel.
    if (lookup) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t* e = picture.colorTable + 4 * i;
            screen.FromRgb((uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0], &table[4 * i]);
        }
    }
    const Target target{canvas, part, area};
    const uint8_t* through = lookup ? table : nullptr;
    // Turns the pixel size into a template argument, so the inner loops copy a fixed number of
    // bytes. The canvas must have the screen's pixel size, because FromRgb writes as many bytes as
    // the screen uses.
    switch (canvas.bytesPerPixel) {
        case 1: DrawRowsAt<1>(screen, picture, target, direct, through); break;
        case 2: DrawRowsAt<2>(screen, picture, target, direct, through); break;
        case 4: DrawRowsAt<4>(screen, picture, target, direct, through); break;
        default: break;
    }
}

}  // namespace

// Returns the canvas rectangle that covers everything written, empty when nothing was. The layout,
// if given, remembers the bars between calls so that they are filled only when they change;
// without one they are filled at each call that needs them.
Rect DrawIntoCanvas(const ScreenModel& screen, const Picture& picture, const Rect* rects, uint32_t count,
                    Canvas& canvas, bool keepShape, CanvasLayout* layout) {
    Rect bounds;
    if (!picture.pixels || picture.width == 0 || picture.height == 0) return bounds;
    const Rect area = ShownArea(picture, canvas, keepShape);
    const Rect whole = Rect::Sized(picture.width, picture.height);
    const Rect all = Rect::Sized(canvas.width, canvas.height);
    const bool bars = area.x > 0 || area.y > 0 || area.Right() < canvas.width || area.Bottom() < canvas.height;
    uint8_t black[4] = {};
    // Black is compared in canvas form because on an 8-bit screen a new palette can move it to
    // another index, and bars filled earlier would then show a wrong colour.
    screen.FromRgb(0, black);
    const bool sameBars = layout && layout->drawn && layout->width == canvas.width &&
                          layout->height == canvas.height && layout->area == area &&
                          std::memcmp(layout->black, black, sizeof black) == 0;
    if (keepShape && !picture.area && bars && !sameBars) {
        if (layout) *layout = {true, canvas.width, canvas.height, area, {black[0], black[1], black[2], black[3]}};
        // Filled bars can lie on any side, so the caller is told to copy the whole canvas.
        bounds = all;
        // Bars around the shown area: above, below, left and right of it.
        const Rect shown = area.Clip(all);
        // For an area 1440 wide at x = 240 on a 1920x1080 canvas, the upper two fills are empty
        // and the side ones cover columns 0 to 239 and 1680 to 1919.
        const int32_t top = shown.y, bottom = static_cast<int32_t>(shown.Bottom());
        const int32_t left = shown.x, right = static_cast<int32_t>(shown.Right());
        FillCanvas(screen, canvas, {0, 0, canvas.width, top}, 0);
        FillCanvas(screen, canvas, {0, bottom, canvas.width, canvas.height - bottom}, 0);
        FillCanvas(screen, canvas, {0, top, left, bottom - top}, 0);
        FillCanvas(screen, canvas, {right, top, canvas.width - right, bottom - top}, 0);
    } else if (layout && !sameBars) {
        // Drawn elsewhere than the recorded area: the bars may be gone.
        layout->drawn = false;
    }
    // No rectangles means the whole picture.
    if (count == 0 || !rects) {
        DrawRect(screen, picture, whole, canvas, area, bounds);
        return bounds;
    }
    for (uint32_t i = 0; i < count; ++i) DrawRect(screen, picture, rects[i], canvas, area, bounds);
    return bounds;
}

// The colour is converted once, and the rectangle may be empty or stick out of the canvas.
void FillCanvas(const ScreenModel& screen, Canvas& canvas, Rect rect, uint32_t rgb) {
    uint8_t value[4] = {};
    screen.FromRgb(rgb, value);
    const Rect part = rect.Clip(Rect::Sized(canvas.width, canvas.height));
    for (int32_t y = part.y; y < part.Bottom(); ++y)
        for (int32_t x = part.x; x < part.Right(); ++x) std::memcpy(canvas.At(x, y), value, canvas.bytesPerPixel);
}

namespace {

// Calls copy for each visible row with the screen pixel, the byte offset into the canvas and the
// byte count, so both directions share the clipping. origin is where the canvas's top left corner
// sits on the screen and may be negative; part is in canvas coordinates.
template <typename Copy>
void ForScreenRows(ScreenModel& screen, const Canvas& canvas, Point origin, const Rect* part, Copy copy) {
    if (canvas.bytesPerPixel != screen.BytesPerPixel()) return;
    const Rect all = Rect::Sized(canvas.width, canvas.height);
    const Rect shown = (part ? part->Clip(all) : all)
                           .Moved(origin.x, origin.y)
                           .Clip(Rect::Sized(screen.Info().width, screen.Info().height));
    if (shown.Empty()) return;
    const size_t bytes = static_cast<size_t>(shown.width) * canvas.bytesPerPixel;
    for (int32_t y = shown.y; y < shown.Bottom(); ++y) {
        // Goes back from screen to canvas coordinates. With origin x = -10 the first visible
        // screen column 0 is canvas column 10. Canvas rows have no padding, unlike screen rows.
        const size_t at = (static_cast<size_t>(y - origin.y) * static_cast<size_t>(canvas.width) +
                           static_cast<size_t>(shown.x - origin.x)) * canvas.bytesPerPixel;
        copy(screen.PixelAt(shown.x, y), at, bytes);
    }
}

}  // namespace

void CanvasToScreen(ScreenModel& screen, const Canvas& canvas, Point origin, const Rect* part) {
    ForScreenRows(screen, canvas, origin, part,
                  [&](uint8_t* s, size_t at, size_t bytes) { std::memcpy(s, canvas.bytes.data() + at, bytes); });
}

// Canvas pixels that fall outside the screen keep what they had.
void ScreenToCanvas(ScreenModel& screen, Canvas& canvas, Point origin) {
    ForScreenRows(screen, canvas, origin, nullptr,
                  [&](uint8_t* s, size_t at, size_t bytes) { std::memcpy(canvas.bytes.data() + at, s, bytes); });
}

std::vector<uint32_t> CanvasRgb(const ScreenModel& screen, const Canvas& canvas) {
    std::vector<uint32_t> out(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height));
    // The result still has the full size, all zero, when the pixel sizes differ.
    if (canvas.bytesPerPixel != screen.BytesPerPixel()) return out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = screen.ToRgb(canvas.bytes.data() + i * canvas.bytesPerPixel);
    return out;
}

// out stands for the top left corner of part, and outPitch counts pixels, not bytes. Where part
// sticks out of the canvas, the matching output pixels are left untouched.
void CanvasRgbPart(const ScreenModel& screen, const Canvas& canvas, Rect part, uint32_t* out, size_t outPitch) {
    if (canvas.bytesPerPixel != screen.BytesPerPixel() || !out) return;
    const Rect inside = part.Clip(Rect::Sized(canvas.width, canvas.height));
    if (inside.Empty()) return;
    // Skips the output for the clipped rows and columns: a part at (-3, -2) with a pitch of 50
    // starts writing at 2 * 50 + 3 = 103.
    out += static_cast<size_t>(inside.y - part.y) * outPitch + static_cast<size_t>(inside.x - part.x);
    const auto n = static_cast<size_t>(inside.width);
    const auto bpp = canvas.bytesPerPixel;
    // 8-bit pixels go through the system palette, looked up once per call.
    uint32_t palette[256];
    if (bpp == 1)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t index = static_cast<uint8_t>(i);
            palette[i] = screen.ToRgb(&index);
        }
    for (int32_t y = inside.y; y < inside.Bottom(); ++y, out += outPitch) {
        const uint8_t* in = canvas.bytes.data() +
                            (static_cast<size_t>(y) * static_cast<size_t>(canvas.width) + static_cast<size_t>(inside.x)) * bpp;
        if (bpp == 4) {
            // Canvas pixels are little-endian xxRRGGBB; the top byte is unused.
            for (size_t i = 0; i < n; ++i) {
                uint32_t v;
                // Copied rather than read through a cast pointer, as the byte buffer promises no
                // 32-bit access.
                std::memcpy(&v, in + 4 * i, 4);
                out[i] = v & 0xFFFFFF;
            }
        } else if (bpp == 1) {
            for (size_t i = 0; i < n; ++i) out[i] = palette[in[i]];
        } else {
            for (size_t i = 0; i < n; ++i) out[i] = screen.ToRgb(in + 2 * i);
        }
    }
}

}  // namespace movra::platform

// The player window, its events and keys, and presenting pictures in it.
#pragma once

#include <cstdint>
#include <memory>

namespace movra::platform {

// Key codes, numbered as the desktop's virtual keys so that the player's key
// table (virtual key + 128, F1 = 112, ...) applies as it stands.
namespace key {
constexpr uint32_t kBackspace = 8, kTab = 9, kEnter = 13, kEscape = 27, kSpace = 32;
constexpr uint32_t kPageUp = 33, kPageDown = 34, kEnd = 35, kHome = 36;
constexpr uint32_t kLeft = 37, kUp = 38, kRight = 39, kDown = 40;
constexpr uint32_t kInsert = 45, kDelete = 46;
// Digits are '0'-'9' (48-57), letters 'A'-'Z' (65-90), whatever the shift state.
constexpr uint32_t kF1 = 112;  // F1 to F12: 112 to 123
}  // namespace key

constexpr uint32_t kModShift = 1, kModCtrl = 2, kModAlt = 4;

enum class EventType : uint32_t {
    None,
    KeyDown,      // code: a key:: code; modifiers held
    Char,         // code: the character (Latin-1); Enter 13, Esc 27, Tab 9, Backspace 8 too
    FocusGained,
    FocusLost,
    Close,        // the window's close command (also Alt+F4 where the desktop maps it)
    Paint,        // the window's content was lost and must be presented again
    MouseDown,    // the left button pressed at (x, y) of the client area
    MouseMove,    // the mouse moved to (x, y) with the left button held
    MouseUp,      // the left button released
};

struct Event {
    EventType type = EventType::None;
    uint32_t code = 0;
    uint32_t modifiers = 0;
    int32_t x = 0, y = 0;  // mouse events: client coordinates
};

// Edges are worked out in 64 bits, so that no operation overflows.
struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;

    // From the left, top, right and bottom edges (right and bottom
    // excluded), kept within 32 bits (edges limited, then sizes); empty (all
    // zero) when nothing is left.
    static constexpr Rect FromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom) {
        const auto limit = [](int64_t v) { return v < INT32_MIN ? int64_t{INT32_MIN} : v > INT32_MAX ? int64_t{INT32_MAX} : v; };
        left = limit(left), top = limit(top), right = limit(right), bottom = limit(bottom);
        if (right <= left || bottom <= top) return {};
        const auto size = [](int64_t v) { return static_cast<int32_t>(v > INT32_MAX ? int64_t{INT32_MAX} : v); };
        return {static_cast<int32_t>(left), static_cast<int32_t>(top), size(right - left), size(bottom - top)};
    }
    // The rectangle of a width x height area at 0, 0.
    static constexpr Rect Sized(int64_t width, int64_t height) { return FromEdges(0, 0, width, height); }

    constexpr bool Empty() const { return width <= 0 || height <= 0; }
    constexpr int64_t Right() const { return int64_t{x} + width; }
    constexpr int64_t Bottom() const { return int64_t{y} + height; }
    // The part inside other; empty (all zero) when they don't meet.
    constexpr Rect Clip(const Rect& other) const {
        if (Empty() || other.Empty()) return {};
        return FromEdges(x > other.x ? x : other.x, y > other.y ? y : other.y,
                         Right() < other.Right() ? Right() : other.Right(),
                         Bottom() < other.Bottom() ? Bottom() : other.Bottom());
    }
    // The smallest rectangle holding both; an empty one adds nothing.
    constexpr Rect Join(const Rect& other) const {
        if (other.Empty()) return Empty() ? Rect{} : *this;
        if (Empty()) return other;
        return FromEdges(x < other.x ? x : other.x, y < other.y ? y : other.y,
                         Right() > other.Right() ? Right() : other.Right(),
                         Bottom() > other.Bottom() ? Bottom() : other.Bottom());
    }
    // Moved by dx, dy (kept within 32 bits).
    constexpr Rect Moved(int64_t dx, int64_t dy) const {
        if (Empty()) return {};
        return FromEdges(x + dx, y + dy, Right() + dx, Bottom() + dy);
    }
    constexpr bool Contains(int64_t px, int64_t py) const { return px >= x && py >= y && px < Right() && py < Bottom(); }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

enum class PixelFormat : uint32_t {
    Indexed8,  // one byte per pixel through colorTable
    Rgb555,    // 16-bit 0RRRRRGGGGGBBBBB
    Rgb565,    // 16-bit RRRRRGGGGGGBBBBB
};

// A picture in the caller's memory, read during Present only.
struct Picture {
    const uint8_t* pixels = nullptr;
    uint32_t pitch = 0;  // bytes per stored row
    uint32_t width = 0, height = 0;
    PixelFormat format = PixelFormat::Indexed8;
    bool bottomUp = false;             // rows stored last row first
    const uint8_t* colorTable = nullptr;  // Indexed8: 256 x (blue, green, red, unused)
    // The shape full screen keeps (a 320 x 200 mode shows at 4:3); 0: the picture's own.
    uint32_t shownWidth = 0, shownHeight = 0;
    // Where the whole picture shows, in client coordinates; null: the whole
    // client area (in full screen, its largest centred part of the shown shape).
    const Rect* area = nullptr;
    // Indexed8 on a palette-managed screen: the values are system palette
    // indices, shown through the realized palette (the display layer keeps
    // its logical palette in the system palette's layout). Otherwise they go
    // through colorTable, to the nearest system colour on such a screen.
    bool paletteIndices = false;
};

struct Point {
    int32_t x = 0, y = 0;
};

// One entry of a logical palette; flags kPaletteNoCollapse asks for a
// system palette entry of its own on a palette-managed screen.
struct PaletteEntry {
    uint8_t red = 0, green = 0, blue = 0, flags = 0;
};
constexpr uint8_t kPaletteNoCollapse = 4;

// The pixel layout of a screen surface: bits per pixel and, for 16 and 32
// bits, the colour masks.
struct SurfaceFormat {
    uint32_t bitsPerPixel = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

struct SurfaceLock {
    uint8_t* bits = nullptr;  // the screen's top-left pixel
    int32_t pitch = 0;        // bytes from one screen row to the next
    uint32_t bitsPerPixel = 0;
};

enum class SurfaceResult : uint32_t {
    Ok,
    Lost,       // the surface's memory was taken (mode change, another program); Restore, then lock again
    CantLock,   // this surface can never be locked
    Failed,
};

// Direct access to the memory of the whole screen, at the screen's depth.
// What is written between Lock and Unlock shows 1:1 at Unlock.
class ScreenSurface {
public:
    virtual ~ScreenSurface() = default;
    virtual SurfaceFormat Format() const = 0;
    virtual SurfaceResult Lock(SurfaceLock& lock) = 0;
    virtual void Unlock() = 0;
    virtual bool Restore() = 0;
};

struct CursorState {
    bool mousePresent = false;
    Point position;            // screen coordinates
    int32_t width = 32, height = 32;
};

// The screen the windows live on.
struct ScreenInfo {
    int32_t width = 0, height = 0;
    uint32_t bitsPerPixel = 0;
    Rect workArea;  // the part not covered by task bars and the like
    // 16 bits: 5-5-5 instead of 5-6-5.
    bool rgb555 = false;
    // 8 bits: the system's fixed colours, half at each end of the system
    // palette, and whether the system lets programs take all but black and white.
    uint32_t reservedColors = 0;
    bool noStatic = false;
};

// Distances from the window's outer edges to its client area.
struct FrameBorders {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The frames of the player's five window styles. Desktops draw what they
// can: a window manager frame with a title for Dialog and Captioned (the
// two differ only in the frame's weight, which SDL can't choose), and no
// frame at all for Thin, DialogNoCaption and Bare (a border without a
// caption is not offered).
enum class FrameKind : uint32_t {
    Dialog,           // caption and a dialog frame (the default style)
    Captioned,        // caption and a thin border
    Thin,             // a thin border, no caption
    DialogNoCaption,  // a dialog frame, no caption
    Bare,             // nothing: a bare popup
};

struct WindowOptions {
    const char* title = "";
    int32_t clientWidth = 320, clientHeight = 240;
    bool decorated = true;  // caption and frame; false gives a bare popup
    FrameKind frame = FrameKind::Dialog;  // the style asked for; decorated says what is drawn
};

// One top-level window. Destroying it closes it.
class Window {
public:
    virtual ~Window() = default;
    virtual void SetCaption(const char* text) = 0;
    // Moves the client area's top-left corner to (x, y) on the screen and
    // sizes it; pictures are shown scaled to the client size.
    virtual void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) = 0;
    virtual FrameBorders Borders() const = 0;
    virtual void Show() = 0;  // visible, in front, with the focus
    virtual bool HasFocus() const = 0;
    // Full screen shows the picture over the whole screen (keeping its shape);
    // false when the screen can't be taken.
    virtual bool SetFullScreen(bool on) = 0;
    // Shows the given rectangles of the picture (picture coordinates, clipped
    // to it), scaled from the picture size to the client size. No rectangles
    // (count 0) shows the whole picture.
    virtual void Present(const Picture& picture, const Rect* rects, uint32_t count) = 0;

    // A number for debug lines, unique among the windows of the process.
    virtual uint32_t Id() const = 0;
    virtual bool IsVisible() const = 0;
    // The window is the one the user works with (the player has no child windows).
    virtual bool IsForeground() const = 0;
    // The client area in screen coordinates.
    virtual Rect ClientArea() const = 0;
    // Paints a rectangle of the client area (client coordinates) black.
    virtual void FillBlack(const Rect& rect) = 0;
    // The player calls this after each pass of its frame loop with the
    // frame then current; a recording backend keeps a snapshot of the
    // client area when anything was presented since the last call.
    virtual void FramePresented(uint32_t frame) { (void)frame; }
};

// Windows and the event queue of the thread that made them.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual ScreenInfo Screen() = 0;
    // Hidden until Show; null when no window can be made.
    virtual std::unique_ptr<Window> OpenWindow(const WindowOptions& options) = 0;
    // Takes the oldest waiting event; false when none waits. Never blocks.
    virtual bool PollEvent(Event& event) = 0;
    // Takes the oldest event, waiting up to timeoutMs for one; false when the
    // time passed without one. On the virtual clock the clock moves on by
    // the timeout instead of sleeping.
    virtual bool WaitEvent(Event& event, uint32_t timeoutMs) = 0;

    // The memory of the whole screen; null when the screen can't be written.
    virtual std::unique_ptr<ScreenSurface> OpenScreenSurface() = 0;

    // Palette-managed screens: the 256 colours of the system palette as
    // red, green, blue; RealizePalette maps a logical palette into it (as the
    // foreground palette, or as a background one that takes only free entries)
    // and gives the number of system entries that changed.
    virtual void SystemPalette(uint8_t rgb[768]) = 0;
    virtual uint32_t RealizePalette(const PaletteEntry* entries, uint32_t count, bool background) = 0;
    // A full-screen picture owns all 256 entries, fixed colours included,
    // until it gives them back (null).
    virtual void SetFullScreenPalette(const uint8_t* rgb768) = 0;

    // Changes the screen's size for the rest of the run; 0 x 0 gives back the
    // size the screen had at start. False when the screen can't take the size.
    virtual bool SetDisplaySize(int32_t width, int32_t height) = 0;

    // The mouse cursor: ShowCursor moves its display count (shown while not
    // negative) and gives the new count; SetCursor makes a shape current and
    // gives the previous one (0 is the standard arrow).
    virtual CursorState Cursor() = 0;
    virtual int32_t ShowCursor(bool show) = 0;
    virtual uint32_t SetCursor(uint32_t shape) = 0;
    // A screen pixel as 0xRRGGBB, and setting one (nearest colour on 8 bits).
    virtual uint32_t ScreenPixel(int32_t x, int32_t y) = 0;
    virtual void SetScreenPixel(int32_t x, int32_t y, uint32_t rgb) = 0;
};

}  // namespace movra::platform

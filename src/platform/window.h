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
};

struct Event {
    EventType type = EventType::None;
    uint32_t code = 0;
    uint32_t modifiers = 0;
};

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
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
};

// The screen the windows live on.
struct ScreenInfo {
    int32_t width = 0, height = 0;
    uint32_t bitsPerPixel = 0;
    Rect workArea;  // the part not covered by task bars and the like
};

// Distances from the window's outer edges to its client area.
struct FrameBorders {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct WindowOptions {
    const char* title = "";
    int32_t clientWidth = 320, clientHeight = 240;
    bool decorated = true;  // caption and frame; false gives a bare popup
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
};

}  // namespace movra::platform

// The sdl backend's shared state and the parts its subsystem files give
// each other: the virtual screen and its windows, the screen surface, key
// translation and the event queue.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/common/screen.h"
#include "platform/window.h"

namespace movra::platform::sdl::detail {

class SdlWindow;

// The virtual screen the windows lie on, and the windows by SDL id (for
// repainting on exposure and after the screen memory changed). Touched
// only on the thread that owns the windows, like every window call.
struct Desktop {
    ScreenModel screen;
    std::map<Uint32, SdlWindow*> windows;
    int32_t cursorCount = 0;
    uint32_t cursorShape = 0;
};
Desktop& D();

// One window: its client area is a canvas of the virtual screen's format,
// drawn into the window's SDL surface (only what changed since the last draw).
class SdlWindow final : public Window {
public:
    SdlWindow(SDL_Window* window, int32_t width, int32_t height);
    ~SdlWindow() override;

    SDL_Window* Handle() const { return window_; }

    void SetCaption(const char* text) override;
    void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) override;
    FrameBorders Borders() const override;
    void Show() override;
    bool HasFocus() const override;
    bool SetFullScreen(bool on) override;
    void Present(const Picture& picture, const Rect* rects, uint32_t count) override;
    uint32_t Id() const override;
    bool IsVisible() const override;
    bool IsForeground() const override { return HasFocus(); }
    Rect ClientArea() const override { return {x_, y_, canvas_.width, canvas_.height}; }
    void FillBlack(const Rect& rect) override;

    // The screen memory (or the palette it is seen through) changed under
    // the window.
    void TakeScreen();
    // The desktop resized or recreated the window's pixels: all of them
    // must be drawn again.
    void Lost() { whole_ = true; }
    // A frame's rectangles are shown together: the window is drawn when the
    // event queue is next read.
    void RenderIfChanged() {
        if (whole_ || !changed_.Empty()) Render();
    }
    // Copies the changed part of the canvas into the window's pixels and
    // hands only that part to the desktop.
    void Render();

private:
    void Resize(int32_t width, int32_t height);
    void Touch(const Rect& r) { changed_ = changed_.Join(r.Clip(Rect::Sized(canvas_.width, canvas_.height))); }
    void DrawScaled(int32_t width, int32_t height, uint32_t* out, size_t pitch);

    SDL_Window* window_;
    // The window's pixels as last seen: a new surface must be drawn whole.
    SDL_Surface* surface_ = nullptr;
    void* surfacePixels_ = nullptr;
    int32_t surfaceWidth_ = 0, surfaceHeight_ = 0;
    // Kept between frames so that drawing allocates nothing.
    std::vector<uint32_t> scratch_, row_;
    Canvas canvas_;
    // The black bars around a full-screen picture, drawn once per layout.
    CanvasLayout layout_;
    int32_t x_ = 0, y_ = 0;
    Rect windowed_;
    bool fullScreen_ = false, visible_ = false;
    bool bordered_ = true;
    // What must be drawn at the next render: everything, or the bounds of
    // the canvas pixels changed since the last. Kept until drawn.
    bool whole_ = true;
    Rect changed_;
};

// Every window draws what changed since its last render.
void RenderChanged();
// The screen memory changed: every window takes its part again.
void RenderAll();

// The virtual screen's size and depth: the desktop's, or the depth
// MOVRA_SDL_SCREEN_DEPTH names.
ScreenInfo DesktopScreen();
std::unique_ptr<ScreenSurface> NewScreenSurface();

// Key translation: SDL's key to our code (0 for keys the player has no use
// for), SDL's modifier state to ours, the character of a control key
// (0 for others), and UTF-8 text to Latin-1 characters.
uint32_t KeyCode(SDL_Keycode k);
uint32_t Modifiers(Uint16 mod);
uint32_t ControlCharacter(uint32_t code);
std::vector<uint32_t> Latin1Characters(const char* text);

// SDL's events translated into ours, in order.
class EventQueue {
public:
    bool Poll(Event& event);
    bool Wait(Event& event, uint32_t timeoutMs);

private:
    void TakeQueued();
    bool Pop(Event& event);
    void Push(EventType type, uint32_t code = 0, uint32_t modifiers = 0) { pending_.push_back({type, code, modifiers}); }
    void Translate(const SDL_Event& e);
    void TranslateWindowEvent(const SDL_WindowEvent& e);

    std::deque<Event> pending_;
    uint64_t lastPump_ = ~uint64_t{0};
};

}  // namespace movra::platform::sdl::detail

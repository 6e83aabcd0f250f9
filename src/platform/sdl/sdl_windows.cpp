/*
 * Runs the player's windows, input and emulated screen on SDL window surfaces. One shared Desktop
 * holds the screen memory and the open windows. A presented picture is drawn into its window's
 * canvas, copied from there into the screen memory, and reaches the SDL surface at the window's
 * next render. Writes to the screen memory go the other way: visible windows read their pixels
 * back from it and are marked for a full redraw. SDL events are translated into a queue of the
 * player's own events, which polling and waiting empty from the front. Those two calls also draw
 * what has changed, so the player must keep calling them for its pictures to show.
 */
#include "platform/sdl/sdl_windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/common/screen.h"
#include "platform/sdl/sdl_mouse.h"

namespace movra::platform::sdl {
namespace {

// Declared ahead because Desktop points to windows, while the class in turn needs D().
class SdlWindow;

// The virtual screen the windows lie on, and the windows by SDL id (for
// repainting on exposure and after the screen memory changed). Touched
// only on the thread that owns the windows, like every window call.
struct Desktop {
    ScreenModel screen;
    ScreenInfo start;
    // The pointers are not owned: a window enters itself when constructed and takes itself out
    // when destroyed.
    std::map<Uint32, SdlWindow*> windows;
    // The cursor shows while this is 0 or more, so it starts out shown and a single hide (-1)
    // removes it.
    int32_t cursorCount = 0;
    uint32_t cursorShape = 0;
};
// Built at the first call and shared from then on. Windows must be destroyed before the program's
// statics are, because their destructor still uses the map.
Desktop& D() {
    static Desktop desktop;
    return desktop;
}

class SdlWindow final : public Window {
public:
    // Takes over the SDL window. The screen must already have its depth, since Resize gives the
    // canvas the screen's bytes per pixel.
    SdlWindow(SDL_Window* window, int32_t width, int32_t height) : window_(window) {
        D().windows[SDL_GetWindowID(window_)] = this;
        Resize(width, height);
    }
    ~SdlWindow() override {
        // The id has to be read while the SDL window still exists, so this comes before the
        // destroy.
        D().windows.erase(SDL_GetWindowID(window_));
        SDL_DestroyWindow(window_);
    }

    SDL_Window* Handle() const { return window_; }

    void SetCaption(const char* text) override { SDL_SetWindowTitle(window_, text ? text : ""); }

    void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) override {
        // In full screen the new place is only remembered; SetFullScreen(false) applies it.
        if (fullScreen_) {
            windowed_ = {x, y, clientWidth, clientHeight};
            return;
        }
        // SDL gets at least 1 x 1, but the canvas keeps the size asked for. A 0 x 0 client area is
        // thus an empty canvas in a 1 x 1 window, which DrawScaled paints black.
        SDL_SetWindowSize(window_, std::max(clientWidth, 1), std::max(clientHeight, 1));
        SDL_SetWindowPosition(window_, x, y);
        x_ = x;
        y_ = y;
        Resize(clientWidth, clientHeight);
        Render();
    }

    FrameBorders Borders() const override {
        int top = 0, left = 0, bottom = 0, right = 0;
        // SDL gives top, left, bottom, right; FrameBorders wants left, top, right, bottom. In full
        // screen, or when SDL can't tell, all four are 0.
        if (fullScreen_ || SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return {};
        return {left, top, right, bottom};
    }

    void Show() override {
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        // Raising asks the window manager; without one, the focus must be set.
        SDL_SetWindowInputFocus(window_);
        // Until now Present and FillBlack changed only the canvas. From here on they also write to
        // the screen memory, which first gets the whole canvas.
        visible_ = true;
        CanvasToScreen(D().screen, canvas_, {x_, y_});
        whole_ = true;
        Render();
    }

    bool HasFocus() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }

    // Full screen is a borderless window over the whole screen: it needs no
    // mode change and works with and without a window manager.
    bool SetFullScreen(bool on) override {
        // Without this return, a second SetFullScreen(true) would save the full-screen rectangle
        // as the one to go back to.
        if (on == fullScreen_) return true;
        fullScreen_ = on;
        if (on) {
            // Saved before the position and the canvas size are overwritten below.
            windowed_ = {x_, y_, canvas_.width, canvas_.height};
            x_ = y_ = 0;
            const ScreenInfo& screen = D().screen.Info();
            Resize(screen.width, screen.height);
            SDL_SetWindowBordered(window_, SDL_FALSE);
            SDL_SetWindowPosition(window_, 0, 0);
            SDL_SetWindowSize(window_, std::max(screen.width, 1), std::max(screen.height, 1));
            SDL_RaiseWindow(window_);
        } else {
            // This is the rectangle saved on entry, or a later one if Place was called during full
            // screen.
            x_ = windowed_.x;
            y_ = windowed_.y;
            Resize(windowed_.width, windowed_.height);
            // The frame comes back only if the window was made with one.
            SDL_SetWindowBordered(window_, bordered_ ? SDL_TRUE : SDL_FALSE);
            SDL_SetWindowSize(window_, std::max(windowed_.width, 1), std::max(windowed_.height, 1));
            SDL_SetWindowPosition(window_, x_, y_);
        }
        whole_ = true;
        Render();
        return true;
    }

    void Present(const Picture& picture, const Rect* rects, uint32_t count) override {
        const Rect changed = DrawIntoCanvas(D().screen, picture, rects, count, canvas_, fullScreen_, &layout_);
        // A hidden window must not write over the shared screen; Show copies its canvas later.
        if (visible_) CanvasToScreen(D().screen, canvas_, {x_, y_}, &changed);
        // Nothing is drawn here: the bounds are kept until the next render, so several Presents in
        // a row cost one update.
        Touch(changed);
    }

    uint32_t Id() const override { return SDL_GetWindowID(window_); }
    // visible_ tells that Show was called, and SDL's flag that the window is still shown.
    bool IsVisible() const override { return visible_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0; }
    bool IsForeground() const override { return HasFocus(); }
    Rect ClientArea() const override { return {x_, y_, canvas_.width, canvas_.height}; }

    void FillBlack(const Rect& rect) override {
        FillCanvas(D().screen, canvas_, rect, 0);
        if (visible_) CanvasToScreen(D().screen, canvas_, {x_, y_}, &rect);
        Touch(rect);
    }

    // The screen memory (or the palette it is seen through) changed under
    // the window.
    void TakeScreen() {
        // A hidden window isn't on the screen, so its canvas keeps its own pixels.
        if (!visible_) return;
        ScreenToCanvas(D().screen, canvas_, {x_, y_});
        // The canvas now holds whatever the screen held, perhaps over the black bars too, so the
        // next Present must lay them out afresh.
        layout_ = {};
        whole_ = true;
    }

    void Resize(int32_t width, int32_t height) {
        canvas_.Resize(width, height, D().screen.BytesPerPixel());
        layout_ = {};
        whole_ = true;
    }

    // The desktop resized or recreated the window's pixels: all of them
    // must be drawn again.
    void Lost() { whole_ = true; }

    // A frame's rectangles are shown together: the window is drawn when the
    // event queue is next read.
    void RenderIfChanged() {
        // Clip gives an all-zero rectangle for an empty one, so the width alone tells whether
        // anything changed.
        if (whole_ || changed_.width > 0) Render();
    }

    // Copies the changed part of the canvas into the window's pixels and
    // hands only that part to the desktop.
    void Render() {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        // The marks are still set at this point, so the next poll or wait tries again.
        if (!surface) return;
        // The pixel address and size are compared too, because a new surface may come to lie at
        // the old one's address.
        if (surface != surface_ || surface->pixels != surfacePixels_ || surface->w != surfaceWidth_ ||
            surface->h != surfaceHeight_) {
            surface_ = surface;
            surfacePixels_ = surface->pixels;
            surfaceWidth_ = surface->w;
            surfaceHeight_ = surface->h;
            whole_ = true;
        }
        // If the sizes differ, a canvas rectangle doesn't match the same window rectangle, so the
        // whole surface is redrawn through DrawScaled.
        const bool sameSize = surface->w == canvas_.width && surface->h == canvas_.height;
        Rect part = whole_ || !sameSize ? Rect{0, 0, surface->w, surface->h} : changed_;
        whole_ = false;
        changed_ = {};
        part = Clip(part, surface->w, surface->h);
        if (part.width <= 0 || part.height <= 0) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        // Such a surface has the 32-bit layout the drawing produces, so it is written in place.
        // The pitch must be a multiple of 4 because it is counted in whole pixels below.
        const bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888 && surface->pitch % 4 == 0;
        uint32_t* out;
        size_t pitch;
        if (direct) {
            pitch = static_cast<size_t>(surface->pitch) / 4;
            // The first pixel of the part. With a pitch of 2560 bytes (640 pixels) and a part at
            // (10, 2) that is pixel 2 * 640 + 10 = 1290.
            out = static_cast<uint32_t*>(surface->pixels) + static_cast<size_t>(part.y) * pitch +
                  static_cast<size_t>(part.x);
        } else {
            // The scratch buffer holds the part alone, its rows packed without gaps, to be
            // converted afterwards.
            pitch = static_cast<size_t>(part.width);
            scratch_.resize(pitch * static_cast<size_t>(part.height));
            out = scratch_.data();
        }
        // DrawScaled takes no part: whenever it is called, part is the whole surface and out its
        // top-left pixel.
        if (sameSize)
            CanvasRgbPart(D().screen, canvas_, part, out, pitch);
        else
            DrawScaled(surface->w, surface->h, out, pitch);
        if (!direct) {
            // The same place counted in bytes, as the format's pixel size varies. With 2 bytes per
            // pixel and a pitch of 1280, (10, 2) is at 2 * 1280 + 10 * 2 = 2580.
            uint8_t* at = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(part.y) * surface->pitch +
                          static_cast<size_t>(part.x) * surface->format->BytesPerPixel;
            SDL_ConvertPixels(part.width, part.height, SDL_PIXELFORMAT_RGB888, scratch_.data(),
                              static_cast<int>(pitch * 4), surface->format->format, at, surface->pitch);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect rect{part.x, part.y, part.width, part.height};
        SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }

private:
    // The part of r inside a width x height area at 0, 0; all zero when nothing is left. {-5, 10,
    // 20, 10} in 100 x 15 gives {0, 10, 15, 5}. The far edges are added in 64 bits, so a large x
    // plus a large width can't overflow.
    static Rect Clip(Rect r, int32_t width, int32_t height) {
        const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{r.x} + r.width, width));
        const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{r.y} + r.height, height));
        if (x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // Grows changed_ to the bounds of itself and r. {0, 0, 10, 10} and {50, 20, 10, 10} give {0,
    // 0, 60, 30}; the pixels in between are redrawn needlessly but correctly, as the canvas holds
    // them as well.
    void Touch(const Rect& r) {
        const Rect c = Clip(r, canvas_.width, canvas_.height);
        if (c.width <= 0) return;
        if (changed_.width <= 0) {
            changed_ = c;
            return;
        }
        // The far edges must be taken before x and y move, because they are worked out from the
        // old x and y.
        const int32_t x1 = std::max(changed_.x + changed_.width, c.x + c.width);
        const int32_t y1 = std::max(changed_.y + changed_.height, c.y + c.height);
        changed_.x = std::min(changed_.x, c.x);
        changed_.y = std::min(changed_.y, c.y);
        changed_.width = x1 - changed_.x;
        changed_.height = y1 - changed_.y;
    }

    // The whole canvas stretched (nearest pixel) over a window whose size the
    // desktop chose otherwise; black when the canvas is empty.
    void DrawScaled(int32_t width, int32_t height, uint32_t* out, size_t pitch) {
        // There is no source row to read from an empty canvas.
        if (canvas_.width <= 0 || canvas_.height <= 0) {
            for (int32_t y = 0; y < height; ++y) std::fill_n(out + static_cast<size_t>(y) * pitch, width, 0u);
            return;
        }
        row_.resize(static_cast<size_t>(canvas_.width));
        int32_t last = -1;
        for (int32_t y = 0; y < height; ++y) {
            // Rounded down, so it stays below the canvas height: 200 rows in a 400-high window
            // give row 0 for y = 0 and 1, and row 199 for y = 399. The product needs 64 bits for
            // large sizes.
            const auto sy = static_cast<int32_t>(int64_t{y} * canvas_.height / height);
            // When enlarging, neighbouring lines share a source row, which is converted just once.
            // Starting last at -1 makes the first line load its row.
            if (sy != last) CanvasRgbPart(D().screen, canvas_, {0, sy, canvas_.width, 1}, row_.data(), row_.size());
            last = sy;
            uint32_t* line = out + static_cast<size_t>(y) * pitch;
            for (int32_t x = 0; x < width; ++x)
                line[x] = row_[static_cast<size_t>(int64_t{x} * canvas_.width / width)];
        }
    }

    // Must stay declared before bordered_, whose initialiser reads the flags through it.
    SDL_Window* window_;
    // The window's pixels as last seen: a new surface must be drawn whole.
    SDL_Surface* surface_ = nullptr;
    void* surfacePixels_ = nullptr;
    int32_t surfaceWidth_ = 0, surfaceHeight_ = 0;
    // Kept between frames so that drawing allocates nothing.
    std::vector<uint32_t> scratch_, row_;
    // The client area's pixels at the screen's depth. The window surface is drawn from here, so it
    // can be redrawn without the player.
    Canvas canvas_;
    // The black bars around a full-screen picture, drawn once per layout.
    CanvasLayout layout_;
    // The client area's top-left corner on the virtual screen, the offset for copies between
    // canvas and screen.
    int32_t x_ = 0, y_ = 0;
    // The place to return to from full screen; it has meaning only while fullScreen_ is set.
    Rect windowed_;
    bool fullScreen_ = false, visible_ = false;
    // Read once at construction, because full screen takes the frame off and the flag with it.
    bool bordered_ = (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0;
    // What must be drawn at the next render: everything, or the bounds of
    // the canvas pixels changed since the last.
    bool whole_ = true;
    Rect changed_;
};

void RenderChanged() {
    for (auto& [id, window] : D().windows) window->RenderIfChanged();
}

// Draws nothing itself: visible windows take their pixels from the screen memory and are marked,
// and the next RenderChanged shows them. Call it after a change to the screen memory or its
// palette.
void RenderAll() {
    for (auto& [id, window] : D().windows) window->TakeScreen();
}

// Hands out the virtual screen's own memory rather than a copy, so a write is in the screen at
// once but in the windows only after Unlock.
class SdlSurface final : public ScreenSurface {
public:
    SurfaceFormat Format() const override { return D().screen.Format(); }
    SurfaceResult Lock(SurfaceLock& out) override {
        // One lock at a time for each surface object; a second one fails until Unlock.
        if (locked_) return SurfaceResult::Failed;
        locked_ = true;
        // Counted from whole bytes, so a 5-5-5 screen gives 2 * 8 = 16. Format tells it apart from
        // 5-6-5.
        const uint32_t bits = D().screen.BytesPerPixel() * 8;
        out = {D().screen.Memory(), D().screen.Pitch(), bits};
        return SurfaceResult::Ok;
    }
    void Unlock() override {
        if (!locked_) return;
        locked_ = false;
        RenderAll();
    }
    // Lock never answers Lost, so there is nothing to bring back.
    bool Restore() override { return true; }

private:
    bool locked_ = false;
};

// Each KMOD mask covers the left and the right key, so either one sets the bit. Shift and Ctrl
// together give 1 | 2 = 3.
uint32_t Modifiers(Uint16 mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCtrl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
}

// SDL's key to our code; 0 for keys the player has no use for.
uint32_t KeyCode(SDL_Keycode k) {
    // SDL names letter keys by their lower-case character, whatever the shift state; the player's
    // codes are upper case. SDLK_c gives 2 + 65 = 67, 'C'.
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint32_t>(k - SDLK_a) + 'A';
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint32_t>(k - SDLK_0) + '0';
    // SDL numbers F1 to F12 in a row, so F5 gives 4 + 112 = 116.
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint32_t>(k - SDLK_F1) + key::kF1;
    switch (k) {
        case SDLK_BACKSPACE: return key::kBackspace;
        case SDLK_TAB: return key::kTab;
        case SDLK_RETURN: case SDLK_KP_ENTER: return key::kEnter;
        case SDLK_ESCAPE: return key::kEscape;
        case SDLK_SPACE: return key::kSpace;
        case SDLK_PAGEUP: return key::kPageUp;
        case SDLK_PAGEDOWN: return key::kPageDown;
        case SDLK_END: return key::kEnd;
        case SDLK_HOME: return key::kHome;
        case SDLK_LEFT: return key::kLeft;
        case SDLK_UP: return key::kUp;
        case SDLK_RIGHT: return key::kRight;
        case SDLK_DOWN: return key::kDown;
        case SDLK_INSERT: return key::kInsert;
        case SDLK_DELETE: return key::kDelete;
        // Keypad digits and punctuation end here and give no KeyDown. Their characters still come
        // as text input.
        default: return 0;
    }
}

// Control keys give no text input, but the player expects their characters.
uint32_t ControlCharacter(uint32_t code) {
    // These four codes equal their characters (8, 9, 13, 27), so the code is returned as it is.
    // Space must stay out: it comes as text input and would be given twice.
    switch (code) {
        case key::kBackspace: case key::kTab: case key::kEnter: case key::kEscape: return code;
        default: return 0;
    }
}

// The screen depth to emulate: MOVRA_SDL_SCREEN_DEPTH=8 (palette-managed,
// with the 20 fixed colours), 15 (16-bit 5-5-5) or 16 (5-6-5); otherwise the
// desktop's own.
ScreenInfo DesktopScreen() {
    // These values stand when SDL can't tell the desktop's mode.
    ScreenInfo info{640, 480, 32, {0, 0, 640, 480}};
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        info.width = mode.w;
        info.height = mode.h;
        // SDL counts the colour bits here: an RGB888 desktop gives 24, although its pixels take 4
        // bytes.
        info.bitsPerPixel = SDL_BITSPERPIXEL(mode.format);
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        info.workArea = {usable.x, usable.y, usable.w, usable.h};
    else
        info.workArea = {0, 0, info.width, info.height};
    if (const char* depth = std::getenv("MOVRA_SDL_SCREEN_DEPTH")) {
        // Text that isn't a number gives 0, which matches no case below and leaves the desktop's
        // depth.
        const int bits = std::atoi(depth);
        if (bits == 8) {
            info.bitsPerPixel = 8;
            info.reservedColors = 20;
        } else if (bits == 15 || bits == 16) {
            info.bitsPerPixel = 16;
            // 15 is stored as 16 bits per pixel with this flag, since both layouts take 2 bytes.
            info.rgb555 = bits == 15;
        }
    }
    return info;
}

class SdlWindows final : public WindowSystem {
public:
    // Must run before a window is opened, since canvases take their pixel size from the screen
    // reset here. The hint has the lowest priority, so SDL's environment variable for it still
    // wins.
    SdlWindows() {
        // Windows are drawn straight into shared memory with the desktop:
        // drawing through a texture costs a software OpenGL pass per frame
        // where there is no GPU.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        D().screen.Reset(DesktopScreen());
        D().start = D().screen.Info();
    }

    ScreenInfo Screen() override { return D().screen.Info(); }

    std::unique_ptr<Window> OpenWindow(const WindowOptions& options) override {
        const Uint32 flags = SDL_WINDOW_HIDDEN | (options.decorated ? 0u : static_cast<Uint32>(SDL_WINDOW_BORDERLESS));
        SDL_Window* window = SDL_CreateWindow(options.title ? options.title : "", SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, std::max(options.clientWidth, 1),
                                              std::max(options.clientHeight, 1), flags);
        if (!window) return nullptr;
        // The window gets the size asked for, not the one raised to 1, and owns the SDL window
        // from here on.
        return std::make_unique<SdlWindow>(window, options.clientWidth, options.clientHeight);
    }

    // Draws first, then reads SDL only if none of our own events are waiting, so events keep their
    // order.
    bool PollEvent(Event& event) override {
        RenderChanged();
        if (pending_.empty()) {
            // Reading the desktop's connection costs several system calls:
            // a poll right after the last one (the player polls after every
            // wait) only takes what was already read.
            const uint64_t now = SDL_GetTicks64();
            // At most one pump per millisecond tick. Events SDL already holds are still taken
            // below.
            if (now != lastPump_) {
                SDL_PumpEvents();
                lastPump_ = now;
            }
            TakeQueued();
        }
        return Pop(event);
    }

    // Returns a waiting event without blocking, otherwise sleeps in SDL. The timeout is capped
    // because SDL takes a signed one: 0xFFFFFFFF would become -1, which waits for ever.
    bool WaitEvent(Event& event, uint32_t timeoutMs) override {
        RenderChanged();
        if (pending_.empty()) TakeQueued();
        if (Pop(event)) return true;
        SDL_Event e;
        // The wait reads the connection itself before it blocks.
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) == 1) Translate(e);
        // A poll in the same millisecond then skips its own pump.
        lastPump_ = SDL_GetTicks64();
        // The wait hands over one event; this takes the others that arrived with it, behind it in
        // the queue.
        TakeQueued();
        // The events just translated may have marked a window as lost, and the caller may not be
        // back for a while.
        RenderChanged();
        return Pop(event);
    }

    std::unique_ptr<ScreenSurface> OpenScreenSurface() override { return std::make_unique<SdlSurface>(); }

    void SystemPalette(uint8_t rgb[768]) override {
        std::copy(D().screen.SystemPalette().begin(), D().screen.SystemPalette().end(), rgb);
    }

    uint32_t RealizePalette(const PaletteEntry* entries, uint32_t count, bool background) override {
        const uint32_t changed = D().screen.RealizePalette(entries, count, background);
        // The pixels are palette indices, so changed entries alter colours already on show and the
        // windows must be converted again.
        if (changed) RenderAll();
        return changed;
    }

    void SetFullScreenPalette(const uint8_t* rgb768) override {
        // The mode's palette is set with every frame; only a change redraws.
        if (D().screen.TakeWholePalette(rgb768)) RenderAll();
    }

    // The desktop's resolution is left alone: the display modes are
    // reported as unavailable.
    bool SetDisplaySize(int32_t width, int32_t height) override { return width == 0 && height == 0; }

    CursorState Cursor() override {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        // The mouse is reported as present and the cursor as 32 x 32 without asking SDL.
        return {true, {x, y}, 32, 32};
    }

    int32_t ShowCursor(bool show) override {
        // Calls add up: after two hides the count is -2, and it takes two shows to reach 0 and see
        // the cursor again.
        D().cursorCount += show ? 1 : -1;
        SDL_ShowCursor(D().cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
        return D().cursorCount;
    }

    // Only the number is kept, to be given back by the next call.
    uint32_t SetCursor(uint32_t shape) override {
        const uint32_t previous = D().cursorShape;
        D().cursorShape = shape;
        return previous;
    }

    uint32_t ScreenPixel(int32_t x, int32_t y) override {
        // Keeps PixelAt inside the screen memory. A point outside reads as 0, the same as black.
        if (!D().screen.Contains(x, y)) return 0;
        return D().screen.ToRgb(D().screen.PixelAt(x, y));
    }

    void SetScreenPixel(int32_t x, int32_t y, uint32_t rgb) override {
        if (!D().screen.Contains(x, y)) return;
        D().screen.FromRgb(rgb, D().screen.PixelAt(x, y));
        // Even one pixel makes each visible window copy its area and redraw it whole, so this is
        // slow for drawing shapes.
        RenderAll();
    }

private:
    // The events SDL has queued, without reading the connection again.
    void TakeQueued() {
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) Translate(e);
    }

    bool Pop(Event& event) {
        if (pending_.empty()) return false;
        event = pending_.front();
        pending_.pop_front();
        return true;
    }

    // Leaves x and y at 0; mouse events are queued directly because they carry a position.
    void Push(EventType type, uint32_t code = 0, uint32_t modifiers = 0) { pending_.push_back({type, code, modifiers}); }

    // Appends what one SDL event means to the player: nothing, one event or several.
    void Translate(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: Push(EventType::Close); break;
            case SDL_KEYDOWN: {
                const uint32_t code = KeyCode(e.key.keysym.sym);
                if (code == 0) break;
                const uint32_t mods = Modifiers(e.key.keysym.mod);
                Push(EventType::KeyDown, code, mods);
                // Enter gives KeyDown 13 and then Char 13, in that order. Letters get their Char
                // from SDL_TEXTINPUT instead.
                if (const uint32_t c = ControlCharacter(code)) Push(EventType::Char, c, mods);
                break;
            }
            case SDL_TEXTINPUT: TranslateText(e.text.text); break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_FOCUS_GAINED: Push(EventType::FocusGained); break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: Push(EventType::FocusLost); break;
                    // When the last window is closed, SDL by default sends SDL_QUIT too, so two
                    // Close events may come.
                    case SDL_WINDOWEVENT_CLOSE: Push(EventType::Close); break;
                    case SDL_WINDOWEVENT_EXPOSED: {
                        // The window may be gone by the time its event is read. Indexing the map
                        // instead would insert a null pointer, which RenderChanged would then
                        // follow.
                        auto it = D().windows.find(e.window.windowID);
                        if (it != D().windows.end()) {
                            it->second->Lost();
                            // Drawn at once from the canvas, which still has the picture; Paint
                            // asks the player to present again as well.
                            it->second->Render();
                        }
                        Push(EventType::Paint);
                        break;
                    }
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        auto it = D().windows.find(e.window.windowID);
                        // Marking is enough: the next RenderChanged fetches the surface in its new
                        // size.
                        if (it != D().windows.end()) it->second->Lost();
                        break;
                    }
                    default: break;
                }
                break;
            default:
                // TranslateMouse turns down what isn't a left-button event, so other SDL events
                // are dropped here.
                if (Event m; TranslateMouse(e, m)) pending_.push_back(m);
                break;
        }
    }

    // UTF-8 text to Latin-1 characters; others have no code in the player.
    void TranslateText(const char* text) {
        // Read as unsigned, or bytes from 0x80 up could be negative and fail the range tests
        // below.
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        // SDL's text events carry no modifiers, so the present key state is used.
        const uint32_t mods = Modifiers(static_cast<Uint16>(SDL_GetModState()));
        while (*p) {
            // A two-byte sequence is put together: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Longer ones
            // are skipped with their continuation bytes. The closing zero is no continuation byte,
            // so a cut-off sequence can't lead past the end.
            uint32_t c = *p++;
            if (c >= 0xC0 && c < 0xE0 && (*p & 0xC0) == 0x80) {
                c = ((c & 0x1F) << 6) | (*p++ & 0x3F);
            } else if (c >= 0x80) {
                while ((*p & 0xC0) == 0x80) ++p;
                continue;
            }
            // Two bytes can also give more than Latin-1 holds: C5 91 is 0x151 and is dropped.
            if (c < 256) Push(EventType::Char, c, mods);
        }
    }

    std::deque<Event> pending_;
    // Starts at a value no tick count reaches, so the first poll always pumps.
    uint64_t lastPump_ = ~uint64_t{0};
};

}  // namespace

// Nothing here keeps the pointer, so the caller has to delete it.
WindowSystem* NewWindows() { return new SdlWindows; }

// The cast gives null for a null window and for another backend's. The handle stays the window's
// own and ends with it.
SDL_Window* NativeWindow(const Window* window) {
    const auto* sdlWindow = dynamic_cast<const SdlWindow*>(window);
    return sdlWindow ? sdlWindow->Handle() : nullptr;
}

}  // namespace movra::platform::sdl

// The sdl backend's windows: each keeps its client area as a canvas of the
// virtual screen and draws what changed into its SDL window surface.
#include "platform/sdl/sdl_windows.h"

#include <algorithm>

#include "platform/sdl/desktop.h"

namespace movra::platform::sdl {
namespace detail {

Desktop& D() {
    static Desktop desktop;
    return desktop;
}

SdlWindow::SdlWindow(SDL_Window* window, int32_t width, int32_t height)
    : window_(window), bordered_((SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) == 0) {
    D().windows[SDL_GetWindowID(window_)] = this;
    Resize(width, height);
}

SdlWindow::~SdlWindow() {
    D().windows.erase(SDL_GetWindowID(window_));
    SDL_DestroyWindow(window_);
}

void SdlWindow::SetCaption(const char* text) { SDL_SetWindowTitle(window_, text ? text : ""); }

void SdlWindow::Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) {
    if (fullScreen_) {
        windowed_ = {x, y, clientWidth, clientHeight};
        return;
    }
    SDL_SetWindowSize(window_, std::max(clientWidth, 1), std::max(clientHeight, 1));
    SDL_SetWindowPosition(window_, x, y);
    x_ = x;
    y_ = y;
    Resize(clientWidth, clientHeight);
    Render();
}

FrameBorders SdlWindow::Borders() const {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (fullScreen_ || SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return {};
    return {left, top, right, bottom};
}

void SdlWindow::Show() {
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    // Raising asks the window manager; without one, the focus must be set.
    SDL_SetWindowInputFocus(window_);
    visible_ = true;
    CanvasToScreen(D().screen, canvas_, {x_, y_});
    whole_ = true;
    Render();
}

bool SdlWindow::HasFocus() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }

// Full screen is a borderless window over the whole screen: it needs no
// mode change and works with and without a window manager.
bool SdlWindow::SetFullScreen(bool on) {
    if (on == fullScreen_) return true;
    fullScreen_ = on;
    if (on) {
        windowed_ = {x_, y_, canvas_.width, canvas_.height};
        x_ = y_ = 0;
        const ScreenInfo& screen = D().screen.Info();
        Resize(screen.width, screen.height);
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, 0, 0);
        SDL_SetWindowSize(window_, std::max(screen.width, 1), std::max(screen.height, 1));
        SDL_RaiseWindow(window_);
    } else {
        x_ = windowed_.x;
        y_ = windowed_.y;
        Resize(windowed_.width, windowed_.height);
        SDL_SetWindowBordered(window_, bordered_ ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowSize(window_, std::max(windowed_.width, 1), std::max(windowed_.height, 1));
        SDL_SetWindowPosition(window_, x_, y_);
    }
    whole_ = true;
    Render();
    return true;
}

void SdlWindow::Present(const Picture& picture, const Rect* rects, uint32_t count) {
    const Rect changed = DrawIntoCanvas(D().screen, picture, rects, count, canvas_, fullScreen_, &layout_);
    if (visible_) CanvasToScreen(D().screen, canvas_, {x_, y_}, &changed);
    Touch(changed);
}

uint32_t SdlWindow::Id() const { return SDL_GetWindowID(window_); }

bool SdlWindow::IsVisible() const { return visible_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0; }

void SdlWindow::FillBlack(const Rect& rect) {
    FillCanvas(D().screen, canvas_, rect, 0);
    if (visible_) CanvasToScreen(D().screen, canvas_, {x_, y_}, &rect);
    Touch(rect);
}

void SdlWindow::TakeScreen() {
    if (!visible_) return;
    ScreenToCanvas(D().screen, canvas_, {x_, y_});
    layout_ = {};
    whole_ = true;
}

void SdlWindow::Resize(int32_t width, int32_t height) {
    canvas_.Resize(width, height, D().screen.BytesPerPixel());
    layout_ = {};
    whole_ = true;
}

void SdlWindow::Render() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    if (surface != surface_ || surface->pixels != surfacePixels_ || surface->w != surfaceWidth_ ||
        surface->h != surfaceHeight_) {
        surface_ = surface;
        surfacePixels_ = surface->pixels;
        surfaceWidth_ = surface->w;
        surfaceHeight_ = surface->h;
        whole_ = true;
    }
    const bool sameSize = surface->w == canvas_.width && surface->h == canvas_.height;
    const Rect all = Rect::Sized(surface->w, surface->h);
    const Rect part = (whole_ || !sameSize ? all : changed_).Clip(all);
    if (part.Empty()) {
        whole_ = false;
        changed_ = {};
        return;
    }
    // A surface that can't be locked now keeps the area dirty for the next render.
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888 && surface->pitch % 4 == 0;
    uint32_t* out;
    size_t pitch;
    if (direct) {
        pitch = static_cast<size_t>(surface->pitch) / 4;
        out = static_cast<uint32_t*>(surface->pixels) + static_cast<size_t>(part.y) * pitch + static_cast<size_t>(part.x);
    } else {
        pitch = static_cast<size_t>(part.width);
        scratch_.resize(pitch * static_cast<size_t>(part.height));
        out = scratch_.data();
    }
    if (sameSize)
        CanvasRgbPart(D().screen, canvas_, part, out, pitch);
    else
        DrawScaled(surface->w, surface->h, out, pitch);
    if (!direct) {
        uint8_t* at = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(part.y) * surface->pitch +
                      static_cast<size_t>(part.x) * surface->format->BytesPerPixel;
        SDL_ConvertPixels(part.width, part.height, SDL_PIXELFORMAT_RGB888, scratch_.data(), static_cast<int>(pitch * 4),
                          surface->format->format, at, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    whole_ = false;
    changed_ = {};
    const SDL_Rect rect{part.x, part.y, part.width, part.height};
    SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
}

// The whole canvas stretched (nearest pixel) over a window whose size the
// desktop chose otherwise; black when the canvas is empty.
void SdlWindow::DrawScaled(int32_t width, int32_t height, uint32_t* out, size_t pitch) {
    if (canvas_.width <= 0 || canvas_.height <= 0) {
        for (int32_t y = 0; y < height; ++y) std::fill_n(out + static_cast<size_t>(y) * pitch, width, 0u);
        return;
    }
    row_.resize(static_cast<size_t>(canvas_.width));
    int32_t last = -1;
    for (int32_t y = 0; y < height; ++y) {
        const auto sy = static_cast<int32_t>(int64_t{y} * canvas_.height / height);
        if (sy != last) CanvasRgbPart(D().screen, canvas_, {0, sy, canvas_.width, 1}, row_.data(), row_.size());
        last = sy;
        uint32_t* line = out + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x) line[x] = row_[static_cast<size_t>(int64_t{x} * canvas_.width / width)];
    }
}

void RenderChanged() {
    for (auto& [id, window] : D().windows) window->RenderIfChanged();
}

void RenderAll() {
    for (auto& [id, window] : D().windows) window->TakeScreen();
}

}  // namespace detail

SDL_Window* NativeWindow(const Window* window) {
    const auto* sdlWindow = dynamic_cast<const detail::SdlWindow*>(window);
    return sdlWindow ? sdlWindow->Handle() : nullptr;
}

}  // namespace movra::platform::sdl

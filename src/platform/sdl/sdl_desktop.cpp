// The sdl backend's window system: windows on the virtual screen, its
// palette, the cursor and the event queue.
#include <algorithm>

#include "platform/common/app_icon.h"
#include "platform/sdl/desktop.h"
#include "platform/sdl/sdl_windows.h"

namespace movra::platform::sdl {
namespace {

using namespace detail;

// The size of the icon the desktop install ships for window lists and task bars.
constexpr int kIconSize = 48;

// Every window carries the program's icon (_NET_WM_ICON on X11).
void SetIcon(SDL_Window* window) {
    static const std::vector<uint8_t> pixels = DrawAppIcon(kIconSize);
    // SDL copies the pixels; its surface only borrows them.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels.data()), kIconSize, kIconSize, 32,
                                                           kIconSize * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

class SdlWindows final : public WindowSystem {
public:
    SdlWindows() {
        // Windows are drawn straight into shared memory with the desktop:
        // drawing through a texture costs a software OpenGL pass per frame
        // where there is no GPU.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        D().screen.Reset(DesktopScreen());
    }

    ScreenInfo Screen() override { return D().screen.Info(); }

    std::unique_ptr<Window> OpenWindow(const WindowOptions& options) override {
        const Uint32 flags = SDL_WINDOW_HIDDEN | (options.decorated ? 0u : static_cast<Uint32>(SDL_WINDOW_BORDERLESS));
        SDL_Window* window = SDL_CreateWindow(options.title ? options.title : "", SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, std::max(options.clientWidth, 1),
                                              std::max(options.clientHeight, 1), flags);
        if (!window) return nullptr;
        SetIcon(window);
        return std::make_unique<SdlWindow>(window, options.clientWidth, options.clientHeight);
    }

    bool PollEvent(Event& event) override { return events_.Poll(event); }
    bool WaitEvent(Event& event, uint32_t timeoutMs) override { return events_.Wait(event, timeoutMs); }

    std::unique_ptr<ScreenSurface> OpenScreenSurface() override { return NewScreenSurface(); }

    void SystemPalette(uint8_t rgb[768]) override {
        std::copy(D().screen.SystemPalette().begin(), D().screen.SystemPalette().end(), rgb);
    }

    uint32_t RealizePalette(const PaletteEntry* entries, uint32_t count, bool background) override {
        const uint32_t changed = D().screen.RealizePalette(entries, count, background);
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
        return {true, {x, y}, 32, 32};
    }

    int32_t ShowCursor(bool show) override {
        D().cursorCount += show ? 1 : -1;
        SDL_ShowCursor(D().cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
        return D().cursorCount;
    }

    uint32_t SetCursor(uint32_t shape) override {
        const uint32_t previous = D().cursorShape;
        D().cursorShape = shape;
        return previous;
    }

    uint32_t ScreenPixel(int32_t x, int32_t y) override {
        if (!D().screen.Contains(x, y)) return 0;
        return D().screen.ToRgb(D().screen.PixelAt(x, y));
    }

    void SetScreenPixel(int32_t x, int32_t y, uint32_t rgb) override {
        if (!D().screen.Contains(x, y)) return;
        D().screen.FromRgb(rgb, D().screen.PixelAt(x, y));
        RenderAll();
    }

private:
    EventQueue events_;
};

}  // namespace

WindowSystem* NewWindows() { return new SdlWindows; }

}  // namespace movra::platform::sdl

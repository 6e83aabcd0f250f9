// The sdl backend's virtual screen: its size and depth, and the screen
// surface that writes its memory straight.
#include <cstdlib>

#include "platform/sdl/desktop.h"

namespace movra::platform::sdl::detail {
namespace {

// What is written shows at Unlock, in every visible window over it.
class SdlSurface final : public ScreenSurface {
public:
    SurfaceFormat Format() const override { return D().screen.Format(); }
    SurfaceResult Lock(SurfaceLock& out) override {
        if (locked_) return SurfaceResult::Failed;
        locked_ = true;
        const uint32_t bits = D().screen.BytesPerPixel() * 8;
        out = {D().screen.Memory(), D().screen.Pitch(), bits};
        return SurfaceResult::Ok;
    }
    void Unlock() override {
        if (!locked_) return;
        locked_ = false;
        RenderAll();
    }
    bool Restore() override { return true; }

private:
    bool locked_ = false;
};

}  // namespace

std::unique_ptr<ScreenSurface> NewScreenSurface() { return std::make_unique<SdlSurface>(); }

// MOVRA_SDL_SCREEN_DEPTH=8 emulates a palette-managed screen (with the 20
// fixed colours), 15 a 16-bit 5-5-5 one and 16 a 5-6-5 one.
ScreenInfo DesktopScreen() {
    ScreenInfo info{640, 480, 32, {0, 0, 640, 480}};
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        info.width = mode.w;
        info.height = mode.h;
        info.bitsPerPixel = SDL_BITSPERPIXEL(mode.format);
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        info.workArea = {usable.x, usable.y, usable.w, usable.h};
    else
        info.workArea = {0, 0, info.width, info.height};
    if (const char* depth = std::getenv("MOVRA_SDL_SCREEN_DEPTH")) {
        const int bits = std::atoi(depth);
        if (bits == 8) {
            info.bitsPerPixel = 8;
            info.reservedColors = 20;
        } else if (bits == 15 || bits == 16) {
            info.bitsPerPixel = 16;
            info.rgb555 = bits == 15;
        }
    }
    return info;
}

}  // namespace movra::platform::sdl::detail

/*
 * Brings up SDL once for the process and bundles sound, timers, windows and message boxes into the
 * one Backend that later calls return. Message boxes fall back to stderr when SDL can't show them.
 */
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/common/message_text.h"
#include "platform/common/realtime_timer.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_windows.h"

namespace movra::platform::sdl {
namespace {

class SdlMessages final : public MessageBoxes {
public:
    void ShowMessage(const Window* owner, const char* title, const char* text, MessageIcon icon) override {
        const std::string body = MessageBoxText(text);
        const char* heading = title ? title : "";
        SDL_Window* sdlOwner = NativeWindow(owner);
        const Uint32 flags = icon == MessageIcon::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        // Non-zero means no box appeared, so the text goes to stderr instead of being lost.
        if (SDL_ShowSimpleMessageBox(flags, heading, body.c_str(), sdlOwner) != 0)
            std::fprintf(stderr, "%s%s: %s\n", icon == MessageIcon::Error ? "error: " : "", heading, body.c_str());
    }
};

}  // namespace

Backend* Start(bool needDisplay) {
    static Backend* backend = nullptr;
    // Once started, needDisplay no longer matters. A failed start stores nothing, so a later call
    // tries again.
    if (backend) return backend;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool standIn = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (needDisplay && standIn && !(asked && *asked)) {
        SDL_Quit();
        return nullptr;
    }
    // Audio() never gives null: a device that can't start fails each open.
    backend = new Backend{"sdl", Audio(), new RealtimeTimers, NewWindows(), new SdlMessages};
    return backend;
}

}  // namespace movra::platform::sdl

/*
 * Starts SDL and puts together the one backend object from the sound, timer, window and message
 * box parts. Start must succeed before the window system is used, and once it has, later calls
 * return the same object whatever they ask for. A failed start isn't remembered, so the next call
 * tries again.
 */
#include "platform/sdl/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/common/picture.h"
#include "platform/common/realtime_timer.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_windows.h"

namespace movra::platform::sdl {
namespace {

// CR LF to LF: the desktop shows CR as a glyph.
std::string PlainLines(const char* text) {
    std::string out;
    // "a", CR, LF, "b" loses its CR, while a CR without a following LF stays. Looking at p[1] is
    // within bounds, since p[0] isn't the terminator.
    for (const char* p = text ? text : ""; *p; ++p)
        if (!(p[0] == '\r' && p[1] == '\n')) out += *p;
    return out;
}

class SdlMessages final : public MessageBoxes {
public:
    void ShowMessage(const Window* owner, const char* title, const char* text, MessageIcon icon) override {
        const std::string body = PlainLines(text);
        const char* heading = title ? title : "";
        SDL_Window* sdlOwner = NativeWindow(owner);
        const Uint32 flags = icon == MessageIcon::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        // If SDL can't show a box, the text goes to stderr instead, and the call returns without
        // waiting for the user.
        if (SDL_ShowSimpleMessageBox(flags, heading, body.c_str(), sdlOwner) != 0)
            std::fprintf(stderr, "%s%s: %s\n", icon == MessageIcon::Error ? "error: " : "", heading, body.c_str());
    }
};

// A backend whose audio is missing still works: every open gives null.
class NoAudio final : public AudioOutput {
public:
    std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat&) override { return nullptr; }
    std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat&, uint32_t) override { return nullptr; }
};

}  // namespace

Backend* Start(bool needDisplay) {
    static Backend* backend = nullptr;
    if (backend) return backend;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool standIn = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (needDisplay && standIn && !(asked && *asked)) {
        // Undoes SDL_Init, so a later Start begins afresh.
        SDL_Quit();
        return nullptr;
    }
    AudioOutput* audio = Audio();
    if (!audio) audio = new NoAudio;
    // NewWindows asks SDL for the desktop's size and depth, so video must be running by now.
    backend = new Backend{"sdl", audio, new RealtimeTimers, NewWindows(), new SdlMessages};
    return backend;
}

}  // namespace movra::platform::sdl

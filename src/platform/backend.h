// The platform backend: one set of the subsystem interfaces, chosen once
// per process (environment MOVRA_PLATFORM=headless|sdl; by default sdl when
// a desktop display can be opened, else headless).
#pragma once

#include "platform/audio.h"
#include "platform/message_box.h"
#include "platform/timer.h"
#include "platform/window.h"

namespace movra::platform {

struct Backend {
    const char* name;
    AudioOutput* audio;
    PeriodicTimers* timers;
    WindowSystem* windows;
    MessageBoxes* messages;
};

// The backend in use, started at the first call; null when none can start
// (the one named in MOVRA_PLATFORM is missing or fails, or the name is unknown).
Backend* ActiveBackend();

// The window system of the backend in use; null when there is none.
inline WindowSystem* ActiveWindows() {
    Backend* backend = ActiveBackend();
    return backend ? backend->windows : nullptr;
}

// Starts the named backend ("headless" or "sdl") or gives null; the first one
// started stays for the life of the process.
Backend* StartBackend(const char* name);

}  // namespace movra::platform

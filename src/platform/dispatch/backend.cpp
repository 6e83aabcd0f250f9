#include "platform/backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/headless/headless.h"
#ifdef MOVRA_HAVE_SDL
#include "platform/sdl/sdl_backend.h"
#endif

namespace movra::platform {
namespace {

std::mutex g_mutex;
Backend* g_active = nullptr;
bool g_chosen = false;

Backend* StartNamed(const char* name) {
    if (std::strcmp(name, "headless") == 0) return headless::Start(false);
#ifdef MOVRA_HAVE_SDL
    if (std::strcmp(name, "sdl") == 0) return sdl::Start(false);
#endif
    return nullptr;
}

// The default: sdl only where a desktop is likely (its probes of absent
// desktops print noise), and only on a real display.
Backend* StartDefault() {
#ifdef MOVRA_HAVE_SDL
    const auto set = [](const char* var) {
        const char* v = std::getenv(var);
        return v && *v;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER")) {
        if (Backend* backend = sdl::Start(true)) return backend;
    }
#endif
    return headless::Start(false);
}

// A sound driver that needs a device before anyone chose a backend starts
// the default one.
[[maybe_unused]] const bool g_starterSet = (SetSoundBackendStarter(&ActiveBackend), true);

}  // namespace

Backend* StartBackend(const char* name) {
    if (!name) return nullptr;
    std::lock_guard lock(g_mutex);
    if (g_active) return std::strcmp(g_active->name, name) == 0 ? g_active : nullptr;
    g_active = StartNamed(name);
    if (g_active) g_chosen = true;
    SetSoundBackend(g_active);
    return g_active;
}

Backend* ActiveBackend() {
    std::lock_guard lock(g_mutex);
    if (g_chosen) return g_active;
    g_chosen = true;
    const char* wanted = std::getenv("MOVRA_PLATFORM");
    if (wanted && *wanted) {
        g_active = StartNamed(wanted);
    } else {
        g_active = StartDefault();
    }
    SetSoundBackend(g_active);
    return g_active;
}

}  // namespace movra::platform

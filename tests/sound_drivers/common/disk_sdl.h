// The sdl backend on SDL's dummy video and disk audio drivers: the mix is
// written to a file at the device's real pace (stereo float at 44100 Hz),
// and no display or sound card is touched. Null without an sdl backend.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/backend.h"

namespace sound_test {

inline std::string MixFile() {
    return (std::filesystem::temp_directory_path() / ("movra_mix_" + std::to_string(getpid()) + ".raw")).string();
}

inline movra::platform::Backend* DiskSdl() {
    static movra::platform::Backend* backend = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", MixFile().c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        return movra::platform::StartBackend("sdl");
    }();
    return backend;
}

}  // namespace sound_test

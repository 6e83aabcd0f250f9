// The sdl backend on SDL's dummy video and disk audio drivers: the mix is
// written to a file at the device's real pace (stereo 16-bit at 44100 Hz),
// and no display or sound card is touched. Null without an sdl backend.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "movra/movra.h"
#include "platform/backend.h"
#include "platform/clock.h"

namespace sound_test {

inline std::string MixFile() {
    return (std::filesystem::temp_directory_path() / ("movra_mix_" + std::to_string(getpid()) + ".raw")).string();
}

inline void RemoveMixFile() {
    std::error_code ignored;
    std::filesystem::remove(MixFile(), ignored);
}

inline movra::platform::Backend* DiskSdl() {
    static movra::platform::Backend* backend = [] {
        // The device writes until the process ends: the file goes at exit.
        std::atexit(RemoveMixFile);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", MixFile().c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        return movra::platform::StartBackend("sdl");
    }();
    return backend;
}

// Decodes every frame of m, waiting on the real clock (checking every poll,
// two seconds at the most) for each next one to be due; gives the time each
// frame was shown.
inline std::vector<uint32_t> PlayOnTheRealClock(Movra* m, std::chrono::milliseconds poll) {
    using Clock = std::chrono::steady_clock;
    const uint32_t frames = m->header.frameCount;
    std::vector<uint32_t> shown;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        shown.push_back(movra::platform::TimeGetTime());
        MovraFrameDecode(m);
        if (frame + 1 == frames) break;
        MovraAdvance(m);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (MovraFramePending(m) != 0 && Clock::now() < deadline) std::this_thread::sleep_for(poll);
    }
    return shown;
}

}  // namespace sound_test

// A sound driver that plays nothing and takes every track: for programs
// that take the decoded sound out of the rings themselves (or only measure
// the decoder's work).
#pragma once

#include "movra/movra.h"

namespace movra::sound {

// Installs it unless a driver is installed already; 1 when this call did.
inline uint32_t InstallTakingDriver() {
    static const SoundDriver driver{
        [] {},
        [](MovraTrack*, uint32_t) -> uint32_t { return 1; },
        [](MovraTrack*) {},
        [](MovraTrack*) -> uint32_t { return 0; },
        [](MovraTrack*) {},
        [](MovraTrack*) {},
        [](MovraTrack*) -> uint32_t { return 1; },
        [](MovraTrack*, uint32_t, uint32_t) -> uint32_t { return 0; },
    };
    return MovraInstallSoundDriver(&driver);
}

}  // namespace movra::sound

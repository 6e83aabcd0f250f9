// The buffer driver, installed by whichever test of this program runs
// first; the answer of that first install.
#pragma once

#include "sound/buffer_driver.h"

inline bool FirstBufferInstall() {
    static const bool first = movra::sound::InstallDirectSoundDriver(nullptr);
    return first;
}

// The wave-out driver, installed by whichever test of this program runs
// first; the answer of that first install.
#pragma once

#include "sound/waveout.h"

inline bool FirstWaveOutInstall() {
    static const bool first = movra::sound::InstallWaveOutDriver();
    return first;
}

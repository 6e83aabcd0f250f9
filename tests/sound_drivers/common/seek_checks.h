// MovraSeek on a real driver (headless backend): the device restarts with
// the track's sound from the frame's time, and the pictures follow it.
#pragma once

#include "common/play_checks.h"

namespace sound_test {

// Seeks forwards and backwards in a file with sound while it plays, and
// one while paused (the sound off, switched on after the frame is shown).
void ExpectSeeksPlayFromTheFramesSound(Driver driver);

}  // namespace sound_test

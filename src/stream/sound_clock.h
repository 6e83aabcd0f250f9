// The sound clock: pictures follow the master track's played bytes.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// 1 when the current frame's picture is late by the sound clock.
uint8_t VideoIsLate(Movra* movra);
// The sound side of MovraFramePending (masterTrack != -1): 1 while pending.
uint32_t SoundFramePending(Movra* movra);
// Before a frame's audio is written: audioPending and the due positions.
void SoundClockAdvance(Movra* movra);
// After it is written: never let the clock run ahead of delivered sound.
void SoundClockResync(Movra* movra);
// Restart the clock of a track at base (dueFraction = 0, dueBase = base).
void SoundClockRestart(MovraTrack* track, uint32_t base);
// Playback returned to frame 0: reset every played track if all open
// tracks of the library belong to this file.
void ResetTracksForSeek(Movra* movra);

}  // namespace movra::stream

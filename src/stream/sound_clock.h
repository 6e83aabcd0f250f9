// The sound clock: pictures follow the master track's played bytes.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// A frame counts as due within this many bytes (two 16-bit stereo samples)
// of its due position: that position is a truncated 1/1024 fraction and
// devices count whole samples, so an exact test would hold some frames one
// service pass longer.
constexpr uint32_t kDueSlackBytes = 8;

// A sound track's played bytes time the frames (masterTrack names a slot).
bool HasMasterTrack(const Movra* movra);
// That track; null without one.
MovraTrack* MasterTrack(const Movra* movra);
// The sound bytes that must have played before the next frame is shown.
uint32_t DuePosition(const MovraTrack* track);
// What the sound driver has played of track; 0 when it can't say.
uint32_t PlayedBytes(MovraTrack* track);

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

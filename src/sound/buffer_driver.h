// The timer-driven sound driver: one looping sound buffer per track, kept
// filled from the track's ring by a 75 ms periodic timer and by the
// decoder's service calls. The player installs it for "/Z".
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::sound {

// Fills the driver table with this driver's operations. object: null to
// use the backend's own sound devices, created on first need; otherwise a
// platform::AudioOutput that the caller owns and keeps for the life of the
// process. True when this driver is (or already was) the installed one;
// false when another driver is installed or no sound buffers can be had,
// and the wave-out driver then takes over as usual.
bool InstallDirectSoundDriver(void* object);

// The window the sound output belongs to (the player's, once it has one);
// only remembered and reported, as the platform mixes for every window.
void SetDirectSoundWindow(uintptr_t window);

// Moves the track's played-byte count on by bytes, as if they had played
// before (counts that run for days, tested in seconds).
void BufferDriverShiftPlayedCount(MovraTrack* t, uint64_t bytes);

// Bytes in a track's looping buffer: half a second rounded up to whole 4 KB.
uint32_t BufferDriverSize(uint32_t bytesPerSecond);
// Whether a play cursor lies in the silence tail [dataEnd, silenceEnd) of
// a looping buffer, the tail wrapping past the end when dataEnd > silenceEnd.
bool BufferDriverTailReached(uint32_t dataEnd, uint32_t silenceEnd, uint32_t cursor);
// A pan (0 full left, 32768 centre, 65536 full right) and a volume (32768
// full, 0 silent) in hundredths of a decibel, -10000 to 10000 and -10000 to 0.
int32_t BufferDriverPan(uint32_t pan);
int32_t BufferDriverVolume(uint32_t volume);
// Those as the platform's linear channel gains (65535 = unchanged): the
// volume attenuates both channels, a pan the one on the other side.
void BufferDriverGains(int32_t volume, int32_t pan, uint16_t& left, uint16_t& right);

}  // namespace movra::sound

// The timer-driven sound driver: one looping sound buffer per track, kept
// filled from the track's ring by a 75 ms periodic timer and by the
// decoder's service calls. The player installs it for "/Z".
#pragma once

#include <cstdint>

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

}  // namespace movra::sound

// The SDL backend: real windows, keys, message boxes and sound.
#pragma once

#include "platform/backend.h"

namespace movra::platform::sdl {

// Starts SDL's video and events; null when SDL can't start. With
// needDisplay, SDL's stand-ins for a display (its offscreen and dummy video
// drivers) count as no display, unless SDL_VIDEODRIVER asked for them. The
// audio device is opened at the first sound device or buffer.
Backend* Start(bool needDisplay);

}  // namespace movra::platform::sdl

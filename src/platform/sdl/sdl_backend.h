// The SDL backend: real windows, keys, message boxes and sound.
#pragma once

#include "platform/backend.h"

namespace movra::platform::sdl {

// Starts SDL's video and events; null when no display can be opened. The
// audio device is opened at the first sound device or buffer.
Backend* Start();

}  // namespace movra::platform::sdl

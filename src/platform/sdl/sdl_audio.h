// The sdl backend's sound: one SDL audio device that mixes every open
// wave-out device and sound buffer, converted to its own format.
#pragma once

#include "platform/audio.h"

namespace movra::platform::sdl {

// Null when SDL's audio can't be started; devices then fail to open.
AudioOutput* Audio();

}  // namespace movra::platform::sdl

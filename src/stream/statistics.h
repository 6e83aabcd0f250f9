// Playback statistics kept while a file plays.
#pragma once

#include "movra/movra.h"

namespace movra::stream {

// Closes the running frame, blit and decode timers.
void StopFrameTimers(Movra* movra);

}  // namespace movra::stream

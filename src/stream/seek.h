// Random access, as the rest of the stream layer meets it.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// MovraSetSound's way back after a seek made with the sound off: every
// played track restarts with the sound of the current frame's time, as
// MovraSeek does with the sound on. 1 done, 0 a resume or read failed (the
// sound stays off), -1 not after such a seek (or on < 0: silence as usual).
int32_t ResumeSoundAfterSeek(Movra* movra, int32_t on);

}  // namespace movra::stream

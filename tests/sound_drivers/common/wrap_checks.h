// The played-byte count past 2^32, as a file looped for days reaches it,
// checked in seconds: the counts start just short of the wrap.
#pragma once

#include "common/play_checks.h"

namespace sound_test {

// A ring-frame file looped on through the wrap of its played count: no
// frame skipped or shown without its time, the driver's count wrapping
// with the device's, never held at its peak.
void ExpectPacedAcrossTheWrap(Driver driver);

}  // namespace sound_test

// A sound driver for the fuzz harnesses and the soak test: it plays every
// open track at its byte rate on the virtual clock, taking bytes out of the
// ring as a device would, and can refuse tracks or stall.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movra/movra.h"

namespace movra::fuzz {

struct DriverControl {
    bool refuse = false;        // SoundOpenTrack answers false
    bool resumeFails = false;   // SoundResumeTrack answers false
    bool stalled = false;       // takes nothing, so the tracks run dry
};

// Installs the driver into the process-wide table (once); false when
// another driver was installed first.
bool InstallFuzzDriver();
// Back to the defaults, forgetting no open track.
void ResetFuzzDriver();
DriverControl& FuzzDriverControl();
size_t FuzzDriverOpenTracks();

// Aborts when a track's ring pointers or counts are out of place: both
// positions inside the ring, available at most the ring's size, and the
// read position plus available landing on the write position.
void CheckTrack(const MovraTrack* track);

}  // namespace movra::fuzz

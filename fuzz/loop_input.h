// One fuzz input played by the player itself: a control byte and a Movra
// file, looped two to five times (alone or as a list of two) through the
// player's own play loop on the headless backend's virtual clock, with or
// without sound, skipping late frames or not, fast or at 100 or 25 frames
// a second. (The sound driver stays the default one: the first installed
// stays for the process, so a choice here would make runs depend on order.) Every file looped N times must end: the input fails when the run
// shows more frames than N passes through the file hold, or outlasts the
// time they may take on the clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movra::fuzz {

constexpr size_t kLoopControlBytes = 1;

// Aborts (so that the fuzzer or the test reports it) when the run overruns.
void RunLoopInput(const uint8_t* data, size_t size);

}  // namespace movra::fuzz

// What the play loop asks about time: when the next frame is due, how much
// sound is queued, and which clock sets the pace.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// The track whose played sound sets the pace: the master track while its
// sound is on; null when the timer clock (period, nextDue) does.
MovraTrack* PaceTrack(const Movra* movra);

// Milliseconds, rounded up, until the next frame is due; 0 when it is due
// or the clock can't say. By the master track's played bytes when there is
// one, else by the timer clock.
uint32_t TimeUntilDue(const Movra* movra);
// The timer clock's part of that alone; 0 also with a period of 0.
uint32_t TimerTimeUntilDue(const Movra* movra);

// Sound of the master track still to play before it reaches position (a
// count of its bytes since the track opened or was reset), in bytes and in
// milliseconds rounded up; 0 without a master track.
uint32_t BytesToPlay(const Movra* movra, uint32_t position);
uint32_t MsToPlay(const Movra* movra, uint32_t position);
// Sound written to the master track and not yet played.
uint32_t QueuedSoundBytes(const Movra* movra);
// Where the queued sound ends once the silence at its end is left out:
// the padding a file carries behind its last sound.
uint32_t AudibleSoundEnd(const Movra* movra);
// How long the master track's whole ring lasts when played (0 without one).
uint32_t SoundRingMs(const Movra* movra);

// Paces frames at the file's period on the system clock when neither of
// the stream's clocks can: its sound is off for good (a device that won't
// come back), so every frame would be due at once.
class FrameTimer {
public:
    // From now on, one frame per period (1/100 ms) of movra.
    void Start(const Movra* movra);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }
    // Milliseconds, rounded up, until the next frame is due; 0 when due.
    uint32_t TimeUntilDue() const;
    // A frame was shown: schedule the next, giving up time lost beyond a period.
    void FrameShown();

private:
    bool running_ = false;
    uint32_t period_ = 0;  // 1/100 ms
    uint32_t due_ = 0;     // 1/100 ms of the system clock
};

}  // namespace movra::stream

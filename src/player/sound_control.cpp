/*
 * Turns the mute state and volume step into a driver volume and sets it on each non-null track.
 */
#include "player/sound_control.h"

#include <cstdint>

namespace movra::player {

void SoundControl::Apply(Movra* movra, bool bufferDriver) const {
    const SoundDriver* driver = MovraSoundDriverTable();
    if (!movra || !driver || !driver->SoundSetVolumePan) return;
    // The wave-out driver's full volume is 65535, the buffer driver's 32768.
    const uint32_t full = bufferDriver ? 32768u : 65535u;
    // Multiplying before dividing keeps the precision: step 7 of 65535 gives 458745 / 10 = 45874.
    const uint32_t volume = muted_ ? 0u : full * static_cast<uint32_t>(level_) / kSteps;
    for (MovraTrack* track : movra->tracks)
        if (track) driver->SoundSetVolumePan(track, volume, 32768);
}

}  // namespace movra::player

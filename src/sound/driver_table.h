// The process-wide sound driver table and the decoding library's count of
// open tracks that SoundPoll looks at.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::sound {

// The installed driver; every slot is empty (null) until the first install.
const SoundDriver& Driver();
bool DriverInstalled();

// The library-wide count of open tracks over all files.
uint32_t OpenTrackCount();
void AddOpenTrack();
void RemoveOpenTrack();

}  // namespace movra::sound

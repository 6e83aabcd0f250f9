// The desktop's sound server as an output of the mixer, through libpulse
// (which PipeWire serves too), loaded at run time so that the player runs
// where there is no library or no server. It reports the server's latency,
// which SDL cannot tell.
#pragma once

#include <memory>

#include "platform/common/mixer.h"

namespace movra::platform {

// Null when libpulse can't be loaded.
std::unique_ptr<OutputDevice> NewPulseOutput();

}  // namespace movra::platform

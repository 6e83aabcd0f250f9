// Library-wide settings read by MovraOpen.
#pragma once

#include <cstdint>

namespace movra::stream {

uint32_t SimulatedReadRate();
int32_t FrameRateOverride();

}  // namespace movra::stream

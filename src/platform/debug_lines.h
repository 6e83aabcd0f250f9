// The decoder's diagnostic lines, switched on by the "Debug" profile key.
// Kept below the stream and decode layers, which both write them.
#pragma once

#include <cstdint>

namespace movra::platform {

// The "Debug" profile switch, read once per process at the first use.
bool DebugEnabled();
// Writes one diagnostic line (text followed by CR LF) when debugging is on.
void DebugLine(const char* text);
void DebugLine(const char* text, int64_t number);

}  // namespace movra::platform

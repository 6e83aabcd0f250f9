// Debugger output: diagnostic lines go to stderr.
#pragma once

namespace movra::platform {

// Writes text as it stands, except that a CR LF line end becomes LF.
void DebugOutput(const char* text);

}  // namespace movra::platform

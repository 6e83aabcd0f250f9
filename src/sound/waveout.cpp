#include "sound/waveout.h"

namespace movra::sound {

// No output device on this platform yet.
bool InstallWaveOutDriver() { return false; }

}  // namespace movra::sound

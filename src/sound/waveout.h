// The wave-out sound driver, the default one.
#pragma once

namespace movra::sound {

// Fills the driver table with the wave-out operations when it is empty;
// true when it did. This build has no wave-out device yet: it installs
// nothing and returns false, so tracks fail to open and files play on the
// timer clock.
bool InstallWaveOutDriver();

}  // namespace movra::sound

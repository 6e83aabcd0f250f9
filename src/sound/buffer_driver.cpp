#include "sound/buffer_driver.h"

namespace movra::sound {

bool InstallDirectSoundDriver(void*) { return false; }

void SetDirectSoundWindow(uintptr_t) {}

}  // namespace movra::sound

// The user's profile: integer keys of an ini file in
// $XDG_CONFIG_HOME/movra/movra.ini (default ~/.config/movra/movra.ini).
#pragma once

#include <string>

namespace movra::platform {

std::string ProfilePath();
// The integer value of key in [section], or def when the file, the section
// or the key is missing or the value is not a number. Names compare
// without regard to case.
int GetProfileInt(const char* section, const char* key, int def);

}  // namespace movra::platform

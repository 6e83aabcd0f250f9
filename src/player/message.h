// The message boxes through which the player shows its usage text, errors
// and the playback summary.
#pragma once

#include <string>

namespace movra::player {

constexpr const char* kDefaultTitle = "MovraPlay";
// The maker's line in the usage title and the front-end report.
constexpr const char* kMakerLine = "movra for Linux";
constexpr const char* kVersionText = "3.1p";

// Shows text + text2 + text3 (one leading space of text dropped, at most 2047
// bytes) in a modal box owned by the player window when it exists; title
// null gives the default title. icon 1 shows the error icon. Without any
// platform the text goes to standard error.
void ShowMessage(const char* title, const char* text, const char* text2, const char* text3, int icon);

}  // namespace movra::player

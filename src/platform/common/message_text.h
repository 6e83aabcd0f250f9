// A message's text as a desktop message box can show it.
#pragma once

#include <string>

namespace movra::platform {

// CR LF becomes LF (desktops draw CR as a glyph), and each tab becomes the
// spaces up to the next stop of eight columns (desktops draw it as a glyph
// too). UTF-8 sequences count as one column.
std::string MessageBoxText(const char* text);

}  // namespace movra::platform

// Modal message boxes (usage text, errors, the playback summary).
#pragma once

namespace movra::platform {

class Window;

enum class MessageIcon { None, Error };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Returns when the user has closed the box. Line ends may be CR LF.
    // owner may be null.
    virtual void ShowMessage(const Window* owner, const char* title, const char* text, MessageIcon icon) = 0;
};

}  // namespace movra::platform

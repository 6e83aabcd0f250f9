/*
 * Joins up to three text parts and shows them in a box, or on standard error when no message
 * service is available.
 */
#include "player/message.h"

#include <cstdio>

#include "platform/backend.h"
#include "player/player_window.h"

namespace movra::player {

void ShowMessage(const char* title, const char* text, const char* text2, const char* text3, int icon) {
    std::string composed;
    // Just one space is dropped: "  Error opening file: " still starts with one. A null part is
    // skipped.
    if (text) composed = text[0] == ' ' ? text + 1 : text;
    if (text2) composed += text2;
    if (text3) composed += text3;
    if (composed.size() > 2047) composed.resize(2047);
    if (!title) title = kDefaultTitle;
    platform::Backend* backend = platform::ActiveBackend();
    if (!backend || !backend->messages) {
        std::fprintf(stderr, "%s: %s\n", title, composed.c_str());
        return;
    }
    backend->messages->ShowMessage(PlayerWindowHandle(), title, composed.c_str(),
                                   icon == 1 ? platform::MessageIcon::Error : platform::MessageIcon::None);
}

}  // namespace movra::player

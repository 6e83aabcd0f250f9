// The left mouse button and its drags as the window system's mouse events.
#include "platform/sdl/sdl_mouse.h"

namespace movra::platform::sdl {

bool TranslateMouse(const SDL_Event& e, Event& out) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) return false;
        out = {e.type == SDL_MOUSEBUTTONDOWN ? EventType::MouseDown : EventType::MouseUp, 0, 0, e.button.x, e.button.y};
        return true;
    case SDL_MOUSEMOTION:
        if ((e.motion.state & SDL_BUTTON_LMASK) == 0) return false;
        out = {EventType::MouseMove, 0, 0, e.motion.x, e.motion.y};
        return true;
    default:
        return false;
    }
}

}  // namespace movra::platform::sdl

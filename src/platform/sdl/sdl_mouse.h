#pragma once

#include <SDL.h>

#include "platform/window.h"

namespace movra::platform::sdl {

// The event an SDL mouse event gives; false for none (other buttons, moves
// without the left button).
bool TranslateMouse(const SDL_Event& e, Event& out);

}  // namespace movra::platform::sdl

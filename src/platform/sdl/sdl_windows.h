// The sdl backend's windows, events and virtual screen.
#pragma once

#include <SDL.h>

#include "platform/window.h"

namespace movra::platform::sdl {

// Made once SDL's video runs. The screen has the desktop's size and depth,
// or the depth MOVRA_SDL_SCREEN_DEPTH names (8, 15 or 16) emulated inside
// real windows.
WindowSystem* NewWindows();

// The SDL window behind one of ours, for message-box owners; null for others.
SDL_Window* NativeWindow(const Window* window);

}  // namespace movra::platform::sdl

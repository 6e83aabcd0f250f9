// The player window: one window whose client area is the picture, with the
// graphics buffer the decoder writes into, and the handling of its events.
#pragma once

#include <cstdint>
#include <string>

#include "display/display.h"
#include "platform/window.h"

namespace movra::player {

// Makes sure the window exists and holds a buffer for a width x height
// picture, and places it (x, y: outer top-left corner, -1 centres). False
// when the window or the buffer can't be had.
bool OpenPlayerWindow(int32_t width, int32_t height, int32_t x, int32_t y, uint32_t windowFlags);
void PlacePlayerWindow(int32_t x, int32_t y, int32_t displayWidth, int32_t displayHeight);
// Destroys the window and the buffer, keeping the buffer's description and
// the screen colours for the summary.
void ClosePlayerWindow();

// Handles every waiting event of the window; KeyWaiting-style callers use it.
void PumpMessages();
// Waits up to timeoutMs for an event (handling it and every other waiting
// one); false when the time passed without one.
bool WaitMessages(uint32_t timeoutMs);

// A press or drag of the left mouse button, in picture pixels (outside the
// picture's range where it lies beside it).
struct PointerPress {
    int32_t x = 0, y = 0;
    bool drag = false;  // a move with the button held after a press
};
// The newest press or drag since the last call (moves coalesce); false for none.
bool TakePointerPress(PointerPress& press);

// Where the picture shows, in client coordinates: the whole client area, or
// in full screen its largest centred part of the picture's shape.
platform::Rect PictureArea();

// Fills the picture with a colour index and presents it whole.
void ClearPicture(uint32_t colour);
// Presents the whole picture again.
void PaintPlayerWindow();

GraphicsBuffer* PlayerBuffer();
platform::Window* PlayerWindowHandle();
void SetPlayerCaption(const char* text);
// The focus for the play loop: counted as held until the first focus-lost
// event, since a window manager may refuse the focus asked for at Show.
bool PlayerHasFocus();
bool ToggleFullScreen();

// Kept from the last buffer closed.
const std::string& BlitterText();
uint32_t ScreenColors();

// Forgets everything of an earlier run (tests run several in one process).
void ResetPlayerWindow();

}  // namespace movra::player

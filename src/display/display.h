// The display layer: the graphics buffer the decoder writes into, the blit
// types that show it (windowed copies, writing straight to the screen,
// full screen), palettes, display modes and the software-cursor test.
//
//     GraphicsBuffer* b = GfxOpen(window, GFX_AUTOMATIC, 320, 240, 0, 0);
//     MovraSetOutputBuffer(movra, 0, 0, b->pitch, b->height, b->pixels,
//                          b->bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);
//     if (movra->paletteChanged) GfxSetPalette(b, movra->palette, 0);
//     MovraFrameDecode(movra);
//     GfxBeginBatch(b);
//     while (MovraNextChangedRect(movra, b->rectMode))
//         if (GfxBlit(b, nullptr, 0, 0, movra->rectX, movra->rectY, movra->rectWidth,
//                     movra->rectHeight) == GFX_BLIT_ALL) break;
//     GfxFlushBatch(b);
//     GfxClose(b);
//
// Everything runs on the thread that owns the window. The player hands
// every event of its window to DispDibTakeoverProc (full screen follows the
// window's focus and paints) and calls GfxRealizePalette when the screen's
// palette may have changed.
#pragma once

#include <cstdint>

#include "movra/movraplw.h"
#include "platform/window.h"

namespace movra::display {

using ::GraphicsBuffer;

// ---- Blit types and request flags -------------------------------------------

constexpr uint32_t GFX_AUTOMATIC = 0;            // request only: the best windowed type
constexpr uint32_t GFX_FULL_320X240 = 1;         // full screen, 320 x 240 mode
constexpr uint32_t GFX_FULL_320X200 = 2;         // full screen, 320 x 200 mode
constexpr uint32_t GFX_FULL_320X200_DIRECT = 3;  // full screen, the picture is the screen memory
constexpr uint32_t GFX_STANDARD_DIB = 4;         // windowed, scaled copies from the picture
constexpr uint32_t GFX_DIBSECTION = 5;           // windowed, bitmap copies; straight to the screen when it can
constexpr uint32_t GFX_TYPE_MASK = 0x7F;
constexpr uint32_t GFX_NO_DIRECTDRAW = 0x80;     // never write straight to the screen
constexpr uint32_t GFX_SMOOTH = 0x100;           // smoothed doubling (accelerated 2x only)
constexpr uint32_t GFX_INTERLACE = 0x200;        // interlaced doubling (accelerated 2x only)

// GfxBlit's result when the whole picture was presented.
constexpr uint32_t GFX_BLIT_ALL = 256;

// Sent to the player window when the full-screen picture is activated or
// deactivated (wParam not 0 / 0).
constexpr uint32_t PLAYER_MSG_DISPDIB_ACTIVE = 23160;

// Longest GfxDescribe text, terminating zero included.
constexpr uint32_t GFX_DESCRIBE_SIZE = 96;

// A caller's drawing context for GfxBlit (the paint handler's); null means
// the layer takes the window's own. Presenting always reaches the window
// the buffer belongs to.
using DeviceContext = void*;

// Standard arrow cursor shape for TestSoftwareCursor.
constexpr uint32_t kArrowCursor = 0;

// ---- Graphics buffer ----------------------------------------------------------

// request: a blit type plus request flags. A display size of 0 takes the
// picture size. Null when the type is refused or memory is short.
GraphicsBuffer* GfxOpen(platform::Window* window, uint32_t request, uint32_t width, uint32_t height,
                        uint32_t displayWidth, uint32_t displayHeight);
void GfxClose(GraphicsBuffer* buffer);
// Sets the first width bytes of every row to the colour index.
void GfxFill(GraphicsBuffer* buffer, uint32_t colour);
// Writes the display name of the type in use (GFX_DESCRIBE_SIZE bytes at
// most) and gives text.
char* GfxDescribe(const GraphicsBuffer* buffer, char* text);

// The optional services, looked up once each (until GfxFreeLibraries).
bool GfxLoadDibSection();
bool GfxLoadWinG();
bool GfxLoadDirectDraw();
bool GfxDispDibAvailable();
void GfxFreeLibraries();

// Blitter format bits (0, MOVRA_BLIT_555, MOVRA_BLIT_565) of a screen
// surface, or 0xFFFFFFFF for a layout the blitter can't write.
uint32_t GetSurfaceFormat(const platform::ScreenSurface* surface);

// ---- Presenting frames and palettes ----------------------------------------------

// Presents the picture's rectangle (srcX, srcY, width, height) with the
// picture's top-left corner at (destX, destY) of the client area. 0, or
// GFX_BLIT_ALL when the whole picture was presented.
uint32_t GfxBlit(GraphicsBuffer* buffer, DeviceContext dc, int32_t destX, int32_t destY, int32_t srcX,
                 int32_t srcY, int32_t width, int32_t height);
void GfxBeginBatch(GraphicsBuffer* buffer);
void GfxFlushBatch(GraphicsBuffer* buffer);
// 256 colours laid out as the palette flags say (MOVRA_PAL_*; 0: red,
// green, blue bytes).
void GfxSetPalette(GraphicsBuffer* buffer, const void* colours, uint32_t format);
// Gives the number of palette entries realized.
uint32_t GfxRealizePalette(GraphicsBuffer* buffer);
bool GfxHasFocus(GraphicsBuffer* buffer);
void GfxCreatePalette(GraphicsBuffer* buffer);
void GfxSetDibHeader(GraphicsBuffer* buffer);

// ---- Full screen, display modes, cursor ---------------------------------------------

void DispDibSendFrame(GraphicsBuffer* buffer);
void DispDibSendPalette(GraphicsBuffer* buffer);
// The full-screen picture's share of the player window's events: the player
// hands every event of its window here (nothing happens without an open
// full-screen buffer). Focus events activate and deactivate the picture;
// paint events show it again. True when the event was the display's alone.
bool DispDibTakeoverProc(const platform::Event& event);
// Restoring the player window brings the full-screen picture back; true
// when the event was taken.
bool OwnerTakeoverProc(const platform::Event& event);

// 0 restores the screen's own mode; 1-4: 640x400, 640x480, 800x600, 1024x768.
bool SetDisplayMode(uint32_t code);

// Whether the mouse cursor is drawn into the screen memory (so that writing
// under it must hide it first).
bool TestSoftwareCursor(platform::ScreenSurface* primary, uint32_t cursor);
// With a window, x and y are client coordinates, else screen coordinates.
// Hides the cursor when it touches the rectangle; gives the number of hides.
uint32_t HideCursorIfOver(platform::Window* window, int32_t x, int32_t y, int32_t width, int32_t height);
void ShowCursorTimes(uint32_t n);

}  // namespace movra::display

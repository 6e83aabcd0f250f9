#include "display/display.h"

namespace movra::display {

GraphicsBuffer* GfxOpen(platform::Window*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
void GfxClose(GraphicsBuffer*) {}
void GfxFill(GraphicsBuffer*, uint32_t) {}
char* GfxDescribe(const GraphicsBuffer*, char* text) {
    if (text) text[0] = 0;
    return text;
}
bool GfxLoadDibSection() { return true; }
bool GfxLoadWinG() { return false; }
bool GfxLoadDirectDraw() { return false; }
bool GfxDispDibAvailable() { return false; }
void GfxFreeLibraries() {}
uint32_t GetSurfaceFormat(const platform::ScreenSurface*) { return 0xFFFFFFFFu; }
uint32_t GfxBlit(GraphicsBuffer*, DeviceContext, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
void GfxBeginBatch(GraphicsBuffer*) {}
void GfxFlushBatch(GraphicsBuffer*) {}
void GfxSetPalette(GraphicsBuffer*, const void*, uint32_t) {}
uint32_t GfxRealizePalette(GraphicsBuffer*) { return 0; }
bool GfxHasFocus(GraphicsBuffer*) { return false; }
void GfxCreatePalette(GraphicsBuffer*) {}
void GfxSetDibHeader(GraphicsBuffer*) {}
void DispDibSendFrame(GraphicsBuffer*) {}
void DispDibSendPalette(GraphicsBuffer*) {}
bool DispDibTakeoverProc(const platform::Event&) { return false; }
bool OwnerTakeoverProc(const platform::Event&) { return false; }
bool SetDisplayMode(uint32_t) { return false; }
bool TestSoftwareCursor(platform::ScreenSurface*, uint32_t) { return false; }
uint32_t HideCursorIfOver(platform::Window*, int32_t, int32_t, int32_t, int32_t) { return 0; }
void ShowCursorTimes(uint32_t) {}

}  // namespace movra::display

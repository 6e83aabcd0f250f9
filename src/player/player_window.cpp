/*
 * Keeps one window and the graphics buffer shown in it in a single static state that the functions
 * here share. Opening creates the window, or reuses it with a kept or a reopened buffer; on
 * closing, the buffer goes before the window. PumpMessages and WaitMessages feed platform events
 * to HandleEvent, which notes a lost focus, repaints, stores a mouse press for TakePointerPress to
 * collect and pushes key codes into Keys(). Two kinds of full screen are kept apart: the buffer's
 * own, and the window's, which ToggleFullScreen switches.
 */
#include "player/player_window.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/backend.h"
#include "player/key_queue.h"
#include "player/key_table.h"
#include "player/message.h"
#include "player/options.h"

namespace movra::player {
namespace {

using namespace movra::display;

// Stretch sizes beyond this (larger than any screen the player meets) are
// refused rather than allocated.
constexpr int32_t kMaxStretch = 8192;

struct WindowState {
    std::unique_ptr<platform::Window> window;
    // Got from GfxOpen and given back through GfxClose, not deleted; null while no picture is
    // open, even if the window exists.
    GraphicsBuffer* buffer = nullptr;
    int32_t frameLeft = 0, frameTop = 0, extraWidth = 0, extraHeight = 0;
    uint32_t flags = 0;
    // Sticky: set by the first FocusLost event and cleared when a new window is made, not when the
    // focus returns.
    bool focusLostSeen = false;
    // The window enlarged by ToggleFullScreen, as opposed to buffer->fullScreen.
    bool fullScreen = false;
    std::string blitterText;
    uint32_t screenColors = 0;
    bool pressed = false;  // the left button is held since a press in the window
    bool pointerWaiting = false;
    PointerPress pointer;
};

WindowState& W() {
    static WindowState state;
    return state;
}

uint32_t GfxRequest(uint32_t flags) {
    uint32_t request = GFX_AUTOMATIC;
    // The video type is one number within the masked bits, so whole values are compared, not
    // single flags. Anything but 22 to 25 stays automatic.
    switch (flags & PLAYER_VIDEO_TYPE) {
    case 25: request = GFX_DIBSECTION; break;
    case 24: request = GFX_STANDARD_DIB; break;
    case 23: request = (flags & PLAYER_DOUBLE_BUFFER) ? GFX_FULL_320X200 : GFX_FULL_320X200_DIRECT; break;
    case 22: request = GFX_FULL_320X240; break;
    default: break;
    }
    // These modifiers combine with whichever type was chosen above.
    if (flags & PLAYER_NO_DIRECTDRAW) request |= GFX_NO_DIRECTDRAW;
    if (flags & PLAYER_SMOOTH) request |= GFX_SMOOTH;
    if (flags & PLAYER_INTERLACE) request |= GFX_INTERLACE;
    return request;
}

// The thin border counts only when both the caption and the modal frame are switched off; with a
// caption it is ignored.
platform::FrameKind FrameFor(uint32_t flags) {
    const bool noCaption = flags & PLAYER_NO_CAPTION, noModal = flags & PLAYER_NO_MODAL_FRAME;
    const bool thin = flags & PLAYER_THIN_BORDER;
    if (!noCaption) return noModal ? platform::FrameKind::Captioned : platform::FrameKind::Dialog;
    if (thin && noModal) return platform::FrameKind::Thin;
    return noModal ? platform::FrameKind::Bare : platform::FrameKind::DialogNoCaption;
}

bool OpenBuffer(int32_t width, int32_t height, uint32_t request) {
    const PlayerOptions& o = Options();
    // Negative or absurd stretch sizes fail like a buffer that can't be had.
    if (o.stretchWidth < 0 || o.stretchHeight < 0 || o.stretchWidth > kMaxStretch ||
        o.stretchHeight > kMaxStretch || width <= 0 || height <= 0)
        return false;
    // The window must exist by now. The checks above keep a negative size from becoming a huge
    // unsigned one; a stretch size of 0 passes through as it is.
    W().buffer = GfxOpen(W().window.get(), request, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                         static_cast<uint32_t>(o.stretchWidth), static_cast<uint32_t>(o.stretchHeight));
    return W().buffer != nullptr;
}

// Client coordinates to picture pixels.
PointerPress ToPicture(const platform::Event& e) {
    PointerPress p;
    const GraphicsBuffer* b = W().buffer;
    const platform::Rect area = PictureArea();
    if (!b || area.width <= 0 || area.height <= 0) return p;
    // Rounded down, not towards zero, so that a point just beside the picture stays outside it:
    // with 320 pixels shown 640 wide, x = 101 gives 50 and x = -1 gives -1, where truncation would
    // give 0.
    p.x = static_cast<int32_t>(std::floor(double(e.x - area.x) * b->width / area.width));
    p.y = static_cast<int32_t>(std::floor(double(e.y - area.y) * b->height / area.height));
    return p;
}

// A move counts only after a press. Each accepted event overwrites the last, so a press followed
// by moves before the next TakePointerPress is reported as one drag at the newest place. A release
// ends the drag but leaves a waiting press to be collected.
void TakeMouse(const platform::Event& e) {
    WindowState& w = W();
    if (e.type == platform::EventType::MouseUp) {
        w.pressed = false;
        return;
    }
    if (e.type == platform::EventType::MouseMove && !w.pressed) return;
    w.pointer = ToPicture(e);
    w.pointer.drag = e.type == platform::EventType::MouseMove;
    w.pressed = true;
    w.pointerWaiting = true;
}

void HandleEvent(const platform::Event& e) {
    WindowState& w = W();
    // While the buffer is full screen the takeover handlers see each event first; once one of them
    // accepts it, nothing below runs, so it neither repaints nor reaches the key queue.
    if (w.buffer && w.buffer->fullScreen && (DispDibTakeoverProc(e) || OwnerTakeoverProc(e))) return;
    switch (e.type) {
    case platform::EventType::FocusLost:
        w.focusLostSeen = true;
        return;
    case platform::EventType::Paint:
        PaintPlayerWindow();
        return;
    case platform::EventType::MouseDown:
    case platform::EventType::MouseMove:
    case platform::EventType::MouseUp:
        if (w.window) TakeMouse(e);
        return;
    default:
        break;
    }
    // Code 0 means the event is no key for the player and is dropped.
    if (const uint8_t code = KeyCodeForEvent(e)) Keys().Push(code);
}

}  // namespace

// An existing window is kept with the frame it was created with; new frame flags take effect only
// when a window is created.
bool OpenPlayerWindow(int32_t width, int32_t height, int32_t x, int32_t y, uint32_t windowFlags) {
    WindowState& w = W();
    w.flags = windowFlags;
    const uint32_t request = GfxRequest(windowFlags);
    if (w.window) {
        GraphicsBuffer* b = w.buffer;
        // A full-screen buffer at least as large both ways is kept: a 320x200 picture can follow
        // in a 320x240 buffer, but not the reverse. It is cleared unless the flags ask to keep the
        // picture.
        if (b && b->fullScreen && b->width >= static_cast<uint32_t>(width) &&
            b->height >= static_cast<uint32_t>(height)) {
            if (!(windowFlags & PLAYER_KEEP_BUFFER)) ClearPicture(0);
            PlacePlayerWindow(x, y, static_cast<int32_t>(b->displayWidth), static_cast<int32_t>(b->displayHeight));
            return true;
        }
        GfxClose(w.buffer);
        // Nulled at once, because OpenBuffer can refuse the sizes before it assigns the pointer,
        // which would leave it pointing at the closed buffer. On failure the window stays, without
        // a buffer.
        w.buffer = nullptr;
        if (!OpenBuffer(width, height, request)) return false;
        PlacePlayerWindow(x, y, static_cast<int32_t>(w.buffer->displayWidth),
                          static_cast<int32_t>(w.buffer->displayHeight));
        return true;
    }
    platform::WindowSystem* windows = platform::ActiveWindows();
    if (!windows) return false;
    platform::WindowOptions options;
    options.title = kDefaultTitle;
    options.frame = FrameFor(windowFlags);
    options.decorated = options.frame == platform::FrameKind::Dialog || options.frame == platform::FrameKind::Captioned;
    w.window = windows->OpenWindow(options);
    if (!w.window) return false;
    w.focusLostSeen = false;
    w.fullScreen = false;
    // Measured before any placing, since PlacePlayerWindow needs the left and top borders to turn
    // an outer corner into a client position.
    const platform::FrameBorders borders = w.window->Borders();
    w.frameLeft = borders.left;
    w.frameTop = borders.top;
    w.extraWidth = borders.left + borders.right;
    w.extraHeight = borders.top + borders.bottom;
    if (!OpenBuffer(width, height, request)) {
        // Dropped so that the next call starts afresh instead of finding a window without a
        // buffer.
        w.window.reset();
        return false;
    }
    if (w.buffer->fullScreen) return true;
    PlacePlayerWindow(x, y, static_cast<int32_t>(w.buffer->displayWidth),
                      static_cast<int32_t>(w.buffer->displayHeight));
    w.window->Show();
    return true;
}

void PlacePlayerWindow(int32_t x, int32_t y, int32_t displayWidth, int32_t displayHeight) {
    WindowState& w = W();
    platform::WindowSystem* windows = platform::ActiveWindows();
    if (!w.window || !windows) return;
    const platform::ScreenInfo screen = windows->Screen();
    // Signed halving: a picture larger than the screen gets a negative position.
    if (x == -1) x = ((screen.width - displayWidth) >> 1) - w.frameLeft;
    if (y == -1) y = ((screen.height - displayHeight) >> 1) - w.frameTop;
    // Place is given the client corner. When centring, the border subtracted above is added back
    // here, so the picture itself is centred: on a 1920 wide screen, a 640 wide picture with a
    // border of 8 has x = 632 and is placed at 640.
    w.window->Place(x + w.frameLeft, y + w.frameTop, displayWidth, displayHeight);
}

void ClosePlayerWindow() {
    WindowState& w = W();
    // The buffer goes first: it presents into the window until it is closed.
    if (w.buffer) {
        // Description and colours have to be read before GfxClose. If no buffer is open, those of
        // the last one stay.
        char text[GFX_DESCRIBE_SIZE] = {};
        GfxDescribe(w.buffer, text);
        w.blitterText = text;
        w.screenColors = w.buffer->screenColors;
        GfxClose(w.buffer);
        w.buffer = nullptr;
    }
    if (w.window) {
        w.window.reset();
        // Events still queued for the window die with it.
        if (platform::WindowSystem* windows = platform::ActiveWindows()) {
            platform::Event e;
            while (windows->PollEvent(e)) {
            }
        }
    }
    GfxFreeLibraries();
}

void PumpMessages() {
    platform::WindowSystem* windows = platform::ActiveWindows();
    if (!windows) return;
    platform::Event e;
    while (windows->PollEvent(e)) HandleEvent(e);
}

bool WaitMessages(uint32_t timeoutMs) {
    platform::WindowSystem* windows = platform::ActiveWindows();
    if (!windows) return false;
    platform::Event e;
    if (!windows->WaitEvent(e, timeoutMs)) return false;
    // The event that ended the wait is already off the queue, so it is handled here before the
    // rest are drained.
    HandleEvent(e);
    PumpMessages();
    return true;
}

platform::Rect PictureArea() {
    const WindowState& w = W();
    if (!w.window || !w.buffer) return {};
    const platform::Rect client = w.window->ClientArea();
    if (!w.fullScreen) return {0, 0, client.width, client.height};
    // The smaller ratio makes both sides fit: 320x200 in a 1280x1024 client gives min(4, 5.12) =
    // 4, so 1280x800 at (0, 112).
    const double scale = std::min(double(client.width) / w.buffer->width, double(client.height) / w.buffer->height);
    const auto width = static_cast<int32_t>(w.buffer->width * scale), height = static_cast<int32_t>(w.buffer->height * scale);
    return {(client.width - width) / 2, (client.height - height) / 2, width, height};
}

// Clearing the flag hands each press out once; press is left untouched when nothing waits.
bool TakePointerPress(PointerPress& press) {
    if (!W().pointerWaiting) return false;
    W().pointerWaiting = false;
    press = W().pointer;
    return true;
}

void ClearPicture(uint32_t colour) {
    GraphicsBuffer* b = W().buffer;
    if (!b) return;
    GfxFill(b, colour);
    GfxBlit(b, nullptr, 0, 0, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height));
}

void PaintPlayerWindow() {
    WindowState& w = W();
    GraphicsBuffer* b = w.buffer;
    if (!b || !w.window) return;
    // The area is blackened before an interlaced blit, so that whatever the blit leaves undrawn
    // shows black and not old content.
    if (b->blitter && (b->blitFlags & MOVRA_BLIT_INTERLACE))
        w.window->FillBlack({0, 0, static_cast<int32_t>(b->displayWidth), static_cast<int32_t>(b->displayHeight)});
    GfxBlit(b, nullptr, 0, 0, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height));
}

GraphicsBuffer* PlayerBuffer() { return W().buffer; }
platform::Window* PlayerWindowHandle() { return W().window.get(); }

void SetPlayerCaption(const char* text) {
    if (W().window) W().window->SetCaption(text);
}

bool PlayerHasFocus() {
    const WindowState& w = W();
    // After the first loss, or with a full-screen buffer, GfxHasFocus decides on every call.
    if (w.buffer && !w.buffer->fullScreen && !w.focusLostSeen) return true;
    return GfxHasFocus(w.buffer);
}

bool ToggleFullScreen() {
    WindowState& w = W();
    if (!w.window || (w.buffer && w.buffer->fullScreen)) return false;
    if (!w.window->SetFullScreen(!w.fullScreen)) return false;
    // Flipped only once the window has really changed, and before the repaint, because PictureArea
    // goes by it.
    w.fullScreen = !w.fullScreen;
    PaintPlayerWindow();
    return true;
}

const std::string& BlitterText() { return W().blitterText; }
uint32_t ScreenColors() { return W().screenColors; }

void ResetPlayerWindow() {
    // Closing comes first because it stores the description and colours that are cleared next.
    ClosePlayerWindow();
    W().blitterText.clear();
    W().screenColors = 0;
    W().pressed = W().pointerWaiting = false;
    Keys().Clear();
}

}  // namespace movra::player

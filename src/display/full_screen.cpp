// The full-screen types. The player window itself goes full screen and
// stands in for the full-screen picture window; its requests (format,
// palette, frame, close) are kept as calls that show the picture in the
// 320-pixel mode, scaled to the screen at 4:3.
#include <algorithm>
#include <cstring>

#include "display/state.h"

namespace movra::display {
using namespace detail;
namespace {

constexpr uint32_t kCopyData = 0x4A;          // the data-copy message
constexpr uint32_t kCloseRequest = 0x402;     // the close message
constexpr uint32_t kFrameRequest = 0x0A500401;
constexpr uint32_t kDirectBytes = 64000;

uint32_t ModeCode(const GraphicsBuffer* b, uint32_t high) {
    return ((high + (b->type == GFX_FULL_320X240 ? 5u : 1u)) << 16) | 0x0400u;
}

void Request(uint32_t message, uint32_t data, uint32_t size) {
    auto& requests = D().requests;
    if (requests.size() >= kDispDibRequestsKept) requests.pop_front();
    requests.push_back({message, data, size});
}

// Shows memory of the buffer's mode: the 320 x 240 mode or the 320 x 200
// one, which the screen shows at 4:3; the picture sits in the mode's middle.
void ShowInMode(GraphicsBuffer* b, const uint8_t* pixels, uint32_t width, uint32_t height, bool bottomUp,
                const platform::Rect* rects = nullptr, uint32_t count = 0) {
    platform::Window* window = WindowOf(b);
    if (!window || !b->dispDibActive) return;
    const platform::Rect client = window->ClientArea();
    const int64_t modeW = 320, modeH = b->type == GFX_FULL_320X240 ? 240 : 200;
    // The largest 4:3 part of the screen.
    int64_t shownW = client.width, shownH = shownW * 3 / 4;
    if (shownH > client.height) {
        shownH = client.height;
        shownW = shownH * 4 / 3;
    }
    const int64_t shownX = (client.width - shownW) / 2, shownY = (client.height - shownH) / 2;
    const int64_t w = std::min<int64_t>(width, modeW), h = std::min<int64_t>(height, modeH);
    const platform::Rect area{static_cast<int32_t>(shownX + (modeW - w) / 2 * shownW / modeW),
                              static_cast<int32_t>(shownY + (modeH - h) / 2 * shownH / modeH),
                              static_cast<int32_t>(w * shownW / modeW), static_cast<int32_t>(h * shownH / modeH)};
    // On a palette-managed screen the mode owns all 256 colours.
    platform::WindowSystem* windows = Windows();
    const bool indexed = windows && windows->Screen().bitsPerPixel <= 8;
    if (indexed) {
        uint8_t rgb[768];
        for (uint32_t i = 0; i < 256; ++i) {
            rgb[3 * i] = b->colorTable[4 * i + 2];
            rgb[3 * i + 1] = b->colorTable[4 * i + 1];
            rgb[3 * i + 2] = b->colorTable[4 * i];
        }
        windows->SetFullScreenPalette(rgb);
    }
    platform::Picture picture;
    picture.paletteIndices = indexed;
    picture.pixels = bottomUp ? pixels + static_cast<size_t>(height - h) * b->pitch : pixels;
    picture.pitch = b->pitch;
    picture.width = static_cast<uint32_t>(w);
    picture.height = static_cast<uint32_t>(h);
    picture.bottomUp = bottomUp;
    // The mode's palette is the picture's own, all 256 colours.
    picture.colorTable = b->colorTable;
    picture.area = &area;
    window->Present(picture, rects, count);
}

}  // namespace

namespace detail {

uint8_t* DirectModeMemory() {
    alignas(16) static uint8_t memory[kDirectBytes];
    return memory;
}

void ScanOutDirect(GraphicsBuffer* b) { ShowInMode(b, b->pixels, 320, 200, false); }

void ShowFullScreenRects(GraphicsBuffer* b, const platform::Rect* rects, uint32_t count) {
    if (b->type == GFX_FULL_320X200_DIRECT) {
        ShowInMode(b, b->pixels, 320, 200, false, rects, count);
        return;
    }
    if (!IsFullScreen(b)) return;
    Request(kCopyData, kFrameRequest, b->pitch * b->height);
    ShowInMode(b, b->pixels, b->width, b->height, b->bottomUp != 0, rects, count);
}

bool SetUpDispDib(GraphicsBuffer* b) {
    platform::Window* window = WindowOf(b);
    if (!window) return false;
    b->dispDibWindow = window;
    D().fullScreenBuffer = b;
    GfxSetDibHeader(b);
    Request(kCopyData, ModeCode(b, 0x8AD0), kDibFormatSize);
    if (!window->SetFullScreen(true)) {
        D().fullScreenBuffer = nullptr;
        b->dispDibWindow = nullptr;
        return false;
    }
    window->Show();
    ActivateDispDib(b, true);
    return true;
}

void GiveBackPalette() {
    if (platform::WindowSystem* windows = Windows()) windows->SetFullScreenPalette(nullptr);
}

void TakeDownDispDib(GraphicsBuffer* b) {
    if (platform::Window* window = WindowOf(b)) window->SetFullScreen(false);
    GiveBackPalette();
    Request(kCloseRequest, 0, 0);
    if (D().fullScreenBuffer == b) D().fullScreenBuffer = nullptr;
    b->dispDibWindow = nullptr;
    b->dispDibActive = 0;
}

void ActivateDispDib(GraphicsBuffer* b, bool active) {
    if (active) {
        b->dispDibActive = 1;
        if (b->type == GFX_FULL_320X200_DIRECT) {
            std::memcpy(b->pixels, b->backStore, kDirectBytes);
            ScanOutDirect(b);
        } else {
            DispDibSendFrame(b);
        }
    } else {
        b->dispDibActive = 0;
        GiveBackPalette();
        // Other programs own the screen memory while the player is behind them.
        if (b->type == GFX_FULL_320X200_DIRECT) std::memcpy(b->backStore, b->pixels, kDirectBytes);
    }
}

}  // namespace detail

void DispDibSendFrame(GraphicsBuffer* b) {
    if (!b || !IsFullScreen(b)) return;
    Request(kCopyData, kFrameRequest, b->pitch * b->height);
    ShowInMode(b, b->pixels, b->width, b->height, b->bottomUp != 0);
}

void DispDibSendPalette(GraphicsBuffer* b) {
    if (!b || !IsFullScreen(b)) return;
    uint8_t* colours = D().dibFormat.data() + kDibHeaderSize;
    std::memcpy(colours, b->colorTable, 1024);
    Request(kCopyData, ModeCode(b, 0x8AC0), kDibFormatSize);
    for (uint32_t i = 0; i < 256; ++i) {
        colours[2 * i] = static_cast<uint8_t>(i);
        colours[2 * i + 1] = 0;
    }
    // The mode's colours change at once on the screen.
    if (b->type == GFX_FULL_320X200_DIRECT)
        ScanOutDirect(b);
    else
        ShowInMode(b, b->pixels, b->width, b->height, b->bottomUp != 0);
}

bool DispDibTakeoverProc(const platform::Event& event) {
    GraphicsBuffer* b = D().fullScreenBuffer;
    if (!b) return false;
    switch (event.type) {
        case platform::EventType::FocusGained: ActivateDispDib(b, true); return false;
        case platform::EventType::FocusLost: ActivateDispDib(b, false); return false;
        case platform::EventType::Paint:
            if (b->type == GFX_FULL_320X200_DIRECT)
                ScanOutDirect(b);
            else
                DispDibSendFrame(b);
            return true;
        default: return false;
    }
}

bool OwnerTakeoverProc(const platform::Event&) {
    // One window plays both parts: restoring it already brings the picture back.
    return false;
}

const std::deque<DispDibRequest>& GfxDispDibRequests() { return D().requests; }
void GfxClearDispDibRequests() { D().requests.clear(); }
const uint8_t* GfxDibFormatBlock() { return D().dibFormat.data(); }

}  // namespace movra::display

// The graphics buffer: choosing the blit type, opening (with the
// accelerated setup), filling, describing and closing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "display/state.h"
#include "movra/movra.h"

namespace movra::display {
using namespace detail;
namespace {

// Larger pictures or display sizes are refused: a window of that size
// could not be shown, and its memory could run to gigabytes.
constexpr uint32_t kMaxSide = 8192;

// The one size SetUpDirectMode produces, whatever size was asked for. 320 x 200 at one byte per
// pixel gives the 64000 bytes of the back store.
constexpr uint32_t kDirectModeWidth = 320, kDirectModeHeight = 200;
constexpr uint32_t kDirectModeBytes = kDirectModeWidth * kDirectModeHeight;

// Says whether a type can show the picture on this display, loading the support it depends on
// along the way. accelerate is written only in the DIB section case, so the caller must set it to
// false beforehand.
bool TypeAccepted(uint32_t type, uint32_t request, uint32_t width, uint32_t height, uint32_t displayWidth,
                  uint32_t displayHeight, bool stretched, bool& accelerate) {
    DisplayState& d = D();
    switch (type) {
        case GFX_DIBSECTION: {
            // hasWinG and hasDibSections are read only after this load. Without DIB sections the
            // type is still accepted through WinG, but accelerate stays untouched.
            if (!d.winGLoaded) GfxLoadWinG();
            if (!d.hasDibSections) return d.hasWinG;
            const bool size1x = displayWidth == width && displayHeight == height;
            const bool size2x = uint64_t{displayWidth} == 2ull * width && uint64_t{displayHeight} == 2ull * height;
            // Acceleration needs 256 to 65536 screen colours and a display of exactly the
            // picture's size or exactly double it both ways. A 320 x 240 picture qualifies at 320
            // x 240 and 640 x 480, but not at 640 x 240.
            accelerate = d.screenColors >= 256 && d.screenColors <= 65536 && (size1x || size2x) &&
                         !(request & GFX_NO_DIRECTDRAW);
            if (accelerate) GfxLoadDirectDraw();
            return true;
        }
        case GFX_STANDARD_DIB: GfxLoadDibSection(); return true;
        case GFX_FULL_320X200_DIRECT:
        case GFX_FULL_320X200: return width <= 320 && height <= 200 && !stretched && GfxDispDibAvailable();
        case GFX_FULL_320X240: return width <= 320 && height <= 240 && !stretched && GfxDispDibAvailable();
        default: return false;
    }
}

uint8_t* AllocatePixels(const GraphicsBuffer* b) {
    return static_cast<uint8_t*>(AlignedAlloc(b->pitch * b->height));
}

// The accelerated setup of a type-5 buffer; false leaves nothing behind.
bool Accelerate(GraphicsBuffer* b, uint32_t request) {
    platform::WindowSystem* windows = Windows();
    if (!windows) return false;
    b->directDraw = windows;
    std::unique_ptr<platform::ScreenSurface> primary = windows->OpenScreenSurface();
    // Only directDraw has been stored when a step fails, so clearing it is enough; the unique_ptr
    // releases the surface.
    const auto fail = [b] {
        b->directDraw = nullptr;
        return false;
    };
    if (!primary) return fail();
    uint32_t flags = 1;
    if (b->stretched) {
        // stretched means exactly double size here, because TypeAccepted lets no other stretch
        // through. Smooth wins over interlace if both are requested.
        flags = (request & GFX_SMOOTH) ? MOVRA_BLIT_SMOOTH : (request & GFX_INTERLACE) ? MOVRA_BLIT_INTERLACE : MOVRA_BLIT_2X;
    }
    const uint32_t format = GetSurfaceFormat(primary.get());
    // This test must come before the OR below: the failure value has all bits set and would turn
    // on every flag. An 8-bit surface gives 0 and adds none.
    if (format == 0xFFFFFFFFu) return fail();
    flags |= format;
    platform::SurfaceLock lock;
    const platform::SurfaceResult trial = primary->Lock(lock);
    // Only a surface that can never be locked rules acceleration out. Other failed results are
    // accepted, and Unlock is called only after a successful lock.
    if (trial == platform::SurfaceResult::CantLock) return fail();
    if (trial == platform::SurfaceResult::Ok) primary->Unlock();
    const uint32_t softwareCursor = TestSoftwareCursor(primary.get(), kArrowCursor) ? 1 : 0;
    MovraBlitter* blitter = MovraBlitOpen(flags);
    if (!blitter) return fail();
    b->blitFlags = flags;
    b->softwareCursor = softwareCursor;
    b->blitter = blitter;
    // Ownership passes to the buffer after the last failure exit; GfxClose deletes the surface.
    b->primary = primary.release();
    return true;
}

void FreeBuffer(GraphicsBuffer* b) {
    // The direct type's pixels come from DirectModeMemory, not AlignedAlloc, so they must not be
    // freed here. bitmap only repeats the pixels pointer and needs no release of its own.
    if (b->type != GFX_FULL_320X200_DIRECT) AlignedFree(b->pixels);
    AlignedFree(b->backStore);
    delete static_cast<MemoryContext*>(b->memoryDC);
    AlignedFree(b);
}

// A buffer that could not be completed: what it holds is freed.
GraphicsBuffer* Abandon(GraphicsBuffer* b) {
    // No screen surface or blitter can be held here: SetUpDibSection fails only before it calls
    // Accelerate, and the later failure in GfxOpen concerns full-screen buffers only.
    FreeBuffer(b);
    return nullptr;
}

// The first type, in order of preference, that can show the picture; 0 if none.
uint32_t ChooseType(uint32_t request, uint32_t width, uint32_t height, uint32_t displayWidth, uint32_t displayHeight,
                    bool stretched, bool& accelerate) {
    const uint32_t asked = request & GFX_TYPE_MASK;
    // An explicit request is tried alone, with no fallback to another type.
    if (asked != GFX_AUTOMATIC) {
        const bool accepted = TypeAccepted(asked, request, width, height, displayWidth, displayHeight, stretched, accelerate);
        return accepted ? asked : 0;
    }
    // Automatic choice tries DIB sections first, then standard DIBs, which are accepted at any
    // size. Full-screen types are used only when asked for by name.
    for (uint32_t t = GFX_DIBSECTION; t >= GFX_STANDARD_DIB; --t)
        if (TypeAccepted(t, request, width, height, displayWidth, displayHeight, stretched, accelerate)) return t;
    return 0;
}

// A zeroed buffer with the fields every type shares.
GraphicsBuffer* NewBuffer(uint32_t type, uint32_t width, uint32_t height, uint32_t displayWidth,
                          uint32_t displayHeight, bool stretched) {
    auto* b = static_cast<GraphicsBuffer*>(AlignedAlloc(sizeof(GraphicsBuffer)));
    if (!b) return nullptr;
    // The zeroes matter: the setup functions fill only the fields their type needs, and cleanup
    // relies on the other pointers being null.
    std::memset(b, 0, sizeof(GraphicsBuffer));
    b->type = type;
    b->width = width;
    b->height = height;
    // Rows are rounded up to a multiple of 8 bytes: a width of 321 gives a pitch of 328.
    b->pitch = (width + 7) & ~7u;
    b->stretched = stretched ? 1 : 0;
    b->displayWidth = displayWidth;
    b->displayHeight = displayHeight;
    b->screenColors = D().screenColors;
    b->colorTableFormat = MOVRA_PAL_FOUR | MOVRA_PAL_BGR;
    // Integer division at each step: 640 x 480 gives 120 * 10 / 2 = 600, while 64 x 64 gives 8 and
    // is raised to the minimum of 16.
    b->batchCapacity = std::max<uint32_t>(16, (height / 4) * (width / 64) / 2);
    return b;
}

bool SetUpFullScreen(GraphicsBuffer* b) {
    b->paletteSize = 256;
    b->paletteEnd = 256;
    b->rectMode = 1;
    b->fullScreen = 1;
    b->bottomUp = 1;
    // The 320 x 240 mode shows 204 rows of a 200-row picture.
    if (b->type == GFX_FULL_320X240 && b->height <= 200) b->height = 204;
    // Must follow the height change above, since the allocation is sized from b->height.
    b->pixels = AllocatePixels(b);
    return b->pixels != nullptr;
}

// Replaces the requested size with the full mode, so a 160 x 100 picture still gets a 320 x 200
// buffer. The pixels are borrowed; only the back store is owned.
bool SetUpDirectMode(GraphicsBuffer* b) {
    b->paletteSize = 256;
    b->paletteEnd = 256;
    b->rectMode = 2;
    b->fullScreen = 1;
    b->width = kDirectModeWidth;
    b->height = kDirectModeHeight;
    b->pitch = kDirectModeWidth;
    b->pixels = DirectModeMemory();
    b->backStore = static_cast<uint8_t*>(AlignedAlloc(kDirectModeBytes));
    if (!b->backStore) return false;
    std::memset(b->backStore, 0, kDirectModeBytes);
    return true;
}

bool SetUpStandardDib(GraphicsBuffer* b, uint32_t firstColor) {
    const DisplayState& d = D();
    b->paletteSize = d.paletteSize;
    b->firstColor = firstColor;
    // Leaves out as many entries at the top of the palette as firstColor leaves at the bottom.
    // With 256 entries and a firstColor of 10, the end is 246 and GfxOpen then counts 236 usable
    // colours.
    b->paletteEnd = d.paletteSize - firstColor;
    b->rectMode = 1;
    b->bottomUp = d.hasDibSections ? 0 : 1;
    b->pixels = AllocatePixels(b);
    return b->pixels != nullptr;
}

bool SetUpDibSection(GraphicsBuffer* b, uint32_t firstColor, bool quarterMisfit, bool accelerate,
                     platform::Window* window, uint32_t request) {
    const DisplayState& d = D();
    b->paletteSize = d.paletteSize;
    b->firstColor = firstColor;
    b->paletteEnd = d.paletteSize - firstColor;
    b->rectMode = quarterMisfit ? 1 : 0;
    // DIB sections are top-down; WinG recommends bottom-up here.
    const int32_t unitHeight = d.hasDibSections ? -1 : 1;
    SetDibHeader(static_cast<int32_t>(b->pitch), unitHeight * static_cast<int32_t>(b->height));
    b->bottomUp = unitHeight >= 0 ? 1 : 0;
    auto* context = new (std::nothrow) MemoryContext{};
    if (!context) return false;
    context->winG = !d.hasDibSections;
    // Stored before the pixels are allocated, so that a failure there still frees the context
    // through Abandon.
    b->memoryDC = context;
    b->pixels = AllocatePixels(b);
    if (!b->pixels) return false;
    b->bitmap = b->pixels;
    if (accelerate && d.hasDirectDraw) {
        b->window = window;
        // The result is ignored on purpose: if acceleration fails, the buffer remains usable
        // without it.
        Accelerate(b, request);
    }
    return true;
}

// The system palette as the buffer's colour table (blue, green, red, 0).
void CopySystemPalette(GraphicsBuffer* b, platform::WindowSystem* windows) {
    uint8_t rgb[768];
    windows->SystemPalette(rgb);
    for (uint32_t i = 0; i < b->paletteSize; ++i) {
        b->colorTable[4 * i + 0] = rgb[3 * i + 2];
        b->colorTable[4 * i + 1] = rgb[3 * i + 1];
        b->colorTable[4 * i + 2] = rgb[3 * i + 0];
        b->colorTable[4 * i + 3] = 0;
    }
}

}  // namespace

// Returns null when the size is refused, no type fits or setup fails; otherwise the caller owns
// the buffer and releases it with GfxClose.
GraphicsBuffer* GfxOpen(platform::Window* window, uint32_t request, uint32_t width, uint32_t height,
                        uint32_t displayWidth, uint32_t displayHeight) {
    SetUpScreen();
    DisplayState& d = D();
    if (d.screenColors == 0) return nullptr;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    platform::WindowSystem* windows = Windows();
    const platform::ScreenInfo screen = windows->Screen();
    const uint32_t firstColor = screen.noStatic && d.screenColors == 256 ? 1 : d.staticHalf;

    // Zero means the picture's own size, decided separately for each side. This has to precede the
    // limit check and the stretch tests.
    if (displayWidth == 0) displayWidth = width;
    if (displayHeight == 0) displayHeight = height;
    if (displayWidth > kMaxSide || displayHeight > kMaxSide) return nullptr;
    const bool stretched = displayWidth != width || displayHeight != height;
    // True unless both sides scale by a whole number of quarters. A width of 320 shown at 400 fits
    // (1600 % 320 is 0); shown at 330 it does not (1320 % 320 is 40).
    const bool quarterMisfit = (uint64_t{displayWidth} * 4) % width != 0 || (uint64_t{displayHeight} * 4) % height != 0;

    bool accelerate = false;
    const uint32_t type = ChooseType(request, width, height, displayWidth, displayHeight, stretched, accelerate);
    if (type == 0) return nullptr;
    GraphicsBuffer* b = NewBuffer(type, width, height, displayWidth, displayHeight, stretched);
    if (!b) return nullptr;

    bool ready = true;
    switch (type) {
        case GFX_FULL_320X240:
        case GFX_FULL_320X200: ready = SetUpFullScreen(b); break;
        case GFX_FULL_320X200_DIRECT: ready = SetUpDirectMode(b); break;
        case GFX_STANDARD_DIB: ready = SetUpStandardDib(b, firstColor); break;
        case GFX_DIBSECTION: ready = SetUpDibSection(b, firstColor, quarterMisfit, accelerate, window, request); break;
        default: break;
    }
    if (!ready) return Abandon(b);

    b->usableColors = b->paletteEnd - b->firstColor;
    // rectMode 2 is the direct mode, whose pixels are not private memory; its back store has
    // already been cleared.
    if (b->rectMode != 2) GfxFill(b, 0);
    // Above 256 colours the table stays zeroed from NewBuffer.
    if (d.screenColors <= 256) CopySystemPalette(b, windows);
    b->window = window;
    if (b->fullScreen && !SetUpDispDib(b)) return Abandon(b);
    return b;
}

void GfxClose(GraphicsBuffer* b) {
    if (!b) return;
    // The full-screen display is taken down first, while the buffer and its pixels still exist.
    if (IsFullScreen(b) && b->dispDibWindow) TakeDownDispDib(b);
    if (b->type == GFX_DIBSECTION) {
        delete PrimaryOf(b);
        b->primary = nullptr;
        b->directDraw = nullptr;
        MovraBlitClose(b->blitter);
        b->blitter = nullptr;
    }
    AlignedFree(b->batch);
    delete static_cast<LogicalPalette*>(b->palette);
    b->palette = nullptr;
    FreeBuffer(b);
}

// Only the low byte of colour is used, so 0x1FF fills with 0xFF. Padding between width and pitch
// is left as it was.
void GfxFill(GraphicsBuffer* b, uint32_t colour) {
    if (!b || !b->pixels) return;
    for (uint32_t y = 0; y < b->height; ++y)
        std::memset(b->pixels + static_cast<size_t>(y) * b->pitch, static_cast<int>(colour & 0xFF), b->width);
}

// text must hold GFX_DESCRIBE_SIZE bytes and is returned as passed; a null buffer yields an empty
// string.
char* GfxDescribe(const GraphicsBuffer* b, char* text) {
    if (!text) return text;
    text[0] = 0;
    if (!b) return text;
    static const char* const kNames[] = {"Automatic", "Full screen 320x240", "Full screen 320x200",
                                         "Full screen 320x200 direct", "Standard Windows DIBs"};
    // Types 0 to 4 index the table, so its order must match the type numbers. The DIB section type
    // is named by what backs it, and an unknown type gives an empty name.
    const char* name = b->type < 5 ? kNames[b->type] : b->type == GFX_DIBSECTION ? (D().hasDibSections ? "DIBSection" : "WinG") : "";
    if (b->blitter && b->accelerated) {
        char mode[MOVRA_BLIT_STRING_SIZE];
        MovraBlitString(b->blitter, mode);
        std::snprintf(text, GFX_DESCRIBE_SIZE, "%s with accelerated blitting (%s)", name, mode);
    } else {
        std::snprintf(text, GFX_DESCRIBE_SIZE, "%s", name);
    }
    return text;
}

// Returns the blitter's format flag. Zero is a valid answer, for 8-bit surfaces, so failure is
// reported as 0xFFFFFFFF; that covers a null surface and any masks other than 5-6-5 or 5-5-5.
uint32_t GetSurfaceFormat(const platform::ScreenSurface* surface) {
    if (!surface) return 0xFFFFFFFFu;
    const platform::SurfaceFormat f = surface->Format();
    if (f.bitsPerPixel == 8) return 0;
    if (f.redMask == 0xF800 && f.greenMask == 0x07E0 && f.blueMask == 0x001F) return MOVRA_BLIT_565;
    if (f.redMask == 0x7C00 && f.greenMask == 0x03E0 && f.blueMask == 0x001F) return MOVRA_BLIT_555;
    return 0xFFFFFFFFu;
}

}  // namespace movra::display

#include "platform/sdl/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/common/picture.h"
#include "platform/common/realtime_timer.h"
#include "platform/sdl/sdl_audio.h"

namespace movra::platform::sdl {
namespace {

class SdlWindow;
// Windows by SDL id, for repainting on exposure. Touched only on the thread
// that pumps events, like every window call.
std::map<Uint32, SdlWindow*> g_windows;

class SdlWindow final : public Window {
public:
    SdlWindow(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer) {
        g_windows[SDL_GetWindowID(window_)] = this;
    }
    ~SdlWindow() override {
        g_windows.erase(SDL_GetWindowID(window_));
        if (texture_) SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
    }

    SDL_Window* Handle() const { return window_; }

    void SetCaption(const char* text) override { SDL_SetWindowTitle(window_, text ? text : ""); }

    void Place(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) override {
        if (!fullScreen_) SDL_SetWindowSize(window_, std::max(clientWidth, 1), std::max(clientHeight, 1));
        SDL_SetWindowPosition(window_, x, y);
        Render();
    }

    FrameBorders Borders() const override {
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return {};
        return {left, top, right, bottom};
    }

    void Show() override {
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
    }

    bool HasFocus() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }

    bool SetFullScreen(bool on) override {
        if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
        fullScreen_ = on;
        // Full screen keeps the picture's shape; windowed, it fills the client area.
        SDL_RenderSetLogicalSize(renderer_, on ? static_cast<int>(frameWidth_) : 0, on ? static_cast<int>(frameHeight_) : 0);
        Render();
        return true;
    }

    void Present(const Picture& picture, const Rect* rects, uint32_t count) override {
        if (!picture.pixels || picture.width == 0 || picture.height == 0) return;
        if (picture.width != frameWidth_ || picture.height != frameHeight_ || !texture_) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                         static_cast<int>(picture.width), static_cast<int>(picture.height));
            if (!texture_) return;
            frameWidth_ = picture.width;
            frameHeight_ = picture.height;
            frame_.assign(static_cast<size_t>(frameWidth_) * frameHeight_, 0);
            if (fullScreen_) SDL_RenderSetLogicalSize(renderer_, static_cast<int>(frameWidth_), static_cast<int>(frameHeight_));
        }
        DrawPicture(picture, rects, count, frame_.data(), frameWidth_, frameHeight_, frameWidth_);
        SDL_UpdateTexture(texture_, nullptr, frame_.data(), static_cast<int>(frameWidth_ * 4));
        Render();
    }

    uint32_t Id() const override { return SDL_GetWindowID(window_); }
    bool IsVisible() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0; }
    bool IsForeground() const override { return HasFocus(); }
    Rect ClientArea() const override {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
        return {x, y, w, h};
    }
    void FillBlack(const Rect&) override {}

    void Render() {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture_) SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

private:
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    uint32_t frameWidth_ = 0, frameHeight_ = 0;
    std::vector<uint32_t> frame_;  // the picture as last presented, 0x00RRGGBB
    bool fullScreen_ = false;
};

uint32_t Modifiers(Uint16 mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCtrl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
}

// SDL's key to our code; 0 for keys the player has no use for.
uint32_t KeyCode(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint32_t>(k - SDLK_a) + 'A';
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint32_t>(k - SDLK_0) + '0';
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint32_t>(k - SDLK_F1) + key::kF1;
    switch (k) {
        case SDLK_BACKSPACE: return key::kBackspace;
        case SDLK_TAB: return key::kTab;
        case SDLK_RETURN: case SDLK_KP_ENTER: return key::kEnter;
        case SDLK_ESCAPE: return key::kEscape;
        case SDLK_SPACE: return key::kSpace;
        case SDLK_PAGEUP: return key::kPageUp;
        case SDLK_PAGEDOWN: return key::kPageDown;
        case SDLK_END: return key::kEnd;
        case SDLK_HOME: return key::kHome;
        case SDLK_LEFT: return key::kLeft;
        case SDLK_UP: return key::kUp;
        case SDLK_RIGHT: return key::kRight;
        case SDLK_DOWN: return key::kDown;
        case SDLK_INSERT: return key::kInsert;
        case SDLK_DELETE: return key::kDelete;
        default: return 0;
    }
}

// Control keys give no text input, but the player expects their characters.
uint32_t ControlCharacter(uint32_t code) {
    switch (code) {
        case key::kBackspace: case key::kTab: case key::kEnter: case key::kEscape: return code;
        default: return 0;
    }
}

class SdlWindows final : public WindowSystem {
public:
    ScreenInfo Screen() override {
        ScreenInfo info;
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            info.width = mode.w;
            info.height = mode.h;
            info.bitsPerPixel = SDL_BITSPERPIXEL(mode.format);
        }
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
            info.workArea = {usable.x, usable.y, usable.w, usable.h};
        else
            info.workArea = {0, 0, info.width, info.height};
        return info;
    }

    std::unique_ptr<Window> OpenWindow(const WindowOptions& options) override {
        const Uint32 flags = SDL_WINDOW_HIDDEN | (options.decorated ? 0u : static_cast<Uint32>(SDL_WINDOW_BORDERLESS));
        SDL_Window* window = SDL_CreateWindow(options.title ? options.title : "", SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, std::max(options.clientWidth, 1),
                                              std::max(options.clientHeight, 1), flags);
        if (!window) return nullptr;
        SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer) {
            SDL_DestroyWindow(window);
            return nullptr;
        }
        return std::make_unique<SdlWindow>(window, renderer);
    }

    bool PollEvent(Event& event) override {
        while (pending_.empty()) {
            SDL_Event e;
            if (!SDL_PollEvent(&e)) return false;
            Translate(e);
        }
        event = pending_.front();
        pending_.pop_front();
        return true;
    }

    bool WaitEvent(Event& event, uint32_t timeoutMs) override {
        if (PollEvent(event)) return true;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) == 1) Translate(e);
        return PollEvent(event);
    }

    std::unique_ptr<ScreenSurface> OpenScreenSurface() override { return nullptr; }
    void SystemPalette(uint8_t rgb[768]) override { std::fill(rgb, rgb + 768, uint8_t{0}); }
    uint32_t RealizePalette(const PaletteEntry*, uint32_t, bool) override { return 0; }
    bool SetDisplaySize(int32_t, int32_t) override { return false; }
    CursorState Cursor() override { return {}; }
    int32_t ShowCursor(bool show) override { return show ? 0 : -1; }
    uint32_t SetCursor(uint32_t) override { return 0; }
    uint32_t ScreenPixel(int32_t, int32_t) override { return 0; }
    void SetScreenPixel(int32_t, int32_t, uint32_t) override {}

private:
    void Push(EventType type, uint32_t code = 0, uint32_t modifiers = 0) { pending_.push_back({type, code, modifiers}); }

    void Translate(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: Push(EventType::Close); break;
            case SDL_KEYDOWN: {
                const uint32_t code = KeyCode(e.key.keysym.sym);
                if (code == 0) break;
                const uint32_t mods = Modifiers(e.key.keysym.mod);
                Push(EventType::KeyDown, code, mods);
                if (const uint32_t c = ControlCharacter(code)) Push(EventType::Char, c, mods);
                break;
            }
            case SDL_TEXTINPUT: TranslateText(e.text.text); break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_FOCUS_GAINED: Push(EventType::FocusGained); break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: Push(EventType::FocusLost); break;
                    case SDL_WINDOWEVENT_CLOSE: Push(EventType::Close); break;
                    case SDL_WINDOWEVENT_EXPOSED: {
                        auto it = g_windows.find(e.window.windowID);
                        if (it != g_windows.end()) it->second->Render();
                        Push(EventType::Paint);
                        break;
                    }
                    default: break;
                }
                break;
            default: break;
        }
    }

    // UTF-8 text to Latin-1 characters; others have no code in the player.
    void TranslateText(const char* text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        const uint32_t mods = Modifiers(static_cast<Uint16>(SDL_GetModState()));
        while (*p) {
            uint32_t c = *p++;
            if (c >= 0xC0 && c < 0xE0 && (*p & 0xC0) == 0x80) {
                c = ((c & 0x1F) << 6) | (*p++ & 0x3F);
            } else if (c >= 0x80) {
                while ((*p & 0xC0) == 0x80) ++p;
                continue;
            }
            if (c < 256) Push(EventType::Char, c, mods);
        }
    }

    std::deque<Event> pending_;
};

// CR LF to LF: the desktop shows CR as a glyph.
std::string PlainLines(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
        if (!(p[0] == '\r' && p[1] == '\n')) out += *p;
    return out;
}

class SdlMessages final : public MessageBoxes {
public:
    void ShowMessage(const Window* owner, const char* title, const char* text, MessageIcon icon) override {
        const std::string body = PlainLines(text);
        const char* heading = title ? title : "";
        const auto* sdlOwner = dynamic_cast<const SdlWindow*>(owner);
        const Uint32 flags = icon == MessageIcon::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        if (SDL_ShowSimpleMessageBox(flags, heading, body.c_str(), sdlOwner ? sdlOwner->Handle() : nullptr) != 0)
            std::fprintf(stderr, "%s%s: %s\n", icon == MessageIcon::Error ? "error: " : "", heading, body.c_str());
    }
};

// A backend whose audio is missing still works: every open gives null.
class NoAudio final : public AudioOutput {
public:
    std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat&) override { return nullptr; }
    std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat&, uint32_t) override { return nullptr; }
};

}  // namespace

Backend* Start(bool needDisplay) {
    static Backend* backend = nullptr;
    if (backend) return backend;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool standIn = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (needDisplay && standIn && !(asked && *asked)) {
        SDL_Quit();
        return nullptr;
    }
    AudioOutput* audio = Audio();
    if (!audio) audio = new NoAudio;
    backend = new Backend{"sdl", audio, new RealtimeTimers, new SdlWindows, new SdlMessages};
    return backend;
}

}  // namespace movra::platform::sdl

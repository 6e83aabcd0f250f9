// SDL's event queue translated into the window system's events.
#include <algorithm>

#include "platform/sdl/desktop.h"
#include "platform/sdl/sdl_mouse.h"

namespace movra::platform::sdl::detail {

bool EventQueue::Poll(Event& event) {
    RenderChanged();
    if (pending_.empty()) {
        // Reading the desktop's connection costs several system calls: a
        // poll right after the last one (the player polls after every wait)
        // only takes what was already read.
        const uint64_t now = SDL_GetTicks64();
        if (now != lastPump_) {
            SDL_PumpEvents();
            lastPump_ = now;
        }
        TakeQueued();
    }
    return Pop(event);
}

bool EventQueue::Wait(Event& event, uint32_t timeoutMs) {
    RenderChanged();
    if (pending_.empty()) TakeQueued();
    if (Pop(event)) return true;
    SDL_Event e;
    // The wait reads the connection itself before it blocks.
    if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) == 1) Translate(e);
    lastPump_ = SDL_GetTicks64();
    TakeQueued();
    RenderChanged();
    return Pop(event);
}

// The events SDL has queued, without reading the connection again.
void EventQueue::TakeQueued() {
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) Translate(e);
}

bool EventQueue::Pop(Event& event) {
    if (pending_.empty()) return false;
    event = pending_.front();
    pending_.pop_front();
    return true;
}

void EventQueue::Translate(const SDL_Event& e) {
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
        case SDL_TEXTINPUT: {
            const uint32_t mods = Modifiers(static_cast<Uint16>(SDL_GetModState()));
            for (const uint32_t c : Latin1Characters(e.text.text)) Push(EventType::Char, c, mods);
            break;
        }
        case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
        default:
            if (Event m; TranslateMouse(e, m)) pending_.push_back(m);
            break;
    }
}

void EventQueue::TranslateWindowEvent(const SDL_WindowEvent& e) {
    const auto it = D().windows.find(e.windowID);
    SdlWindow* window = it != D().windows.end() ? it->second : nullptr;
    switch (e.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED: Push(EventType::FocusGained); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Push(EventType::FocusLost); break;
        case SDL_WINDOWEVENT_CLOSE: Push(EventType::Close); break;
        case SDL_WINDOWEVENT_EXPOSED:
            if (window) {
                window->Lost();
                window->Render();
            }
            Push(EventType::Paint);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (window) window->Lost();
            break;
        default: break;
    }
}

}  // namespace movra::platform::sdl::detail

// SDL's keys, modifiers and text as the player's key codes and characters.
#include "platform/sdl/desktop.h"

namespace movra::platform::sdl::detail {

// The KMOD masks cover the left and right keys alike; other state, such as Caps Lock, is dropped.
uint32_t Modifiers(Uint16 mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModCtrl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
}

uint32_t KeyCode(SDL_Keycode k) {
    // SDL names letter keys by their lowercase character, so SDLK_c (99) becomes 99 - 97 + 65 =
    // 67, 'C', whether or not Shift is held.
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
        // EventQueue::Translate drops a key press whose code is 0.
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

// Characters beyond Latin-1 have no code in the player and are left out.
std::vector<uint32_t> Latin1Characters(const char* text) {
    std::vector<uint32_t> out;
    // Unsigned, since bytes from 0x80 up would be negative in a signed char and fail the range
    // tests below.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c = *p++;
        // A two-byte sequence: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The terminating zero is no
        // continuation byte, so a cut-off sequence can't carry p past the end.
        if (c >= 0xC0 && c < 0xE0 && (*p & 0xC0) == 0x80) {
            c = ((c & 0x1F) << 6) | (*p++ & 0x3F);
        } else if (c >= 0x80) {
            while ((*p & 0xC0) == 0x80) ++p;
            // Longer sequences and stray bytes are skipped whole: E2 82 AC adds nothing.
            continue;
        }
        // Two bytes can still encode more than Latin-1 holds: C4 80 gives 256 and is dropped.
        if (c < 256) out.push_back(c);
    }
    return out;
}

}  // namespace movra::platform::sdl::detail

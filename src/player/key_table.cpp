/*
 * Translates input in two independent steps: a window event becomes a one-byte code, and a code
 * becomes a command through a fixed table. Code 0 means no key and Command::None no action. The
 * disabled controls matter only in the second step, so a disabled key still yields its code.
 */
#include "player/key_table.h"

#include "player/options.h"

namespace movra::player {
namespace {

using platform::EventType;

// Letters match by exact code, so q quits but Q is unbound.
constexpr KeyBinding kBindings[] = {
    {kCodeSpace, Command::Pause, kDisablePause},
    {kCodeEnter, Command::Step, 0},
    {kCodeSkip, Command::Skip, kDisableSkip},
    {kCodeEscape, Command::Quit, kDisableQuit},
    {kCodeClose, Command::Quit, kDisableQuit},
    {'q', Command::Quit, kDisableQuit},
    {'f', Command::FullScreen, 0},
    {'m', Command::Mute, 0},
    {'9', Command::VolumeDown, 0},
    {'0', Command::VolumeUp, 0},
    {'s', Command::Screenshot, 0},
    {kCodeLeft, Command::SeekBack, 0},
    {kCodeRight, Command::SeekForward, 0},
    {kCodeDown, Command::SeekBackLong, 0},
    {kCodeUp, Command::SeekForwardLong, 0},
    {kCodeHome, Command::SeekStart, 0},
    {',', Command::StepBack, 0},
    {'o', Command::ToggleOsd, 0},
};

}  // namespace

uint8_t KeyCodeForEvent(const platform::Event& e) {
    const bool shift = (e.modifiers & platform::kModShift) != 0;
    const bool ctrl = (e.modifiers & platform::kModCtrl) != 0;
    const bool alt = (e.modifiers & platform::kModAlt) != 0;
    switch (e.type) {
    // Code 0 already means no key, and the cast would cut a code above 255 to an unrelated byte.
    case EventType::Char:
        // Alt with a character key is a menu key on the desktop, not a character.
        if (alt || e.code == 0 || e.code > 255) return 0;
        if (e.code == 9 && shift) return 137;
        return static_cast<uint8_t>(e.code);
    case EventType::KeyDown: {
        const uint32_t k = e.code;
        // F1 to F10 take ten codes per modifier, with Alt winning over Shift and Shift over Ctrl.
        // Alt+F4 gives 238 + 3 = 241, which is kCodeClose, so it acts like closing the window.
        if (k >= platform::key::kF1 && k <= platform::key::kF1 + 9) {
            const uint32_t n = k - platform::key::kF1;  // 0 for F1
            if (alt) return static_cast<uint8_t>(n == 9 ? 247 : 238 + n);
            if (shift) return static_cast<uint8_t>(218 + n);
            if (ctrl) return static_cast<uint8_t>(228 + n);
            return static_cast<uint8_t>(208 + n);
        }
        // Modifiers are ignored here: Shift+Left gives the same 165 as Left.
        if ((k >= platform::key::kPageUp && k <= platform::key::kDown) || k == platform::key::kInsert ||
            k == platform::key::kDelete)
            return static_cast<uint8_t>(k + 128);
        return 0;
    }
    case EventType::Close:
        return kCodeClose;
    default:
        return 0;
    }
}

Command CommandForCode(uint8_t code, int32_t disabledControls) {
    for (const KeyBinding& b : kBindings) {
        if (b.code != code) continue;
        // With kDisableQuit set, Escape, q and the close event all end here.
        if (b.disabledBy != 0 && (disabledControls & b.disabledBy) != 0) return Command::None;
        return b.command;
    }
    return Command::None;
}

}  // namespace movra::player

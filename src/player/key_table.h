// Key codes: from window events to the one-byte codes of the key queue, and
// from codes to the play loop's commands.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace movra::player {

constexpr uint8_t kCodeEnter = 13, kCodeEscape = 27, kCodeSpace = 32, kCodeSkip = '.';
constexpr uint8_t kCodeClose = 241;
// Keys of the desktop's virtual key + 128.
constexpr uint8_t kCodeHome = 164, kCodeLeft = 165, kCodeUp = 166, kCodeRight = 167, kCodeDown = 168;

// The code a key or character event queues; 0 when it queues none.
uint8_t KeyCodeForEvent(const platform::Event& event);

enum class Command {
    None,
    Step,        // while paused: one more frame
    Quit,        // end the whole run
    Pause,       // pause or resume
    Skip,        // the next file
    FullScreen,  // full screen on or off
    Mute,
    VolumeDown,
    VolumeUp,
    Screenshot,  // the picture as shown, as a PNG file
    SeekBack,          // 5 s back
    SeekForward,       // 5 s forward
    SeekBackLong,      // 60 s back
    SeekForwardLong,   // 60 s forward
    SeekStart,         // back to frame 0
    StepBack,          // while paused: one frame back
    ToggleOsd,         // position and duration over the picture, on or off
};

struct KeyBinding {
    uint8_t code;
    Command command;
    int32_t disabledBy;  // disabledControls bit that turns the key off; 0 for none
};

// The command bound to code, None when it is unbound or disabled.
Command CommandForCode(uint8_t code, int32_t disabledControls);

}  // namespace movra::player

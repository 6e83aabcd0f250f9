// The player's settings and the parsing of its switch text and file list.
#pragma once

#include <cstdint>
#include <string>

#include "movra/movra.h"

namespace movra::player {

// Bits of PlayerOptions::windowFlags.
constexpr uint32_t PLAYER_VIDEO_TYPE = 0x1F;
constexpr uint32_t PLAYER_NO_DIRECTDRAW = 0x20;
constexpr uint32_t PLAYER_SMOOTH = 0x40;
constexpr uint32_t PLAYER_INTERLACE = 0x80;
constexpr uint32_t PLAYER_DOUBLE_BUFFER = 0x100;
constexpr uint32_t PLAYER_NO_CAPTION = 0x200;
constexpr uint32_t PLAYER_KEEP_BUFFER = 0x1000;
constexpr uint32_t PLAYER_NO_MODAL_FRAME = 0x4000;
constexpr uint32_t PLAYER_THIN_BORDER = 0x8000;

// disabledControls bits.
constexpr int32_t kDisablePause = 1, kDisableSkip = 2, kDisableQuit = 4;

struct PlayerOptions {
    int32_t x = -1;
    int32_t y = -1;
    int32_t readRate = 0;
    int32_t extraBuffer = -1;
    int32_t loops = 1;
    int32_t frameRate = -1;
    int32_t disabledControls = 0;
    bool showSummary = false;
    bool soundOnly = false;
    bool differencesOnly = false;
    uint32_t openOptions = MOVRA_OPT_ALL_TRACKS;
    uint32_t windowFlags = 0;
    bool frameInCaption = false;
    int32_t displayMode = 0;
    uint8_t remap = 0;
    bool playWithoutFocus = false;
    bool bufferDriverAsked = false;  // /Z: the play loop installs the buffer sound driver
    bool directSound = false;        // /Z and that driver could be installed
    bool noMmx = false;
    int32_t stretchWidth = 0;
    int32_t stretchHeight = 0;
};

// The process's options; reset to the defaults at the start of each run.
PlayerOptions& Options();

// A blank is any byte from 1 to 32.
bool IsBlank(char c);
void Trim(std::string& text);

// Finds the first bare /letter switch, removes it and tells whether it was there.
bool TakeFlagSwitch(std::string& text, char letter);
// Finds the first /letter switch followed by a number, removes both and gives
// the number; `fallback` when there is none. A number outside the 32-bit range
// is left in the text, so that the parse fails.
int32_t TakeNumberSwitch(std::string& text, char letter, int32_t fallback);
// Moves the next name from the front of list into name (empty at the end).
void TakeNextFileName(std::string& list, std::string& name);
bool HasExtension(const std::string& name);
// The name to open: as given when it exists or has an extension (or is a
// ':' self-play offset), else with ".Mvr", or ".mvr" when only that exists.
std::string PlayableName(const std::string& name);

// Takes every known switch out of text into Options(); a switch that is not
// in the text leaves its option as it is. False, after a one-line message
// naming it, when a switch is left over (unknown, repeated or malformed).
bool ParsePlayerOptions(std::string& text);

// The usage text (lines joined by CR LF) and its box title.
std::string UsageText();
std::string UsageTitle();
void ShowUsage();

}  // namespace movra::player

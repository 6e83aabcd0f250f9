/*
 * Holds the help for the switches and keys as a table of lines and shows it in a message box.
 * UsageText joins the table in order, so a changed switch or key needs its line edited here by
 * hand; nothing ties the table to the code that parses them.
 */
#include "player/message.h"
#include "player/options.h"

namespace movra::player {
namespace {

// The message box drops one of the first line's two leading spaces.
const char* const kUsageLines[] = {
    "  Usage: movraplay [/switches] FILE...",
    " Plays Movra files, one after the other; a name without an extension",
    " gets .Mvr (or .mvr). Switches (## is a number):",
    "   /P      Load the whole file into memory before playing.",
    "   /L##    Play the file (or the list) ## times; /L loops forever.",
    "   /F##    Play at ## frames a second; /F-## at ## ms a frame; /F as fast as possible.",
    "   /T##    Play the sound tracks whose bits are set: 1 = track 0, 2 = track 1, 3 = both...",
    "   /S      Show the playback summary when finished.",
    "   /X##    Place the window's left edge at this x (default: centred).",
    "   /Y##    Place the window's top edge at this y (default: centred).",
    "   /B      Draw the 320x200 full-screen mode through a memory buffer (less tearing).",
    "   /M##    Simulate this read speed (in bytes a second).",
    "   /E##    Use this many bytes of read-ahead buffer.",
    "   /G      Fill the read-ahead buffer when the file opens.",
    "   /U##    Disable keys: 1 = pause, 2 = skip, 4 = quit (add them up).",
    "   /N      Never skip frames when falling behind.",
    "   /C      Keep the picture between files instead of clearing it.",
    "   /O      Play the sound tracks only, with a progress strip as picture.",
    "   /K      Only show what each frame changes.",
    "   /A##    Height: 1 = interlaced, 2 = doubled, 3 = as stored.",
    "   /Z      Play the sound through the buffer sound driver.",
    "   /Q      Show the frame number in the window caption.",
    "   /I#     Window: 1 = thin border, 2 = thin border, no caption, 3 = no caption, 4 = no frame.",
    "   /J      Keep playing when the window loses the focus.",
    "   /R##    Colours: 1 = remap to the screen's current palette, 2 = never remap.",
    "   /W##    Stretch the picture to this width in pixels.",
    "   /H##    Stretch the picture to this height in pixels.",
    "   /@      Don't use the SIMD kernels (even where the processor has them).",
    "   /D##    Screen size: 1 = 640x400, 2 = 640x480, 3 = 800x600, 4 = 1024x768.",
    "   /V##    Video: 1 = full screen 320x240, 2 = full screen 320x200,",
    "           3 = window through the palette, 4 = window with direct pixels;",
    "           add 128 for interlaced, 256 for smoothed 2x, 384 for no accelerated path.",
    " Keys:",
    "   Space   Pause or resume.",
    "   Enter   Show one more frame while paused; , one frame back.",
    "   Left, Right  Seek 5 seconds back or forward; Down, Up 60 seconds.",
    "   Home    Back to the first frame.",
    "   o       Show where playback is (also after each seek); press the bar to seek.",
    "   .       Skip to the next file.",
    "   Esc, q  Quit.",
    "   f       Full screen on or off.",
    "   m       Mute or unmute.",
    "   9, 0    Lower or raise the volume.",
    "   s       Save the picture as shown as a PNG file (here, else in the pictures folder).",
};

}  // namespace

// Builds the text anew on each call. The loop takes its length from the table, so lines can be
// added or removed without keeping a count.
std::string UsageText() {
    std::string text;
    for (const char* line : kUsageLines) {
        // The break goes in front of every line but the first, so the text doesn't end with an
        // empty line. The test relies on the first table line not being empty: if it were, the
        // break after it would be lost.
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

// The maker line comes from a shared constant, so the title follows when that changes; the version
// is written out here.
std::string UsageTitle() { return std::string("MovraPlay  V 3.1p - ") + kMakerLine; }

void ShowUsage() {
    // Title and text are kept in locals because ShowMessage is handed bare pointers into them,
    // which must stay valid until it returns.
    const std::string title = UsageTitle();
    const std::string text = UsageText();
    ShowMessage(title.c_str(), text.c_str(), nullptr, nullptr, 0);
}

}  // namespace movra::player

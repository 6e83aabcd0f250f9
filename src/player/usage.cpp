/*
 * Builds the help text for the command-line switches and the playback keys and shows it as a
 * message. The text is kept as a table of rows without line ends; UsageText joins them, UsageTitle
 * makes the caption, and ShowUsage hands both to ShowMessage. The table only describes the
 * switches and nothing here parses them, so a change to what a switch does has to be repeated in
 * its row.
 */
#include "player/message.h"
#include "player/options.h"

namespace movra::player {
namespace {

// A tab separates each switch or key from its description, and a row that continues the one above
// starts with blanks and a tab. The additions to /V are summed with the type: 2 + 256 = 258 stands
// for 320x200 with smoothing.
const char* const kUsageLines[] = {
    "  SYNTAX: MovraPly <Movra1 Movra2...> [/Switches]",
    "  Switches:",
    "    /P  \t- Preload the entire Movra animation.",
    "    /L##\t- Loop the animation (/L for infinite).",
    "    /F##\t- Use this frame rate (/F for fast).",
    "    /T##\t- Play the specified sound tracks.",
    "    /S  \t- Show the playback summary when finished.",
    "    /X##\t- Specifies the X coordinate of the playback.",
    "    /Y##\t- Specifies the Y coordinate of the playback.",
    "    /B  \t- Double-buffer (slower, but reduces tearing).",
    "    /M##\t- Simulate this read speed (in bytes/second).",
    "    /E##\t- Use this much extra memory for buffering.",
    "    /G  \t- Fill the extra memory buffer in MovraOpen.",
    "    /U##\t- Disable controls: 1=pause, 2=skip, 4=quit.",
    "    /N  \t- Never skip frames when falling behind.",
    "    /C  \t- Don't clear the buffer in between animations.",
    "    /O  \t- Play sound tracks only - no video.",
    "    /K  \t- Only show differences between frames.",
    "    /A##\t- Height scaling: 1=Interlace, 2=Double, 3=Force none.",
    "    /Z  \t- Use DirectSound for sound output.",
    "    /Q  \t- Show current frame number in caption.",
    "    /I# \t- Window style: 1=thin border, 2=thin, no caption, 3=no caption, 4=nothing.",
    "    /J  \t- Don't pause the video when the focus is lost.",
    "    /R##\t- Remap options: 1=remap to current system palette, 2=don't remap at all.",
    "    /W##\t- Stretch to this width in pixels (very slow!!)",
    "    /H##\t- Stretch to this height in pixels (very slow!!)",
    "    /@  \t- Don't use MMX (even if supported by the CPU).",
    "    /D##\t- Display resolution: 1=640x400, 2=640x480, 3=800x600, 4=1024x768.",
    "    /V##\t- Video type: 1=320x240, 2=320x200, 3=Standard, 4=DIBSection.",
    "        \t    Add 128 for interlaced, 256 for smoothing, or 384 for no DirectDraw.",
    "  Keys:",
    "    Space\t- Pause or resume.",
    "    Enter\t- Show one more frame while paused.",
    "    .   \t- Skip to the next file.",
    "    Esc, q\t- Quit.",
    "    f   \t- Full screen on or off.",
    "    m   \t- Mute or unmute.",
    "    9, 0\t- Lower or raise the volume.",
    "    s   \t- Save the picture as shown as a PNG file.",
};

}  // namespace

std::string UsageText() {
    std::string text;
    for (const char* line : kUsageLines) {
        // The break goes in front of every row but the first, so the text ends without one. This
        // relies on the first row not being empty.
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

std::string UsageTitle() { return std::string("MovraPlay  V 3.1p - ") + kMakerLine; }

void ShowUsage() {
    const std::string title = UsageTitle();
    const std::string text = UsageText();
    ShowMessage(title.c_str(), text.c_str(), nullptr, nullptr, 0);
}

}  // namespace movra::player

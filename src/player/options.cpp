/*
 * Parses settings by removing each recognised switch from a text and storing its value in one
 * shared options object. What remains is either file names or, if it still holds a '/', a mistake
 * that shows the usage text. PlayFiles may parse two texts in turn, so most switches use the
 * current setting as their fallback and the later text overrides the earlier one.
 */
#include "player/options.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "player/message.h"
#include "sound/buffer_driver.h"

namespace movra::player {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where a /letter switch starts, from pos on; npos when none.
size_t FindSwitch(const std::string& text, char letter, size_t pos, bool wantNumber) {
    while ((pos = text.find('/', pos)) != std::string::npos) {
        const size_t at = pos + 1;
        if (at < text.size() && Upper(text[at]) == letter) {
            const char next = at + 1 < text.size() ? text[at + 1] : '\0';
            if (!wantNumber) {
                // A bare switch ends at the end of the text, a blank, another '/' or any character
                // below '0'. "/L/P" therefore holds two switches, while "/L5" is no bare /L. The
                // signed cast also lets bytes from 128 up end it.
                if (static_cast<signed char>(next) <= 47) return pos;
            } else if (IsDigit(next) || (next == '-' && at + 2 < text.size() && IsDigit(text[at + 2]))) {
                return pos;
            }
        }
        // The search resumes just after this '/', so a non-matching switch cannot hide the next
        // one.
        pos = at;
    }
    return std::string::npos;
}

void SetBit(uint32_t& word, uint32_t bits, bool on) { word = on ? (word | bits) : (word & ~bits); }

}  // namespace

// A new run assigns fresh defaults to this same object, so references taken earlier stay valid and
// see the new values.
PlayerOptions& Options() {
    static PlayerOptions options;
    return options;
}

// Bytes from 128 up, as in UTF-8 names, are not blank whether char is signed or unsigned.
bool IsBlank(char c) { return c >= 1 && c <= 32; }

void Trim(std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    text = text.substr(b, e - b);
}

bool TakeFlagSwitch(std::string& text, char letter) {
    const size_t pos = FindSwitch(text, letter, 0, false);
    if (pos == std::string::npos) return false;
    text.erase(pos, 2);
    return true;
}

int32_t TakeNumberSwitch(std::string& text, char letter, int32_t fallback) {
    const size_t pos = FindSwitch(text, letter, 0, true);
    if (pos == std::string::npos) return fallback;
    size_t i = pos + 2;
    const bool negative = text[i] == '-';
    if (negative) ++i;
    // 64 bits, capped, so that a long digit string can't wrap into range.
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at 2^32 keeps the next multiplication by ten well inside 64 bits. The flag
        // remembers the overflow, and the loop still runs over the remaining digits.
        if (value > (int64_t{1} << 32)) {
            overflow = true;
            value = int64_t{1} << 32;
        }
    }
    if (negative) value = -value;
    if (overflow || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return fallback;  // the '/' stays and the parse fails
    // Only the switch and its digits go: "/X10/Y20" becomes "/Y20".
    text.erase(pos, i - pos);
    return static_cast<int32_t>(value);
}

void TakeNextFileName(std::string& list, std::string& name) {
    size_t b = 0;
    while (b < list.size() && IsBlank(list[b])) ++b;
    list.erase(0, b);
    name.clear();
    if (list.empty()) return;
    if (list[0] == '"') {
        const size_t close = list.find('"', 1);
        if (close != std::string::npos) {
            name = list.substr(1, close - 1);
            list.erase(0, close + 1);
        } else {
            // Without a closing quote the whole rest of the list becomes the name, opening quote
            // included.
            name = list;
            list.clear();
        }
    } else {
        size_t e = 0;
        while (e < list.size() && !IsBlank(list[e])) ++e;
        name = list.substr(0, e);
        size_t r = e;
        while (r < list.size() && IsBlank(list[r])) ++r;
        // A comma separates names only after a blank: "one , two" gives "one" and "two", but
        // "one,two" is a single name.
        if (r < list.size() && list[r] == ',') ++r;
        list.erase(0, r);
    }
    Trim(name);
    Trim(list);
}

bool HasExtension(const std::string& name) {
    // Scanning from the end and stopping at a folder separator keeps a dot in a folder name from
    // counting: "my.dir/clip" has no extension.
    for (size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        if (c == '.') return true;
        // '/' separates folders here as the backslash does on the original desktop.
        if (c == ':' || c == '\\' || c == '/') return false;
    }
    return false;
}

bool ParsePlayerOptions(std::string& text) {
    PlayerOptions& o = Options();
    Trim(text);
    o.x = TakeNumberSwitch(text, 'X', o.x);
    o.y = TakeNumberSwitch(text, 'Y', o.y);
    if (TakeFlagSwitch(text, 'B')) o.windowFlags |= PLAYER_DOUBLE_BUFFER;
    if (TakeFlagSwitch(text, 'C')) o.windowFlags |= PLAYER_KEEP_BUFFER;
    if (TakeFlagSwitch(text, 'O')) o.soundOnly = true;
    o.readRate = TakeNumberSwitch(text, 'M', o.readRate);
    // This bit follows the rate both ways, so a later /M0 clears what an earlier text had set.
    SetBit(o.openOptions, 0x800, o.readRate != 0);
    o.extraBuffer = TakeNumberSwitch(text, 'E', o.extraBuffer);
    // The numbered form is tried first, and the bare /L, which loops without end, only when that
    // gave 0. /L0 is removed but leaves the loop count as it was.
    const int32_t loops = TakeNumberSwitch(text, 'L', 0);
    if (loops != 0) {
        o.loops = loops;
    } else if (TakeFlagSwitch(text, 'L')) {
        o.loops = -1;
    }
    if (TakeFlagSwitch(text, 'P')) o.openOptions |= 0x200;
    if (TakeFlagSwitch(text, 'N')) o.openOptions |= 0x400;
    if (TakeFlagSwitch(text, '@')) o.noMmx = true;
    if (TakeFlagSwitch(text, 'G')) o.openOptions |= 0x100;
    // Bits 13 to 19 hold this value, and the current bits are the fallback, so a missing /T
    // changes nothing. /T5 stores 5 << 13 = 0xA000.
    const auto tracks = static_cast<uint32_t>(
        TakeNumberSwitch(text, 'T', static_cast<int32_t>((o.openOptions >> 13) & 0x7F)));
    o.openOptions = (o.openOptions & ~0xFE000u) | ((tracks & 0x7F) << 13);
    // Here 255 means not given. A negative number turns into a huge unsigned one and is ignored
    // too. Values 1 to 3 go into bits 20 and 21, while 0 and 4 to 254 just clear them.
    const auto height = static_cast<uint32_t>(TakeNumberSwitch(text, 'A', 255));
    if (height < 255) {
        o.openOptions &= ~0x300000u;
        if (height >= 1 && height <= 3) o.openOptions |= height << 20;
    }
    int32_t rate = TakeNumberSwitch(text, 'F', o.frameRate);
    // Small negative rates are scaled by 100, so /F-15 becomes -1500, but -1 keeps its meaning of
    // no override and anything below -1500 is taken as already scaled.
    if (rate < 0 && rate != -1 && rate >= -1500) rate *= 100;
    o.frameRate = rate;
    if (TakeFlagSwitch(text, 'F')) o.frameRate = 0;
    if (o.frameRate != -1) o.openOptions |= 0x80;
    o.disabledControls = TakeNumberSwitch(text, 'U', o.disabledControls);
    if (TakeFlagSwitch(text, 'S')) o.showSummary = true;
    if (TakeFlagSwitch(text, 'K')) o.differencesOnly = true;
    if (TakeFlagSwitch(text, 'Q')) o.frameInCaption = true;
    // Stores whether the driver could be installed, not merely that it was asked for.
    if (TakeFlagSwitch(text, 'Z')) o.directSound = sound::InstallDirectSoundDriver(nullptr);
    // Any number but 255 first clears the three style bits, so /I0 returns to the normal frame.
    const int32_t style = TakeNumberSwitch(text, 'I', 255);
    if (style != 255) {
        o.windowFlags &= ~(PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER);
        switch (style) {
        case 1: o.windowFlags |= PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER; break;
        case 2: o.windowFlags |= PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER; break;
        case 3: o.windowFlags |= PLAYER_NO_CAPTION; break;
        case 4: o.windowFlags |= PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME; break;
        default: break;
        }
    }
    o.remap = static_cast<uint8_t>(TakeNumberSwitch(text, 'R', 0));
    // The fallback 1024 has neither mode bit and is no type from 1 to 4, so it changes nothing.
    // /V386 is 0x180 + 2: it turns DirectDraw off and stores type 2 + 21 = 23.
    const auto video = static_cast<uint32_t>(TakeNumberSwitch(text, 'V', 1024));
    switch (video & 0x180) {
    case 0x180: o.windowFlags |= PLAYER_NO_DIRECTDRAW; break;
    case 0x100: o.windowFlags |= PLAYER_SMOOTH; break;
    case 0x080: o.windowFlags |= PLAYER_INTERLACE; break;
    default: break;
    }
    const uint32_t type = video & ~0x180u;
    if (type >= 1 && type <= 4) o.windowFlags = (o.windowFlags & ~PLAYER_VIDEO_TYPE) | (type + 21);
    if (TakeFlagSwitch(text, 'J')) o.playWithoutFocus = true;
    o.stretchHeight = TakeNumberSwitch(text, 'H', o.stretchHeight);
    o.stretchWidth = TakeNumberSwitch(text, 'W', o.stretchWidth);
    o.displayMode = TakeNumberSwitch(text, 'D', o.displayMode);
    // Comes after /V so that sound-only playback overrides any video type chosen there.
    if (o.soundOnly) o.windowFlags = (o.windowFlags & ~PLAYER_VIDEO_TYPE) | 24;
    // An unknown or repeated switch, a number out of range and a folder separator in a name all
    // end here. Options taken before this point stay set.
    if (text.find('/') != std::string::npos) {
        ShowUsage();
        return false;
    }
    return true;
}

}  // namespace movra::player

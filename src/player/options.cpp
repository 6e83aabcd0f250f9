#include "player/options.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <limits>

#include "movra/movra.h"
#include "player/message.h"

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

// One parse of a switch text: the options it changes, and what an earlier
// switch decided for a later one.
struct SwitchParse {
    PlayerOptions& o;
    bool loopsCounted = false;  // /L## gave a count: a bare /L is not taken
};

// A switch and its effect, applied only when the switch is in the text, so
// that a second parse (the caller's switches after the self-play slot's)
// keeps what the first set unless it gives the switch again.
struct SwitchRule {
    char letter;
    bool number;  // /letter followed by a decimal number; else a bare /letter
    void (*apply)(SwitchParse& parse, int32_t value);
    bool (*when)(const SwitchParse& parse) = nullptr;  // null: always looked for
};

void SetWindowStyle(PlayerOptions& o, int32_t style) {
    if (style == 255) return;
    o.windowFlags &= ~(PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER);
    switch (style) {
    case 1: o.windowFlags |= PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER; break;
    case 2: o.windowFlags |= PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME | PLAYER_THIN_BORDER; break;
    case 3: o.windowFlags |= PLAYER_NO_CAPTION; break;
    case 4: o.windowFlags |= PLAYER_NO_CAPTION | PLAYER_NO_MODAL_FRAME; break;
    default: break;
    }
}

// Bits 7 and 8 choose a blit modifier, the rest of the number the video type.
void SetVideoType(PlayerOptions& o, uint32_t video) {
    switch (video & 0x180) {
    case 0x180: o.windowFlags |= PLAYER_NO_DIRECTDRAW; break;
    case 0x100: o.windowFlags |= PLAYER_SMOOTH; break;
    case 0x080: o.windowFlags |= PLAYER_INTERLACE; break;
    default: break;
    }
    const uint32_t type = video & ~0x180u;
    if (type >= 1 && type <= 4) o.windowFlags = (o.windowFlags & ~PLAYER_VIDEO_TYPE) | (type + 21);
}

void SetHeightMode(PlayerOptions& o, uint32_t height) {
    if (height >= 255) return;
    o.openOptions &= ~MOVRA_OPT_NO_SCALING;
    if (height == 1) o.openOptions |= MOVRA_OPT_INTERLACE;
    if (height == 2) o.openOptions |= MOVRA_OPT_DOUBLE;
    if (height == 3) o.openOptions |= MOVRA_OPT_NO_SCALING;
}

// /F-n with n up to 1500 counts milliseconds; the option keeps 1/100 ms.
int32_t FrameRateValue(int32_t rate) { return rate < 0 && rate != -1 && rate >= -1500 ? rate * 100 : rate; }

// In the order they are taken: the order matters where one form of a
// letter is tried before another.
constexpr SwitchRule kSwitches[] = {
    {'X', true, [](SwitchParse& p, int32_t v) { p.o.x = v; }},
    {'Y', true, [](SwitchParse& p, int32_t v) { p.o.y = v; }},
    {'B', false, [](SwitchParse& p, int32_t) { p.o.windowFlags |= PLAYER_DOUBLE_BUFFER; }},
    {'C', false, [](SwitchParse& p, int32_t) { p.o.windowFlags |= PLAYER_KEEP_BUFFER; }},
    {'O', false, [](SwitchParse& p, int32_t) { p.o.soundOnly = true; }},
    {'M', true,
     [](SwitchParse& p, int32_t v) {
         p.o.readRate = v;
         SetBit(p.o.openOptions, MOVRA_OPT_SIMULATE_READ_RATE, v != 0);
     }},
    {'E', true, [](SwitchParse& p, int32_t v) { p.o.extraBuffer = v; }},
    {'L', true,
     [](SwitchParse& p, int32_t v) {
         if (v == 0) return;
         p.o.loops = v;
         p.loopsCounted = true;
     }},
    {'L', false, [](SwitchParse& p, int32_t) { p.o.loops = -1; }, [](const SwitchParse& p) { return !p.loopsCounted; }},
    {'P', false, [](SwitchParse& p, int32_t) { p.o.openOptions |= MOVRA_OPT_PRELOAD; }},
    {'N', false, [](SwitchParse& p, int32_t) { p.o.openOptions |= MOVRA_OPT_NEVER_SKIP; }},
    {'@', false, [](SwitchParse& p, int32_t) { p.o.noMmx = true; }},
    {'G', false, [](SwitchParse& p, int32_t) { p.o.openOptions |= MOVRA_OPT_FILL_READAHEAD; }},
    {'T', true,
     [](SwitchParse& p, int32_t v) {
         p.o.openOptions = (p.o.openOptions & ~MOVRA_OPT_ALL_TRACKS) | (static_cast<uint32_t>(v) & 0x7F) * MOVRA_OPT_TRACK0;
     }},
    {'A', true, [](SwitchParse& p, int32_t v) { SetHeightMode(p.o, static_cast<uint32_t>(v)); }},
    {'F', true, [](SwitchParse& p, int32_t v) { p.o.frameRate = FrameRateValue(v); }},
    {'F', false, [](SwitchParse& p, int32_t) { p.o.frameRate = 0; }},
    {'U', true, [](SwitchParse& p, int32_t v) { p.o.disabledControls = v; }},
    {'S', false, [](SwitchParse& p, int32_t) { p.o.showSummary = true; }},
    {'K', false, [](SwitchParse& p, int32_t) { p.o.differencesOnly = true; }},
    {'Q', false, [](SwitchParse& p, int32_t) { p.o.frameInCaption = true; }},
    {'Z', false, [](SwitchParse& p, int32_t) { p.o.bufferDriverAsked = true; }},
    {'I', true, [](SwitchParse& p, int32_t v) { SetWindowStyle(p.o, v); }},
    {'R', true, [](SwitchParse& p, int32_t v) { p.o.remap = static_cast<uint8_t>(v); }},
    {'V', true, [](SwitchParse& p, int32_t v) { SetVideoType(p.o, static_cast<uint32_t>(v)); }},
    {'J', false, [](SwitchParse& p, int32_t) { p.o.playWithoutFocus = true; }},
    {'H', true, [](SwitchParse& p, int32_t v) { p.o.stretchHeight = v; }},
    {'W', true, [](SwitchParse& p, int32_t v) { p.o.stretchWidth = v; }},
    {'D', true, [](SwitchParse& p, int32_t v) { p.o.displayMode = v; }},
};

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

std::string PlayableName(const std::string& name) {
    auto exists = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0;
    };
    // A name that exists is taken as it stands, even without an extension.
    if (name.empty() || name[0] == ':' || HasExtension(name) || exists(name)) return name;
    // Names are case-sensitive here: the lower-case form is the usual one.
    if (!exists(name + ".Mvr") && exists(name + ".mvr")) return name + ".mvr";
    return name + ".Mvr";
}

bool ParsePlayerOptions(std::string& text) {
    Trim(text);
    SwitchParse parse{Options()};
    for (const SwitchRule& rule : kSwitches) {
        if (rule.when != nullptr && !rule.when(parse)) continue;
        if (rule.number) {
            const size_t before = text.size();
            const int32_t value = TakeNumberSwitch(text, rule.letter, 0);
            if (text.size() != before) rule.apply(parse, value);
        } else if (TakeFlagSwitch(text, rule.letter)) {
            rule.apply(parse, 0);
        }
    }
    PlayerOptions& o = parse.o;
    // -1 is no override, however it came about (a slot's /F15, then /F-1).
    SetBit(o.openOptions, MOVRA_OPT_RATE_OVERRIDE, o.frameRate != -1);
    if (o.soundOnly) o.windowFlags = (o.windowFlags & ~PLAYER_VIDEO_TYPE) | 24;
    const size_t bad = text.find('/');
    if (bad == std::string::npos) return true;
    size_t end = bad + 1;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '/') ++end;
    const std::string which = text.substr(bad, end - bad);
    ShowMessage(nullptr, "  Bad switch: ", which.c_str(), " (try --help)", 1);
    return false;
}

}  // namespace movra::player

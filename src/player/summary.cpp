/*
 * Formats the playback statistics as text and shows them in a message box. SummaryText builds each
 * line with the Append helpers and FormatDuration, which add to the end of one string, so the
 * order of calls is the order on screen.
 */
#include "player/summary.h"

#include <cstring>
#include <utility>

#include "player/message.h"

namespace movra::player {
namespace {

// Anything but 1 takes the plural, 0 included; the unit brings its own leading space.
void AppendUnit(std::string& out, uint64_t n, const char* unit) {
    out += std::to_string(n);
    out += unit;
    if (n != 1) out += 's';
}

// The display's names for its blit paths, in the words of this desktop.
std::string BlitterWords(std::string text) {
    static const std::pair<const char*, const char*> kWords[] = {
        {"Standard Windows DIBs", "Window through the palette"},
        {"DIBSection", "Window with direct pixels"},
        {"WinG", "Window with direct pixels"},
        {" with accelerated blitting (", " on the accelerated path ("},
    };
    // Each pattern is replaced once, where it first occurs, and text matching none passes
    // unchanged. The open bracket is part of the last pattern and its replacement, so what stands
    // inside the brackets survives.
    for (const auto& [from, to] : kWords)
        if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, std::strlen(from), to);
    return text;
}

}  // namespace

void AppendNumber(std::string& out, const char* label, uint32_t value) {
    out += label;
    out += std::to_string(value);
}

// Writes a / b with one decimal, cut off and not rounded: 2 / 3 gives 0.6. A divisor of 0 counts
// as 1, so a zero play time can't divide by zero.
void AppendFixed1(std::string& out, const char* label, uint64_t a, uint64_t b) {
    if (b == 0) b = 1;
    out += label;
    out += std::to_string(a / b);
    out += '.';
    out += static_cast<char>('0' + (a * 10 / b) % 10);
}

// Gives at most two units and drops the remainder: 59999 ms reads 59 seconds, and 3725000 ms reads
// 1 hour 2 minutes, without its 5 seconds.
void FormatDuration(std::string& out, uint32_t ms) {
    if (ms < 1000) {
        AppendUnit(out, ms, " millisecond");
    } else if (ms < 60000) {
        AppendUnit(out, ms / 1000, " second");
    } else if (ms < 3600000) {
        const uint32_t m = ms / 60000;
        out += std::to_string(m);
        out += m == 1 ? " minute " : " minutes ";
        AppendUnit(out, (ms % 60000) / 1000, " second");
    } else {
        const uint32_t h = ms / 3600000;
        out += std::to_string(h);
        out += h == 1 ? " hour " : " hours ";
        AppendUnit(out, (ms % 3600000) / 60000, " minute");
    }
}

std::string SummaryText(const SummaryData& data) {
    const MovraStatistics& s = data.stats;
    // The empty text is what keeps ShowSummary from opening a box when nothing was decoded.
    if (s.framesDecoded == 0) return {};
    std::string t;
    // The rate is 100000 / period, so a period of 4000 reads 25.0; a period of 0 has no rate to
    // divide out.
    t += "  Frame rate: ";
    if (s.period != 0)
        AppendFixed1(t, "", 100000, s.period);
    else
        t += "As fast as possible.";
    // Widened before multiplying, as a 32-bit product would wrap beyond 4294967 frames. The play
    // time is in milliseconds, hence the 1000.
    AppendFixed1(t, "\r\n  Frame rate obtained: ", uint64_t{s.framesDecoded} * 1000, s.playTime);
    AppendNumber(t, "\r\n  Total frames played: ", s.framesDecoded);
    AppendNumber(t, "\r\n  Skipped frames: ", s.framesSkipped);
    AppendNumber(t, "\r\n  Sound skips: ", s.soundSkips);
    t += "\r\n  Total playback time: ";
    FormatDuration(t, s.playTime);
    t += "\r\n  Total open time: ";
    FormatDuration(t, s.openTime);
    AppendNumber(t, "\r\n\r\n  Average frame size: ", s.averageRecord);
    AppendNumber(t, "\r\n  Highest one second data rate: ", data.peakSecondBytes);
    AppendNumber(t, "\r\n  Highest one second data rate start frame: ", data.peakSecondStart);
    AppendNumber(t, "\r\n  Speed of playback device: ", s.deviceSpeed);
    AppendNumber(t, "\r\n  Memory used for playback: ", s.memPeak);
    AppendNumber(t, "\r\n  Total extra buffering memory: ", s.ringCapacity);
    AppendNumber(t, "\r\n  Highest extra buffering memory used: ", s.ringPeak);
    // The shares are taken of the play time: 300 ms of 4000 gives 30000 / 4000 = 7.5. They are
    // worked out separately and need not add up to 100.
    AppendFixed1(t, "\r\n\n  Percentage spent decompressing: ", uint64_t{s.decodeTime} * 100, s.playTime);
    AppendFixed1(t, "\r\n  Percentage spent blitting: ", uint64_t{s.blitTime} * 100, s.playTime);
    AppendFixed1(t, "\r\n  Percentage spent reading: ", uint64_t{s.readTime} * 100, s.playTime);
    AppendFixed1(t, "\r\n  Percentage spent background reading: ", uint64_t{s.aheadTime} * 100, s.playTime);
    AppendNumber(t, " (when idle)\r\n\n  Slowest frame: ", s.slowestFrame);
    // One frame's time turned into a rate: 40 ms reads 25.0.
    AppendFixed1(t, "  Frame rate: ", 1000, s.slowestTime);
    // A single decoded frame has no second slowest.
    if (s.framesDecoded > 1) {
        AppendNumber(t, "\r\n  Second slowest frame: ", s.secondSlowestFrame);
        AppendFixed1(t, "  Frame rate: ", 1000, s.secondSlowestTime);
    }
    AppendNumber(t, "\r\n\r\n  Screen colors: ", data.screenColors);
    t += "\r\n  Display blitter: ";
    t += BlitterWords(data.blitterText);
    return t;
}

void ShowSummary(const SummaryData& data) {
    const std::string text = SummaryText(data);
    if (text.empty()) return;
    ShowMessage("Movra Summary", text.c_str(), nullptr, nullptr, 0);
}

}  // namespace movra::player

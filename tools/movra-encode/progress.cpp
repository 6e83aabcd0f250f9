/*
 * Draws a progress line that overwrites itself in place. Start stores the labels, total and start
 * time, and Step passes them with the elapsed time to ProgressText, which builds the bar and the
 * estimate. Start must therefore come before the steps it measures.
 */
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace movra::tools {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double UnitsPerSecond(uint64_t units, double seconds) {
    return seconds > 0 ? static_cast<double>(units) / seconds : 0.0;
}

std::string ProgressText(const char* what, const char* unit, uint64_t done, uint64_t total, double elapsed) {
    constexpr int kWidth = 30;
    // Rounds down: 150 of 300 fills 15 of 30 places. A zero total gives a full bar instead of a
    // division by zero, and min keeps an overshooting count within the width.
    const int filled = total ? static_cast<int>(kWidth * std::min(done, total) / total) : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    char text[160];
    std::snprintf(text, sizeof text, "%s [%s] %llu/%llu %s", what, bar.c_str(), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit);
    std::string line = text;
    const double rate = UnitsPerSecond(done, elapsed);
    if (done > 0 && done < total && rate > 0) {
        const double left = std::round(static_cast<double>(total - done) / rate);
        // 100 of 300 units in 50 s leave 100 s, shown as 1:40. The cap keeps a huge estimate from
        // overflowing the integer.
        const long long secs = left < 359999 ? static_cast<long long>(left) : 359999;
        std::snprintf(text, sizeof text, ", %lld:%02lld left", secs / 60, secs % 60);
        line += text;
    }
    return line;
}

Progress::Progress(bool show, bool terminal, FILE* out, SecondsClock clock)
    : show_(show && terminal), out_(out), clock_(std::move(clock)) {}

void Progress::Start(const char* what, const char* unit, uint64_t total) {
    // Only the pointers are kept, so both strings must outlive the steps that follow.
    what_ = what;
    unit_ = unit;
    total_ = total;
    start_ = clock_();
    drawn_ = false;
    Step(0);
}

void Progress::Note(const char* what) {
    if (!show_) return;
    // Erasing to the end of the line keeps a shorter text from leaving the tail of a longer one.
    std::fprintf(out_, "\r\033[K%s", what);
    std::fflush(out_);
}

void Progress::Step(uint64_t done) {
    if (!show_) return;
    const double now = clock_();
    if (drawn_ && done > 0 && done < total_ && now - last_ < 0.1) return;
    drawn_ = true;
    last_ = now;
    std::fprintf(out_, "\r\033[K%s", ProgressText(what_, unit_, done, total_, now - start_).c_str());
    std::fflush(out_);
}

void Progress::Done() {
    if (show_) std::fputs("\r\033[K", out_);
}

}  // namespace movra::tools

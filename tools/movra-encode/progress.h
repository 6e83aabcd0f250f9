// The progress line on a terminal: what is being done, how far, and the
// time left at the pace of this step so far; and the pace of a whole run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace movra::tools {

// Seconds on a clock that only goes forward.
using SecondsClock = std::function<double()>;
double SteadySeconds();

// The line for `done` of `total` units, `elapsed` seconds after the step
// began: "encoding [###...] 150/300 frames, 0:02 left". The time left comes
// from the pace so far and is shown while some units are done and some left.
std::string ProgressText(const char* what, const char* unit, uint64_t done, uint64_t total, double elapsed);

// Units a second over a run of `seconds` (0 when no time was measured).
double UnitsPerSecond(uint64_t units, double seconds);

class Progress {
public:
    // Draws on `out` only when show is set and `terminal` is true.
    Progress(bool show, bool terminal, FILE* out, SecondsClock clock = SteadySeconds);

    // A step that counts: its pace is measured from here.
    void Start(const char* what, const char* unit, uint64_t total);
    // A step without a count ("planning the trees").
    void Note(const char* what);
    // Redrawn at most ten times a second, and always at the first and last unit.
    void Step(uint64_t done);
    // Clears the line.
    void Done();

private:
    bool show_;
    FILE* out_;
    SecondsClock clock_;
    const char* what_ = "";
    const char* unit_ = "";
    uint64_t total_ = 0;
    double start_ = 0, last_ = 0;
    bool drawn_ = false;
};

}  // namespace movra::tools

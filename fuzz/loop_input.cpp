/*
 * Turns the control byte into player switches and plays the file through PlayFiles on a virtual
 * clock, with a limit on the frames shown and on the time taken. A frame hook guards the first
 * limit and a timer the second; whichever trips first posts a Close event, so that a run which
 * would not end still returns and can be reported. The checks come after the timer and hook are
 * gone.
 */
#include "fuzz/loop_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/headless/headless.h"
#include "player/play_loop.h"

namespace movra::fuzz {
namespace {

// Files with more frames are left alone: one input stays fast.
constexpr uint32_t kMaxFrames = 64;
// Virtual time a pass may take beyond its frames' periods: the last
// frame's hold while its sound plays out (at most the ring and a second).
constexpr uint32_t kPassSlackMs = 10000;

void Check(bool ok, const char* what) {
    if (!ok) CheckFailed("loop", what);
}

// The count is read byte by byte, lowest first, from offset 12. A file too short to hold it gives
// 0 and is still played, with one frame allowed per pass.
uint32_t FrameCount(const uint8_t* file, size_t size) {
    if (size < 16) return 0;
    return uint32_t{file[12]} | uint32_t{file[13]} << 8 | uint32_t{file[14]} << 16 | uint32_t{file[15]} << 24;
}

struct Plan {
    uint32_t loops, periodMs;
    bool list;
    std::string switches;
};

// Both tables share one index, so their entries must stay paired. For example, 0x95 gives "/L3
// /F100 /T0", a period of 10 ms and a list of two.
Plan PlanFor(uint8_t c) {
    static const char* const kRates[4] = {"/F", "/F100", "/F25", "/F"};
    static const uint32_t kPeriods[4] = {0, 10, 40, 0};
    Plan p{2 + (c & 3u), kPeriods[(c >> 2) & 3], (c & 0x80) != 0, ""};
    p.switches = "/L" + std::to_string(p.loops) + " " + kRates[(c >> 2) & 3];
    if (c & 0x10) p.switches += " /T0";
    if (c & 0x20) p.switches += " /N";
    if (c & 0x40) p.switches += " /P";
    return p;
}

// The player's name for the file: a memory file, reached through /proc.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("movra-loop", 0)) {
        Check(fd_ >= 0, "memfd_create");
        Check(::write(fd_, data, size) == static_cast<ssize_t>(size), "write");
    }
    // The path names this descriptor, so the object must outlive the playing; a copy would close
    // it twice.
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

void StartHeadless() {
    static const bool started = [] {
        ::setenv("MOVRA_PLATFORM", "headless", 1);
        Check(platform::ActiveBackend() != nullptr, "headless backend");
        platform::UseVirtualClock(true);
        return true;
    }();
    (void)started;
    platform::headless::ClearRecords();
    platform::SetVirtualTime(1000);
}

}  // namespace

void RunLoopInput(const uint8_t* data, size_t size) {
    if (size < kLoopControlBytes) return;
    const uint8_t* file = data + kLoopControlBytes;
    const size_t fileSize = size - kLoopControlBytes;
    const uint32_t frames = FrameCount(file, fileSize);
    if (frames > kMaxFrames) return;
    const Plan plan = PlanFor(data[0]);
    StartHeadless();
    MemoryFile memory(file, fileSize);
    std::vector<std::string> names{memory.Path()};
    if (plan.list) names.push_back(memory.Path());

    // A pass shows each frame once (the ring frame stands for frame 0).
    const uint64_t passes = uint64_t{plan.loops} * names.size();
    // Three loops of a list of two make 6 passes: with 10 frames at 10 ms, that allows 60 frames
    // and 60600 ms.
    const uint64_t mostFrames = passes * (frames == 0 ? 1 : frames);
    const uint64_t mostMs = passes * (uint64_t{frames} * plan.periodMs + kPassSlackMs);
    const uint32_t start = platform::TimeGetTime();
    uint64_t shown = 0;
    bool overran = false;
    auto stop = [&overran] {
        if (!overran) platform::headless::PushEvent({platform::EventType::Close, 0, 0});
        overran = true;
    };
    player::SetFrameHook([&](uint32_t) {
        if (++shown > mostFrames) stop();
    });
    platform::PeriodicTimers* timers = platform::ActiveBackend()->timers;
    const platform::TimerId timer = timers->StartTimer(static_cast<uint32_t>(std::min<uint64_t>(mostMs, 1u << 30)), stop);
    player::PlayFiles(plan.switches, names);
    timers->StopTimer(timer);
    // The hook refers to local variables of this function, so it must not stay installed after the
    // return.
    player::SetFrameHook(nullptr);
    platform::headless::ClearRecords();
    Check(shown <= mostFrames, "more frames shown than the passes hold");
    Check(!overran, "the run outlasted its passes");
    Check(platform::TimeGetTime() - start <= mostMs, "the run outlasted its passes");
}

}  // namespace movra::fuzz

// What the GStreamer and thumbnailer tests share: the environment that
// points GStreamer at the build's plugin with a registry of the test's own,
// a runner for the command-line tools, and the conformance files' expected
// pictures and sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "movra/movra.h"

namespace movra::gsttest {

// Sets GST_PLUGIN_PATH and GST_REGISTRY (in a temporary folder removed at
// exit) and initialises GStreamer in this process once.
void InitGStreamer();
// The test's temporary folder (made by InitGStreamer or on first use).
const std::string& TempDir();

struct RunResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string output;  // standard output and standard error together
};
// Runs a shell command line with the test's environment (plus, in the
// sanitizer build, the sanitizer runtime preloaded for programs that are
// not built with it).
RunResult RunCommand(const std::string& command);
std::string Quote(const std::string& s);

std::vector<std::string> ConformanceNames();  // "anim_160x120", ...
std::string ConformancePath(const std::string& name, const char* suffix = ".mvr");
std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

struct Expected {
    MovraHeader header{};
    uint32_t shownHeight = 0;
    uint32_t period = 0;  // hundredths of a millisecond
    std::vector<std::vector<uint8_t>> rgb;  // one picture per frame, RGB
    std::vector<uint8_t> pcm;               // track 0, all of it
    uint32_t pcmBytesPerSecond = 0;         // 0: no track 0
    uint32_t pcmFrameBytes = 0;
    // Nanoseconds of frame n.
    uint64_t FrameTime(uint64_t n) const { return n * period * 10000ull; }
    // The sound that plays while the pictures show.
    size_t PcmShownBytes() const;
};
Expected LoadExpected(const std::string& name);

}  // namespace movra::gsttest

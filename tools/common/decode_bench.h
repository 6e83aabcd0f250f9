// Decodes a file's frames over and over in memory and sets the time per
// pixel beside that of copying the same picture bytes once per frame.
#pragma once

#include <cstdint>
#include <string>

namespace movra::tools {

struct BenchResult {
    uint64_t frames = 0;
    double framesPerSecond = 0;
    double nsPerPixel = 0;
    double memcpyNsPerPixel = 0;
    double ratioToMemcpy = 0;
};

// Runs for about seconds (at least one pass over the frames).
bool RunDecodeBench(const std::string& path, double seconds, BenchResult& result, std::string& error);

std::string FormatBenchResult(const BenchResult& result);

}  // namespace movra::tools

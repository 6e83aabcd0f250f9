/*
 * Measures decoding speed by playing a preloaded file's frames into a sink again and again until
 * enough decoding time has added up. After each pass the current picture is copied once per frame
 * as a yardstick. Both times are divided by the same pixel total, so their ratio tells how many
 * plain copies one decoded frame costs.
 */
#include "common/decode_bench.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/frame_player.h"
#include "common/frame_sinks.h"

namespace movra::tools {
namespace {

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

}  // namespace

bool RunDecodeBench(const std::string& path, double seconds, BenchResult& result, std::string& error) {
    result = BenchResult{};
    OpenSettings settings;
    settings.options = MOVRA_OPT_NEVER_SKIP | MOVRA_OPT_PRELOAD;
    Movra* movra = OpenForDecoding(path, settings, error);
    if (movra == nullptr) return false;
    FramePlayer player(movra);
    if (!player.Prepare(error)) {
        MovraClose(movra);
        return false;
    }
    const uint32_t frames = movra->header.frameCount;
    const size_t pixels = player.Picture().size();
    // At least one byte, so that the buffer exists even for an empty picture.
    std::vector<uint8_t> copy(pixels == 0 ? 1 : pixels);
    NullSink sink;
    double decodeNs = 0;
    double copyNs = 0;
    bool ok = true;
    // Decoding and copying alternate pass by pass so that both see the
    // same machine state.
    do {
        const Clock::time_point start = Clock::now();
        ok = player.Play(frames, sink, true, error);
        // Only decoding counts towards the requested seconds; the copying comes on top. The test
        // at the end of the loop means that even 0 seconds gives one pass.
        decodeNs += NanosecondsSince(start);
        if (!ok) break;
        const Clock::time_point copyStart = Clock::now();
        for (uint32_t i = 0; i < frames; ++i) {
            std::memcpy(copy.data(), player.Picture().data(), pixels);
            // Tells the compiler that the copied bytes may be read here, so it cannot drop the
            // repeated copies.
            asm volatile("" : : "r"(copy.data()) : "memory");
        }
        copyNs += NanosecondsSince(copyStart);
    } while (decodeNs < seconds * 1e9);
    MovraClose(movra);
    if (!ok) return false;
    result.frames = player.FramesShown();
    const double totalPixels = static_cast<double>(result.frames) * static_cast<double>(pixels);
    // 600 frames in 2e9 ns give 300 frames per second.
    result.framesPerSecond = decodeNs > 0 ? static_cast<double>(result.frames) * 1e9 / decodeNs : 0;
    // With no pixels the per-pixel times stay 0, and the ratio below then stays 0 too.
    if (totalPixels > 0) {
        result.nsPerPixel = decodeNs / totalPixels;
        result.memcpyNsPerPixel = copyNs / totalPixels;
    }
    result.ratioToMemcpy = result.memcpyNsPerPixel > 0 ? result.nsPerPixel / result.memcpyNsPerPixel : 0;
    return true;
}

std::string FormatBenchResult(const BenchResult& result) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "frames_per_second %.1f\nns_per_pixel %.4f\nmemcpy_ns_per_pixel %.4f\nratio_to_memcpy %.2f\n",
                  result.framesPerSecond, result.nsPerPixel, result.memcpyNsPerPixel, result.ratioToMemcpy);
    return text;
}

}  // namespace movra::tools

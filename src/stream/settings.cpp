#include "stream/settings.h"

#include <atomic>

#include "movra/movra.h"

namespace movra::stream {
namespace {

std::atomic<uint32_t> g_readRate{0};
std::atomic<int32_t> g_rateOverride{0};

}  // namespace

uint32_t SimulatedReadRate() { return g_readRate.load(std::memory_order_relaxed); }
int32_t FrameRateOverride() { return g_rateOverride.load(std::memory_order_relaxed); }

}  // namespace movra::stream

extern "C" void MovraSetReadRate(uint32_t bytesPerSecond) {
    movra::stream::g_readRate.store(bytesPerSecond, std::memory_order_relaxed);
}

extern "C" void MovraSetFrameRateOverride(int32_t framesPerSecond) {
    // A positive rate becomes a period in hundredths of a millisecond, kept
    // in the header field's own convention (negative).
    const int32_t v = framesPerSecond > 0 ? -(100000 / framesPerSecond) : framesPerSecond;
    movra::stream::g_rateOverride.store(v, std::memory_order_relaxed);
}

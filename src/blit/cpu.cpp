/*
 * Decides whether the blit code may use SIMD and which instruction sets beyond SSE2 the processor
 * has. SimdLevel returns the stored level and turns to DetectSimd while it is undecided.
 * DetectSimd combines the processor's ability, kept after the first examination, with the disabled
 * flag. MovraUseMMX sets or clears that flag and has the level recomputed at once.
 */
#include "blit/cpu.h"

#include <atomic>

#include "movra/movra.h"

namespace movra::blit {
namespace {

// Written without locking by design: every writer computes the same value.
std::atomic<uint32_t> g_level{kLevelUndecided};
std::atomic<bool> g_detected{false};
std::atomic<bool> g_present{false};
std::atomic<bool> g_disabled{false};

bool ProcessorHasSimd() {
#if defined(__x86_64__)
    return true;  // SSE2 is part of x86-64
#elif defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    // The present bit then stays false, so MovraUseMMX (1) cannot raise the level above plain.
    return false;
#endif
}

}  // namespace

uint32_t SimdFeatures() {
    static const uint32_t features = [] {
        uint32_t f = 0;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3")) f |= kFeatureSsse3;
        // AVX2 also needs the system to save the wide registers, which the check covers.
        if (__builtin_cpu_supports("avx2")) f |= kFeatureAvx2;
#endif
        return f;
    }();
    return features;
}

uint32_t DetectSimd() {
    if (!g_detected.load(std::memory_order_relaxed)) {
        g_present.store(ProcessorHasSimd(), std::memory_order_relaxed);
        g_detected.store(true, std::memory_order_relaxed);
    }
    const uint32_t level = g_detected.load(std::memory_order_relaxed) && g_present.load(std::memory_order_relaxed) &&
                                   !g_disabled.load(std::memory_order_relaxed)
                               ? kLevelSimd
                               : kLevelPlain;
    g_level.store(level, std::memory_order_relaxed);
    return level;
}

uint32_t SimdLevel() {
    const uint32_t level = g_level.load(std::memory_order_relaxed);
    return level != kLevelUndecided ? level : DetectSimd();
}

}  // namespace movra::blit

extern "C" uint32_t MovraUseMMX(uint32_t mode) {
    using namespace movra::blit;
    // Values other than 0 and 1 leave the flag alone, so such a call only reports whether SIMD is
    // in use.
    if (mode == 0) g_disabled.store(true, std::memory_order_relaxed);
    if (mode == 1) g_disabled.store(false, std::memory_order_relaxed);
    return DetectSimd() == kLevelSimd ? 1u : 0u;
}

/*
 * Gives the time as a wrapping 32-bit millisecond count, taken from the monotonic clock or from an
 * atomic counter, as a flag decides at each read. Waiting sleeps on the real clock but moves the
 * counter forward on the virtual one.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace movra::platform {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<uint32_t> g_virtualTime{0};

uint32_t RealTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t TimeGetTime() {
    return g_virtual.load(std::memory_order_acquire) ? g_virtualTime.load(std::memory_order_acquire) : RealTime();
}

void UseVirtualClock(bool on) { g_virtual.store(on, std::memory_order_release); }
bool VirtualClockInUse() { return g_virtual.load(std::memory_order_acquire); }
void SetVirtualTime(uint32_t ms) { g_virtualTime.store(ms, std::memory_order_release); }
void StepVirtualTime(uint32_t ms) { g_virtualTime.fetch_add(ms, std::memory_order_acq_rel); }

void WaitUntil(uint32_t start, uint32_t ms) {
    if (VirtualClockInUse()) {
        // The unsigned difference stays right across the wrap: start 0xFFFFFFF0 and time 0x10 give
        // 32.
        const uint32_t passed = TimeGetTime() - start;
        if (passed < ms) StepVirtualTime(ms - passed);
        return;
    }
    for (;;) {
        const uint32_t passed = TimeGetTime() - start;
        if (passed >= ms) return;
        const uint32_t left = ms - passed;
        // The sleep ends 1 ms early because it may overrun; yielding covers the rest.
        if (left > 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(left - 1));
        else
            std::this_thread::yield();
    }
}

}  // namespace movra::platform

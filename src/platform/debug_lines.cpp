/*
 * Builds diagnostic lines and passes them to DebugOutput if the profile switch is on, caching that
 * switch in one atomic value.
 */
#include "platform/debug_lines.h"

#include <atomic>
#include <string>

#include "platform/debug.h"
#include "platform/profile.h"

namespace movra::platform {
namespace {

// Bit 8 marks the switch as read, so the profile is consulted only once.
constexpr uint32_t kDebugRead = 0x100;
std::atomic<uint32_t> g_debug{0};

}  // namespace

bool DebugEnabled() {
    uint32_t v = g_debug.load(std::memory_order_acquire);
    // Threads arriving together may each read the profile; each stores a complete value, so no
    // lock is needed.
    if ((v & kDebugRead) == 0) {
        const int key = GetProfileInt("Movra", "Debug", 0);
        // Only the value 1 switches debugging on.
        v = kDebugRead | (key == 1 ? 1u : 0u);
        g_debug.store(v, std::memory_order_release);
    }
    return (v & 1u) != 0;
}

void DebugLine(const char* text) {
    if (!DebugEnabled()) return;
    std::string line(text);
    line += "\r\n";
    DebugOutput(line.c_str());
}

void DebugLine(const char* text, int64_t number) {
    if (!DebugEnabled()) return;
    std::string line(text);
    line += std::to_string(number);
    line += "\r\n";
    DebugOutput(line.c_str());
}

}  // namespace movra::platform

/*
 * Holds the process's one sound driver table, which can be filled only once, and the count of open
 * tracks. MovraInstallSoundDriver copies a complete table in and then raises the installed flag;
 * SoundPoll runs the driver's service only while that flag is set and a track is open.
 */
#include "sound/driver_table.h"

#include <atomic>
#include <mutex>

namespace movra::sound {
namespace {

SoundDriver g_table{};
std::atomic<bool> g_installed{false};
std::mutex g_installLock;
std::atomic<uint32_t> g_openTracks{0};

}  // namespace

const SoundDriver& Driver() { return g_table; }
bool DriverInstalled() { return g_installed.load(std::memory_order_acquire); }

uint32_t OpenTrackCount() { return g_openTracks.load(std::memory_order_acquire); }
void AddOpenTrack() { g_openTracks.fetch_add(1, std::memory_order_acq_rel); }
void RemoveOpenTrack() {
    uint32_t n = g_openTracks.load(std::memory_order_acquire);
    // A failed exchange reloads n, so the zero test is repeated on the current count. A surplus
    // call leaves 0 instead of wrapping to 4294967295.
    while (n != 0 && !g_openTracks.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

}  // namespace movra::sound

extern "C" const SoundDriver* MovraSoundDriverTable(void) { return &movra::sound::g_table; }

extern "C" uint32_t MovraInstallSoundDriver(const SoundDriver* driver) {
    using namespace movra::sound;
    // A driver fills all eight slots: a table with an empty one is none.
    if (driver == nullptr || driver->SoundService == nullptr || driver->SoundOpenTrack == nullptr ||
        driver->SoundCloseTrack == nullptr || driver->SoundPlayedBytes == nullptr ||
        driver->SoundResetTrack == nullptr || driver->SoundSuspendTrack == nullptr ||
        driver->SoundResumeTrack == nullptr || driver->SoundSetVolumePan == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_installLock);
    if (g_installed.load(std::memory_order_acquire)) return 0;
    g_table = *driver;
    // Raised after the copy and with release order, so a thread that sees the flag through an
    // acquire load also sees the filled slots.
    g_installed.store(true, std::memory_order_release);
    return 1;
}

extern "C" void SoundPoll(void) {
    using namespace movra::sound;
    if (OpenTrackCount() != 0 && g_installed.load(std::memory_order_acquire) && g_table.SoundService != nullptr)
        g_table.SoundService();
}

/*
 * Keeps the process-wide sound state in atomics, while the last error is per thread. The first
 * backend registered stays; SoundBackend runs the starter only while there is none.
 */
#include "platform/audio.h"

#include <atomic>

namespace movra::platform {
namespace {

thread_local int32_t t_lastError = kAudioOk;
std::atomic<Backend*> g_backend{nullptr};
std::atomic<Backend* (*)()> g_starter{nullptr};
std::atomic<void (*)(const char*)> g_noDeviceReport{nullptr};
std::atomic<bool> g_noDeviceReported{false};

}  // namespace

int32_t AudioLastError() { return t_lastError; }
void SetAudioLastError(int32_t code) { t_lastError = code; }

void SetSoundBackend(Backend* backend) {
    Backend* none = nullptr;
    // Swaps only while the slot is still null, so a later or racing registration changes nothing.
    if (backend) g_backend.compare_exchange_strong(none, backend, std::memory_order_acq_rel);
}

void SetNoSoundDeviceReport(void (*report)(const char* why)) { g_noDeviceReport.store(report); }

void ReportNoSoundDevice(const char* why) {
    void (*report)(const char*) = g_noDeviceReport.load();
    // The report is tested first, so a call before one is installed does not use up the single
    // message.
    if (report && !g_noDeviceReported.exchange(true)) report(why ? why : "");
}

void SetSoundBackendStarter(Backend* (*starter)()) { g_starter.store(starter, std::memory_order_release); }

Backend* SoundBackend() {
    if (Backend* backend = g_backend.load(std::memory_order_acquire)) return backend;
    Backend* (*starter)() = g_starter.load(std::memory_order_acquire);
    if (!starter) return nullptr;
    // The starter may give null or lose a race, so the slot is read again.
    SetSoundBackend(starter());
    return g_backend.load(std::memory_order_acquire);
}

}  // namespace movra::platform

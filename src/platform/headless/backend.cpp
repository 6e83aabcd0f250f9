/*
 * Builds the headless backend and sets up and clears the state that its audio, timers, windows and
 * messages share. The first Start also applies the environment settings; later calls give the same
 * backend and renew the choice of keeping played bytes.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;

// The state is made at the first use and not freed, so code that runs at process exit can still
// reach it.
State& detail::S() {
    static State* state = new State;
    return *state;
}

Backend* Start(bool keepPlayed) {
    static Backend backend{"headless", NewAudio(), NewTimers(), NewWindows(), NewMessages()};
    KeepPlayedAudio(keepPlayed);
    SetSoundBackend(&backend);
    // A static's initialiser runs once, so a later Start doesn't undo a clock or screen set since.
    static const bool configured = (ApplyEnvironment(), true);
    (void)configured;
    return &backend;
}

// The batch interface: MOVRA_HEADLESS_CLOCK=virtual, MOVRA_HEADLESS_SCREEN=WxHxD,
// MOVRA_HEADLESS_RECORD=DIR. A malformed value is reported and ignored.
void detail::ApplyEnvironment() {
    const char* clock = std::getenv("MOVRA_HEADLESS_CLOCK");
    if (clock && *clock) {
        if (std::strcmp(clock, "virtual") == 0) {
            UseVirtualClock(true);
            // The multimedia clock's 0 reads as "no time taken" in the decoder's timers.
            SetVirtualTime(1000);
        } else if (std::strcmp(clock, "real") != 0) {
            std::fprintf(stderr, "movra headless: MOVRA_HEADLESS_CLOCK=%s: not \"virtual\" or \"real\"\n", clock);
        }
    }
    const char* screen = std::getenv("MOVRA_HEADLESS_SCREEN");
    if (screen && *screen) {
        unsigned w = 0, h = 0, d = 0;
        char tail = 0;
        // The last field catches text after the depth: 800x600x16 gives 3, while 800x600x16b gives
        // 4 and is refused.
        const int n = std::sscanf(screen, "%ux%ux%u%c", &w, &h, &d, &tail);
        if (n == 3 && w >= 1 && h >= 1 && w <= 16384 && h <= 16384 && (d == 8 || d == 15 || d == 16 || d == 32)) {
            ScreenInfo info;
            info.width = static_cast<int32_t>(w);
            info.height = static_cast<int32_t>(h);
            // Depth 15 means 5-5-5 pixels, which take 16 bits in memory.
            info.bitsPerPixel = d == 15 ? 16 : d;
            info.rgb555 = d == 15;
            info.workArea = {0, 0, info.width, info.height};
            SetScreen(info);
        } else {
            std::fprintf(stderr, "movra headless: MOVRA_HEADLESS_SCREEN=%s: not WIDTHxHEIGHTxDEPTH with depth 8, 15, "
                                 "16 or 32\n", screen);
        }
    }
    const char* record = std::getenv("MOVRA_HEADLESS_RECORD");
    if (record && *record) {
        std::string error;
        if (!StartRecording(record, error))
            std::fprintf(stderr, "movra headless: MOVRA_HEADLESS_RECORD: %s\n", error.c_str());
    }
}

void ClearRecords() {
    {
        // The inner scope releases the audio mutex before the window mutex is taken, so this
        // function doesn't hold both.
        std::lock_guard lock(S().audioMutex);
        auto& records = S().records;
        // Bytes due by now go into the records before these are cleared, so they don't turn up
        // among those played afterwards.
        for (LiveDevice* device : S().live) device->CatchUp();
        records.erase(std::remove_if(records.begin(), records.end(), [](const auto& r) { return !r->open; }),
                      records.end());
        for (auto& r : records) r->played.clear();
        S().openFails = false;
        // Applies to later openings; a device opened while stalls was set goes on stalling.
        S().stalls = false;
        S().refusesGlobalFocus = false;
        S().deviceLimit = 0;
    }
    std::lock_guard lock(S().windowMutex);
    auto& windows = S().windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const auto& w) { return !w->open; }),
                  windows.end());
    S().events.clear();
    S().messages.clear();
    S().focus = false;
    ResetScreen();
}

}  // namespace movra::platform::headless

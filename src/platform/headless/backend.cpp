#include <algorithm>

#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;

State& detail::S() {
    static State* state = new State;
    return *state;
}

Backend* Start() {
    static Backend backend{"headless", NewAudio(), NewTimers(), NewWindows(), NewMessages()};
    SetSoundBackend(&backend);
    return &backend;
}

void ClearRecords() {
    {
        std::lock_guard lock(S().audioMutex);
        auto& records = S().records;
        for (LiveDevice* device : S().live) device->CatchUp();
        records.erase(std::remove_if(records.begin(), records.end(), [](const auto& r) { return !r->open; }),
                      records.end());
        for (auto& r : records) r->played.clear();
        S().openFails = false;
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
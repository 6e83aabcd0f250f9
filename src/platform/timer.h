// The periodic timer: a callback every period milliseconds on a thread of
// its own (the multimedia timer that keeps sound buffers topped up).
#pragma once

#include <cstdint>
#include <functional>

namespace movra::platform {

using TimerId = uint32_t;  // 0 = no timer

class PeriodicTimers {
public:
    virtual ~PeriodicTimers() = default;
    // The first call comes one period after the start. 0 on failure.
    virtual TimerId StartTimer(uint32_t periodMs, std::function<void()> callback) = 0;
    // When it returns, the callback is not running and will not run again,
    // unless StopTimer is called from the callback itself: then the current
    // call finishes on its own and no further call follows.
    virtual void StopTimer(TimerId id) = 0;
};

}  // namespace movra::platform

// Periodic timers on threads of their own, timed by the steady clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/timer.h"

namespace movra::platform {

// Timer is held through shared_ptr because its mutex and condition variable can be neither copied
// nor moved.
class RealtimeTimers final : public PeriodicTimers {
public:
    ~RealtimeTimers() override;
    TimerId StartTimer(uint32_t periodMs, std::function<void()> callback) override;
    void StopTimer(TimerId id) override;
    size_t Count();

private:
    struct Timer {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        // Must be joined or detached before the Timer is destroyed, since destroying a joinable
        // std::thread ends the process.
        std::thread thread;
    };
    // Static, so it has no access to timers_.
    static void Run(Timer& timer, uint32_t periodMs, const std::function<void()>& callback);

    std::mutex mutex_;
    std::map<TimerId, std::shared_ptr<Timer>> timers_;
    TimerId lastId_ = 0;
};

}  // namespace movra::platform

/*
 * Runs each timer on a thread of its own, which sleeps on a condition variable until the next due
 * time or a stop. One mutex guards the map of timers, and each timer's own mutex guards its stop
 * flag.
 */
#include "platform/common/realtime_timer.h"

#include <chrono>
#include <vector>

namespace movra::platform {

RealtimeTimers::~RealtimeTimers() {
    std::vector<TimerId> ids;
    {
        // The ids are copied first because StopTimer locks the same mutex and erases from the map.
        std::lock_guard lock(mutex_);
        for (const auto& [id, timer] : timers_) ids.push_back(id);
    }
    for (TimerId id : ids) StopTimer(id);
}

void RealtimeTimers::Run(Timer& timer, uint32_t periodMs, const std::function<void()>& callback) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs);
    auto due = Clock::now() + period;
    std::unique_lock lock(timer.mutex);
    for (;;) {
        if (timer.wake.wait_until(lock, due, [&] { return timer.stop; })) return;
        // Unlocked during the callback, so that StopTimer can set the flag meanwhile, even from
        // the callback itself.
        lock.unlock();
        callback();
        lock.lock();
        // A late call does not bring a burst of calls to catch up.
        due += period;
        const auto now = Clock::now();
        // With period 10, a call due at 10 that ends at 45 is next due at 55, not 20.
        if (due < now) due = now + period;
    }
}

TimerId RealtimeTimers::StartTimer(uint32_t periodMs, std::function<void()> callback) {
    if (periodMs == 0 || !callback) return 0;
    auto timer = std::make_shared<Timer>();
    std::lock_guard lock(mutex_);
    TimerId id = ++lastId_;
    // 0 means failure, so the count skips it when it wraps.
    if (id == 0) id = ++lastId_;
    // The thread keeps its own reference, so a timer stopped from its own
    // callback stays alive until that call returns.
    timer->thread = std::thread([timer, periodMs, cb = std::move(callback)] { Run(*timer, periodMs, cb); });
    timers_[id] = std::move(timer);
    return id;
}

size_t RealtimeTimers::Count() {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void RealtimeTimers::StopTimer(TimerId id) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        timer = std::move(it->second);
        timers_.erase(it);
    }
    {
        std::lock_guard lock(timer->mutex);
        timer->stop = true;
    }
    timer->wake.notify_all();
    // A thread can't join itself. Any other caller waits here until a running callback has
    // returned.
    if (timer->thread.get_id() == std::this_thread::get_id())
        timer->thread.detach();
    else
        timer->thread.join();
}

}  // namespace movra::platform

/*
 * Calls periodic callbacks on the real clock through the shared realtime timers, or on the virtual
 * clock from a list guarded by the timer mutex. AdvanceTime steps the virtual clock from one due
 * timer to the next and fires each, while RunDueTimers fires what is due without moving time.
 * Callbacks run with the mutex released, and a running count lets StopTimer wait for a call in
 * another thread. Due times are compared as signed differences, so they hold across the wrap of
 * the 32-bit clock.
 */
#include <algorithm>

#include "platform/clock.h"
#include "platform/headless/state.h"

namespace movra::platform::headless {
using namespace detail;
namespace {

class HeadlessTimers final : public PeriodicTimers {
public:
    TimerId StartTimer(uint32_t periodMs, std::function<void()> callback) override {
        if (!VirtualClockInUse()) return S().realtime.StartTimer(periodMs, std::move(callback));
        // A period of 0 would leave the timer due at once after each call, and AdvanceTime would
        // never finish.
        if (periodMs == 0 || !callback) return 0;
        auto timer = std::make_shared<VirtualTimer>();
        timer->period = periodMs;
        timer->due = TimeGetTime() + periodMs;
        timer->callback = std::move(callback);
        std::lock_guard lock(S().timerMutex);
        // The top bit tells StopTimer which kind of timer an id names, and the mask keeps the
        // counter out of it. The first id is 0x80000001.
        const TimerId id = kVirtualTimerBit | (++S().lastVirtualId & ~kVirtualTimerBit);
        S().virtualTimers.emplace_back(id, std::move(timer));
        return id;
    }

    void StopTimer(TimerId id) override {
        if ((id & kVirtualTimerBit) == 0) {
            S().realtime.StopTimer(id);
            return;
        }
        std::unique_lock lock(S().timerMutex);
        auto& timers = S().virtualTimers;
        const auto it = std::find_if(timers.begin(), timers.end(), [id](const auto& t) { return t.first == id; });
        if (it == timers.end()) return;
        // This reference keeps the timer alive for the wait after it has left the list.
        const std::shared_ptr<VirtualTimer> timer = it->second;
        timers.erase(it);
        timer->stopped = true;
        // Another thread may be inside the callback (it drives the clock);
        // a callback stopping its own timer just finishes.
        S().timerIdle.wait(lock, [&] { return timer->running == 0 || timer->caller == std::this_thread::get_id(); });
    }
};

// The virtual timer due soonest within `within` ms of now (overdue counts
// as due now), with its distance; null when none.
std::shared_ptr<VirtualTimer> NextDue(uint32_t within, uint32_t& distance) {
    std::lock_guard lock(S().timerMutex);
    const uint32_t now = TimeGetTime();
    std::shared_ptr<VirtualTimer> best;
    for (const auto& [id, timer] : S().virtualTimers) {
        // With due at 5 and now at 0xFFFFFFFB the difference is 10, so the timer lies ahead
        // although its number is smaller.
        const int32_t d = static_cast<int32_t>(timer->due - now);
        const uint32_t dist = d < 0 ? 0u : static_cast<uint32_t>(d);
        // The strict comparison lets the timer started first win a tie.
        if (dist <= within && (!best || dist < distance)) {
            best = timer;
            distance = dist;
        }
    }
    return best;
}

void Fire(VirtualTimer& timer) {
    {
        std::lock_guard lock(S().timerMutex);
        // It may have been stopped after it was picked, when the mutex was free.
        if (timer.stopped) return;
        const uint32_t now = TimeGetTime();
        // Counting from due and not from now keeps the rhythm: with period 10 and due 100, a call
        // at 103 makes the next 110. A call at 125 finds 110 already past and sets 135.
        timer.due += timer.period;
        // No burst of calls for time that passed without them.
        if (static_cast<int32_t>(timer.due - now) <= 0) timer.due = now + timer.period;
        ++timer.running;
        timer.caller = std::this_thread::get_id();
    }
    timer.callback();
    {
        std::lock_guard lock(S().timerMutex);
        --timer.running;
    }
    S().timerIdle.notify_all();
}

}  // namespace

PeriodicTimers* detail::NewTimers() { return new HeadlessTimers; }

// Advancing by 25 with a period of 10, first due in 10, steps 10, 10 and 5 and fires twice. A
// timer due exactly at the end still fires.
void AdvanceTime(uint32_t ms) {
    uint32_t left = ms;
    for (;;) {
        uint32_t distance = 0;
        auto timer = NextDue(left, distance);
        if (!timer) break;
        StepVirtualTime(distance);
        left -= distance;
        Fire(*timer);
    }
    StepVirtualTime(left);
}

size_t RunningTimers() {
    size_t n = S().realtime.Count();
    std::lock_guard lock(S().timerMutex);
    return n + S().virtualTimers.size();
}

void RunDueTimers() {
    // Each timer that is due now is called once; Fire moves it a period on.
    std::vector<std::shared_ptr<VirtualTimer>> due;
    {
        std::lock_guard lock(S().timerMutex);
        const uint32_t now = TimeGetTime();
        for (const auto& [id, timer] : S().virtualTimers)
            if (static_cast<int32_t>(timer->due - now) <= 0) due.push_back(timer);
    }
    // Fired from a copy of the list because Fire takes the mutex itself and callbacks may start or
    // stop timers.
    for (const auto& timer : due) Fire(*timer);
}

}  // namespace movra::platform::headless

/*
 * Checks periodic timers on two clocks. On the virtual clock a test moves time itself: AdvanceTime
 * runs the callbacks as it passes their due times, and after StepVirtualTime a call to
 * RunDueTimers catches up. On the real clock the callbacks come from another thread, so those
 * tests share atomics, and where needed a mutex, with them. The callbacks capture the test's
 * locals by reference, so a timer has to be stopped before those locals go.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

using namespace movra::platform;

using VirtualTimers = Headless;

TEST_F(VirtualTimers, AdvanceTimeCallsEachTimerAtItsDueTimes) {
    std::vector<std::pair<char, uint32_t>> calls;
    const TimerId a = backend->timers->StartTimer(75, [&] { calls.emplace_back('a', TimeGetTime()); });
    const TimerId b = backend->timers->StartTimer(100, [&] { calls.emplace_back('b', TimeGetTime()); });
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);
    // The clock goes from 1000 to 1074, one millisecond short of the first due time, 1075.
    headless::AdvanceTime(74);
    EXPECT_TRUE(calls.empty());
    // 1074 + 226 = 1300, where both timers are due: the end of the step is included, and on the
    // tie the timer started first is called first. Each callback reads its own due time from
    // TimeGetTime, not the end of the step.
    headless::AdvanceTime(226);  // to 1300
    const std::vector<std::pair<char, uint32_t>> expected = {
        {'a', 1075}, {'b', 1100}, {'a', 1150}, {'b', 1200}, {'a', 1225}, {'a', 1300}, {'b', 1300}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(TimeGetTime(), 1300u);
    backend->timers->StopTimer(a);
    backend->timers->StopTimer(b);
    headless::AdvanceTime(1000);
    EXPECT_EQ(calls.size(), expected.size());
}

TEST_F(VirtualTimers, ATimerCanStopItselfOrAnother) {
    int calls = 0;
    TimerId self = 0;
    // The lambda holds self by reference, so it sees the id assigned after StartTimer returns. No
    // lock is needed, since time stands still until AdvanceTime below.
    self = backend->timers->StartTimer(10, [&] {
        if (++calls == 3) backend->timers->StopTimer(self);
    });
    headless::AdvanceTime(100);
    EXPECT_EQ(calls, 3);
    backend->timers->StopTimer(self);  // stopping again is harmless
    backend->timers->StopTimer(12345);
}

TEST_F(VirtualTimers, TimeMovedByOthersGivesOneCallNotABurst) {
    int calls = 0;
    const TimerId id = backend->timers->StartTimer(75, [&] { ++calls; });
    // 500 ms holds six whole periods of 75, yet the first RunDueTimers makes one call and the
    // second none. The missed periods are dropped, and the next 75 ms bring one more call.
    StepVirtualTime(500);  // as the decoder's wait does
    headless::RunDueTimers();
    EXPECT_EQ(calls, 1);
    headless::RunDueTimers();
    EXPECT_EQ(calls, 1);
    headless::AdvanceTime(75);
    EXPECT_EQ(calls, 2);
    backend->timers->StopTimer(id);
}

// The clock may be driven from another thread (as a test of the threaded
// sound driver does): stopping then waits for a call in progress.
TEST_F(VirtualTimers, StopWaitsForACallRunningOnTheThreadThatMovesTheClock) {
    std::atomic<bool> inside{false}, release{false};
    std::atomic<int> calls{0};
    // Compared as a difference, so the test does not depend on how many timers were already
    // running.
    const size_t before = headless::RunningTimers();
    const TimerId id = backend->timers->StartTimer(10, [&] {
        ++calls;
        inside = true;
        while (!release) std::this_thread::yield();
        inside = false;
    });
    EXPECT_EQ(headless::RunningTimers(), before + 1);
    std::thread clock([] { headless::AdvanceTime(10); });
    while (!inside) std::this_thread::yield();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        backend->timers->StopTimer(id);
        stopped = true;
    });
    // Gives the stopper thread time to get into StopTimer. Were it slower than this, the check
    // below would still pass but prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped) << "returned while the call was still running";
    // Has to come before the joins: the stopper waits for the callback and the callback waits for
    // release, so joining first would hang.
    release = true;
    stopper.join();
    clock.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(inside);
    EXPECT_EQ(headless::RunningTimers(), before);
    headless::AdvanceTime(100);
    EXPECT_EQ(calls, 1);
}

TEST_F(VirtualTimers, RefusesAZeroPeriod) { EXPECT_EQ(backend->timers->StartTimer(0, [] {}), 0u); }

// On the real clock a headless timer runs on a thread of its own; the
// callback shares a sound buffer and counters with this thread, as the
// timer-driven sound driver does (run under ThreadSanitizer too).
class RealTimers : public ::testing::Test {
protected:
    void SetUp() override {
        backend = headless::Start();
        headless::ClearRecords();
        UseVirtualClock(false);
    }
    Backend* backend = nullptr;
};

TEST_F(RealTimers, CallbacksRunOnAnotherThreadAndStopForGood) {
    auto buffer = backend->audio->CreateSoundBuffer({8000, 8, 1}, 4096);
    ASSERT_NE(buffer, nullptr);
    buffer->Play();
    std::mutex mutex;
    std::vector<uint32_t> seen;  // guarded by mutex
    std::atomic<int> calls{0};
    // Starts true and is only ever cleared, so a single call on the main thread is enough to fail
    // the check.
    std::atomic<bool> otherThread{true};
    const auto mainThread = std::this_thread::get_id();
    const TimerId id = backend->timers->StartTimer(2, [&] {
        if (std::this_thread::get_id() == mainThread) otherThread = false;
        BufferRegions r;
        if (buffer->Lock(buffer->PlayCursor(), 64, r)) {
            r.first[0] = 1;
            buffer->Unlock();
        }
        std::lock_guard lock(mutex);
        seen.push_back(TimeGetTime());
        ++calls;
    });
    ASSERT_NE(id, 0u);
    // Bounds the wait: a timer that stays silent fails the count check below instead of hanging
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls < 5 && std::chrono::steady_clock::now() < deadline) {
        BufferRegions r;
        if (buffer->Lock(0, 16, r)) {
            r.first[1] = 2;
            buffer->Unlock();
        }
        std::lock_guard lock(mutex);
        (void)seen.size();
    }
    backend->timers->StopTimer(id);
    const int atStop = calls;
    EXPECT_GE(atStop, 5);
    EXPECT_TRUE(otherThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, atStop);
}

TEST_F(RealTimers, ATimerStoppedFromItsOwnCallbackMakesNoFurtherCall) {
    std::atomic<int> calls{0};
    std::atomic<TimerId> id{0};
    std::mutex startMutex;
    // Held until StartTimer's result is in id. With a 1 ms period the callback could otherwise run
    // first, stop id 0 and leave its own timer going.
    std::unique_lock startLock(startMutex);
    PeriodicTimers* timers = backend->timers;
    id = timers->StartTimer(1, [&] {
        { std::lock_guard lock(startMutex); }  // the id is stored before the first call uses it
        timers->StopTimer(id);
        ++calls;  // last: nothing waits for the end of this call but this count
    });
    startLock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 1);
}

TEST_F(RealTimers, ManyStartsAndStopsLeaveNothingRunning) {
    std::atomic<int> calls{0};
    for (int i = 0; i < 20; ++i) {
        const TimerId id = backend->timers->StartTimer(1, [&] { ++calls; });
        ASSERT_NE(id, 0u);
        // Odd rounds leave time for calls to happen, while even rounds stop at once, perhaps
        // before the first call.
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        backend->timers->StopTimer(id);
    }
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, after);
}

}  // namespace

// The module's main-thread timer: ticking on an announced host run loop, and the fallback
// thread when there is none, which never runs a callback while a main-thread call holds the gate.
#include "host/RunLoop.h"
#include "platform/vst3/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace std::chrono_literals;

namespace {

struct CountingCallback : ITimerCallback {
    std::atomic<int> count{0};
    std::atomic<bool> inside{false};
    std::function<void(Timer*)> extra;

    void onTimer(Timer* timer) override
    {
        inside = true;
        ++count;
        if (extra)
            extra(timer);
        inside = false;
    }
};

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Every test leaves the module-wide timer service as it found it.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TimerRunLoop::active(), nullptr);
        ASSERT_EQ(TimerRunLoop::runningTimerCount(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(TimerRunLoop::active(), nullptr);
        EXPECT_EQ(TimerRunLoop::runningTimerCount(), 0);
    }

    static void finish(Timer* timer)
    {
        timer->stop();
        timer->release();
    }
};

TEST_F(TimerTest, FallbackThreadTicksWithoutRunLoop)
{
    CountingCallback cb;
    Timer* timer = Timer::create(&cb, 2);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(TimerRunLoop::runningTimerCount(), 1);
    EXPECT_TRUE(waitFor([&] { return cb.count >= 3; }));
    finish(timer);
}

TEST_F(TimerTest, NullCallbackGivesNoTimer)
{
    EXPECT_EQ(Timer::create(nullptr, 10), nullptr);
}

TEST_F(TimerTest, FallbackNeverRunsWhileTheGateIsHeld)
{
    CountingCallback cb;
    Timer* timer = Timer::create(&cb, 1);
    ASSERT_TRUE(waitFor([&] { return cb.count >= 1; }));
    int during = 0;
    {
        MainThreadGate::Scope gate;
        during = cb.count;
        EXPECT_FALSE(cb.inside);
        // The next tick comes due and the fallback thread queues for the gate behind this call.
        ASSERT_TRUE(waitFor([] { return MainThreadGate::waiting() > 0; }));
        EXPECT_EQ(cb.count, during) << "a timer callback ran during a main-thread call";
        EXPECT_FALSE(cb.inside);
    }
    EXPECT_TRUE(waitFor([&] { return cb.count > during; })) << "ticks resume after the call";
    finish(timer);
}

// The gate goes to the thread that has waited longest: a holder that lets go and asks again at
// once (a timer ticking back to back) queues behind it.
TEST_F(TimerTest, TheGateGoesToTheLongestWaitingCallerFirst)
{
    std::mutex orderMutex;
    std::vector<int> order;
    const auto note = [&](int who) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(who);
    };
    MainThreadGate::lock();
    std::thread other([&] {
        MainThreadGate::Scope gate;
        note(2);
    });
    ASSERT_TRUE(waitFor([] { return MainThreadGate::waiting() == 1; }));
    MainThreadGate::unlock();
    {
        MainThreadGate::Scope gate;
        note(1);
    }
    other.join();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(MainThreadGate::waiting(), 0);
}

// A callback slower than its interval (a processor whose report once waited for a long audio
// block): the gate goes to a waiting main-thread call before the timer's next tick, and the
// ticks the timer missed are skipped, not fired back to back.
TEST_F(TimerTest, ASlowFallbackTimerNeitherStarvesMainThreadCallsNorCatchesUp)
{
    using Clock = std::chrono::steady_clock;
    CountingCallback cb;
    std::mutex timesMutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> ticks; // start, end
    cb.extra = [&](Timer*) {
        const auto start = Clock::now();
        std::this_thread::sleep_for(25ms);
        std::lock_guard<std::mutex> lock(timesMutex);
        ticks.push_back({start, Clock::now()});
    };
    Timer* timer = Timer::create(&cb, 10);
    ASSERT_TRUE(waitFor([&] { return cb.count >= 1; }));

    // A call waits at most for the callback that runs or is next in line when it asks, never
    // for a second one, however the threads are scheduled.
    int worst = 0;
    for (int call = 0; call < 20; ++call) {
        const int asked = cb.count;
        {
            MainThreadGate::Scope gate;
            worst = std::max(worst, cb.count - asked);
            std::this_thread::sleep_for(1ms); // the call's own work
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(call % 5));
    }
    EXPECT_LE(worst, 1) << "a main-thread call waited behind more than one callback";
    ASSERT_TRUE(waitFor([&] { return cb.count >= 6; }));
    finish(timer);

    std::lock_guard<std::mutex> lock(timesMutex);
    ASSERT_GE(ticks.size(), 5u);
    for (size_t i = 1; i < ticks.size(); ++i) {
        const std::chrono::duration<double, std::milli> gap = ticks[i].first - ticks[i - 1].second;
        EXPECT_GE(gap.count(), 9.0) << "tick " << i << " followed the previous one at once";
    }
}

TEST_F(TimerTest, StopWaitsForARunningCallbackAndEndsTheTicks)
{
    CountingCallback cb;
    std::atomic<bool> slow{true};
    cb.extra = [&](Timer*) {
        if (slow)
            std::this_thread::sleep_for(20ms);
    };
    Timer* timer = Timer::create(&cb, 1);
    ASSERT_TRUE(waitFor([&] { return cb.inside.load(); }));
    timer->stop();
    EXPECT_FALSE(cb.inside) << "stop returned while the callback was still running";
    const int after = cb.count;
    // With no timer left the fallback thread ends: nothing can tick any more.
    ASSERT_TRUE(waitFor([] { return !TimerRunLoop::fallbackThreadRunning(); }));
    EXPECT_EQ(cb.count, after);
    timer->release();
}

TEST_F(TimerTest, CallbackMayStopItsOwnTimer)
{
    CountingCallback cb;
    cb.extra = [](Timer* t) { t->stop(); };
    Timer* timer = Timer::create(&cb, 1);
    ASSERT_TRUE(waitFor([&] { return cb.count >= 1; }));
    ASSERT_TRUE(waitFor([] { return !TimerRunLoop::fallbackThreadRunning(); }));
    EXPECT_EQ(cb.count, 1);
    EXPECT_EQ(TimerRunLoop::runningTimerCount(), 0);
    timer->release();
}

TEST_F(TimerTest, TimersMoveToAnAnnouncedRunLoopAndBack)
{
    IPtr<r7qx::host::RunLoop> loop = owned(new r7qx::host::RunLoop);
    CountingCallback cb;
    Timer* timer = Timer::create(&cb, 10);
    ASSERT_TRUE(waitFor([&] { return cb.count >= 1; }));

    ASSERT_TRUE(TimerRunLoop::attach(loop));
    EXPECT_EQ(TimerRunLoop::active(), loop.get());
    ASSERT_EQ(loop->timerCount(), 1);
    EXPECT_EQ(loop->timerIntervals()[0], 10u);

    // Only the run loop drives the timer now: the fallback thread has nothing left and ends, and
    // virtual time does everything.
    ASSERT_TRUE(waitFor([] { return !TimerRunLoop::fallbackThreadRunning(); }));
    const int before = cb.count;
    EXPECT_EQ(loop->advance(35), 3);
    EXPECT_EQ(cb.count, before + 3);

    TimerRunLoop::detach(loop);
    EXPECT_EQ(TimerRunLoop::active(), nullptr);
    EXPECT_EQ(loop->timerCount(), 0);
    EXPECT_TRUE(waitFor([&] { return cb.count > before + 3; })) << "fallback takes over again";
    finish(timer);
}

TEST_F(TimerTest, RunLoopAnnouncementsAreCountedAndTheFirstOneDrives)
{
    IPtr<r7qx::host::RunLoop> first = owned(new r7qx::host::RunLoop);
    IPtr<r7qx::host::RunLoop> second = owned(new r7qx::host::RunLoop);
    TimerRunLoop::attach(first);
    TimerRunLoop::attach(first);
    TimerRunLoop::attach(second);

    CountingCallback cb;
    Timer* timer = Timer::create(&cb, 5);
    EXPECT_EQ(first->timerCount(), 1);
    EXPECT_EQ(second->timerCount(), 0);

    TimerRunLoop::detach(first);
    EXPECT_EQ(TimerRunLoop::active(), first.get()) << "still announced once";
    TimerRunLoop::detach(first);
    EXPECT_EQ(TimerRunLoop::active(), second.get());
    EXPECT_EQ(first->timerCount(), 0);
    EXPECT_EQ(second->timerCount(), 1);
    EXPECT_EQ(second->advance(10), 2);
    EXPECT_EQ(cb.count, 2);

    finish(timer);
    EXPECT_EQ(second->timerCount(), 0);
    TimerRunLoop::detach(second);
}

TEST_F(TimerTest, AttachFromAnObjectWithoutRunLoopDoesNothing)
{
    IPtr<r7qx::host::RunLoop> loop = owned(new r7qx::host::RunLoop);
    EXPECT_EQ(TimerRunLoop::attachFrom(nullptr), nullptr);
    EXPECT_EQ(TimerRunLoop::attachFrom(loop), loop.get()); // a run loop is its own host object
    EXPECT_EQ(TimerRunLoop::active(), loop.get());
    TimerRunLoop::detach(loop);
}

} // namespace

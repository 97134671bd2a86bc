#include "platform/vst3/Timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace Steinberg {
namespace {

using Clock = std::chrono::steady_clock;

// The main-thread gate: a recursive lock that hands itself over in arrival order. A plain
// mutex lets the thread that has just unlocked it win it back at once, so a timer thread
// that ticks back to back could keep a host's main-thread call waiting for ever; with
// tickets, a waiting call is next whenever the timer lets go.
class FairGate {
public:
    void lock()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(mutex);
        if (owner == self) {
            ++depth;
            return;
        }
        const uint64_t ticket = nextTicket++;
        turn.wait(guard, [&] { return serving == ticket; });
        owner = self;
        depth = 1;
    }

    void unlock()
    {
        std::unique_lock<std::mutex> guard(mutex);
        if (--depth > 0)
            return;
        owner = std::thread::id();
        ++serving;
        guard.unlock();
        turn.notify_all();
    }

    int waiting()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(nextTicket - serving) - (owner == std::thread::id() ? 0 : 1);
    }

private:
    std::mutex mutex;
    std::condition_variable turn;
    uint64_t nextTicket{0};
    uint64_t serving{0};
    std::thread::id owner;
    int depth{0};
};

FairGate& mainThreadGate()
{
    static FairGate instance;
    return instance;
}

class RunLoopTimer;

// Module-wide bookkeeping: the announced run loops, the live timers and the fallback thread.
// Everything that changes it holds the gate; `mutex` additionally guards what the fallback
// thread reads while it waits without the gate (the fallback list and due times).
class TimerService {
public:
    static TimerService& instance()
    {
        static TimerService service;
        return service;
    }

    ~TimerService()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            shuttingDown = true;
        }
        wake.notify_all();
        if (fallbackThread.joinable())
            fallbackThread.join();
    }

    void add(RunLoopTimer* timer);
    void remove(RunLoopTimer* timer);
    bool attach(Linux::IRunLoop* runLoop);
    void detach(Linux::IRunLoop* runLoop);
    Linux::IRunLoop* active() const { return runLoops.empty() ? nullptr : runLoops.front().loop.get(); }
    int count() const { return static_cast<int>(timers.size()); }
    bool fallbackActive()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fallbackRunning;
    }

private:
    struct AnnouncedLoop {
        IPtr<Linux::IRunLoop> loop;
        int count;
    };

    void bind(RunLoopTimer* timer);
    void unbind(RunLoopTimer* timer);
    void rebindAll(Linux::IRunLoop* previous);
    void startFallbackIfNeeded();
    void fallbackLoop();

    std::vector<AnnouncedLoop> runLoops; // front is the active one
    std::vector<RunLoopTimer*> timers;   // every running timer

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<RunLoopTimer*> fallbackTimers;
    std::thread fallbackThread;
    bool fallbackRunning{false};
    bool shuttingDown{false};
};

class RunLoopTimer : public Timer, public Linux::ITimerHandler {
public:
    RunLoopTimer(ITimerCallback* cb, uint32 ms) : callback(cb), interval(std::max<uint32>(ms, 1)) {}

    void stop() SMTG_OVERRIDE
    {
        MainThreadGate::Scope gate;
        if (stopped)
            return;
        stopped = true;
        TimerService::instance().remove(this);
    }

    // Linux::ITimerHandler: the host's run loop calls this on its main thread.
    void PLUGIN_API onTimer() SMTG_OVERRIDE
    {
        MainThreadGate::Scope gate;
        fire();
    }

    // Runs the callback; the caller holds the gate.
    void fire()
    {
        if (!stopped)
            callback->onTimer(this);
    }

    OBJ_METHODS(RunLoopTimer, Timer)
    DEFINE_INTERFACES
    DEF_INTERFACE(Linux::ITimerHandler)
    END_DEFINE_INTERFACES(Timer)
    REFCOUNT_METHODS(Timer)

    ITimerCallback* const callback;
    const uint32 interval;
    bool stopped{false};
    IPtr<Linux::IRunLoop> boundLoop; // the run loop this timer is registered with, if any
    Clock::time_point nextDue{};     // fallback schedule
    const uint64_t serial{nextSerial()};

private:
    static uint64_t nextSerial()
    {
        static std::atomic<uint64_t> counter{0};
        return ++counter;
    }
};

void TimerService::add(RunLoopTimer* timer)
{
    timers.push_back(timer);
    timer->addRef(); // held while running; dropped by remove
    bind(timer);
}

void TimerService::remove(RunLoopTimer* timer)
{
    auto it = std::find(timers.begin(), timers.end(), timer);
    if (it == timers.end())
        return;
    timers.erase(it);
    unbind(timer);
    timer->release();
}

void TimerService::bind(RunLoopTimer* timer)
{
    if (auto* loop = active()) {
        if (loop->registerTimer(timer, timer->interval) == kResultOk) {
            timer->boundLoop = loop;
            return;
        }
        // A run loop that refuses the timer leaves it to the fallback thread.
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        timer->nextDue = Clock::now() + std::chrono::milliseconds(timer->interval);
        fallbackTimers.push_back(timer);
    }
    startFallbackIfNeeded();
    wake.notify_all();
}

void TimerService::unbind(RunLoopTimer* timer)
{
    if (timer->boundLoop) {
        timer->boundLoop->unregisterTimer(timer);
        timer->boundLoop = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    fallbackTimers.erase(std::remove(fallbackTimers.begin(), fallbackTimers.end(), timer), fallbackTimers.end());
    // The fallback thread notices an empty list at its next wake-up and ends.
    wake.notify_all();
}

void TimerService::rebindAll(Linux::IRunLoop* previous)
{
    if (active() == previous)
        return;
    for (auto* timer : timers) {
        unbind(timer);
        bind(timer);
    }
}

bool TimerService::attach(Linux::IRunLoop* runLoop)
{
    if (!runLoop)
        return false;
    for (auto& entry : runLoops) {
        if (entry.loop.get() == runLoop) {
            ++entry.count;
            return true;
        }
    }
    auto* previous = active();
    runLoops.push_back({IPtr<Linux::IRunLoop>(runLoop), 1});
    rebindAll(previous);
    return true;
}

void TimerService::detach(Linux::IRunLoop* runLoop)
{
    for (auto it = runLoops.begin(); it != runLoops.end(); ++it) {
        if (it->loop.get() != runLoop)
            continue;
        if (--it->count > 0)
            return;
        auto* previous = active();
        // Keep the loop alive until the timers have been unregistered from it.
        IPtr<Linux::IRunLoop> keep = it->loop;
        runLoops.erase(it);
        rebindAll(previous);
        return;
    }
}

void TimerService::startFallbackIfNeeded()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (fallbackRunning || fallbackTimers.empty() || shuttingDown)
        return;
    fallbackRunning = true;
    lock.unlock();
    // A previous fallback thread has left its loop (fallbackRunning was false); collect it.
    if (fallbackThread.joinable())
        fallbackThread.join();
    fallbackThread = std::thread([this] { fallbackLoop(); });
}

void TimerService::fallbackLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!shuttingDown && !fallbackTimers.empty()) {
        auto due = std::min_element(fallbackTimers.begin(), fallbackTimers.end(),
                                    [](auto* a, auto* b) { return a->nextDue < b->nextDue; });
        RunLoopTimer* timer = *due;
        const auto now = Clock::now();
        if (timer->nextDue > now) {
            // A copy: the timer may be stopped and freed while this thread waits.
            const auto until = timer->nextDue;
            wake.wait_until(lock, until);
            continue;
        }
        timer->nextDue += std::chrono::milliseconds(timer->interval);
        // The timer is found again by its serial under the gate: stop() (which may free it) and
        // rebinding need the gate, so once found it stays valid while it fires. No reference
        // counting on this thread: the SDK's counter is not safe against a concurrent release.
        const uint64_t serial = timer->serial;
        lock.unlock();
        {
            MainThreadGate::Scope gate;
            RunLoopTimer* current = nullptr;
            {
                std::lock_guard<std::mutex> check(mutex);
                for (auto* t : fallbackTimers)
                    if (t->serial == serial)
                        current = t;
            }
            if (current)
                current->fire();
        }
        lock.lock();
        // A tick that came late or ran long skips the ticks it missed: the next one is due a
        // whole interval after this one ended, so the gate is free in between for the host's
        // main-thread calls. (The timer may have been stopped meanwhile: look it up again.)
        const auto after = Clock::now();
        for (auto* t : fallbackTimers)
            if (t->serial == serial && t->nextDue <= after)
                t->nextDue = after + std::chrono::milliseconds(t->interval);
    }
    fallbackRunning = false;
}

} // namespace

Timer* Timer::create(ITimerCallback* callback, uint32 milliseconds)
{
    if (!callback)
        return nullptr;
    MainThreadGate::Scope gate;
    auto* timer = new RunLoopTimer(callback, milliseconds);
    TimerService::instance().add(timer);
    return timer;
}

void MainThreadGate::lock()
{
    mainThreadGate().lock();
}
void MainThreadGate::unlock()
{
    mainThreadGate().unlock();
}
int MainThreadGate::waiting()
{
    return mainThreadGate().waiting();
}

namespace TimerRunLoop {

bool attach(Linux::IRunLoop* runLoop)
{
    MainThreadGate::Scope gate;
    return TimerService::instance().attach(runLoop);
}

Linux::IRunLoop* attachFrom(FUnknown* hostObject)
{
    if (!hostObject)
        return nullptr;
    Linux::IRunLoop* runLoop = nullptr;
    if (hostObject->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop)) != kResultOk || !runLoop)
        return nullptr;
    attach(runLoop);
    runLoop->release(); // the service holds its own reference
    return runLoop;
}

void detach(Linux::IRunLoop* runLoop)
{
    if (!runLoop)
        return;
    MainThreadGate::Scope gate;
    TimerService::instance().detach(runLoop);
}

Linux::IRunLoop* active()
{
    MainThreadGate::Scope gate;
    return TimerService::instance().active();
}

int runningTimerCount()
{
    MainThreadGate::Scope gate;
    return TimerService::instance().count();
}

bool fallbackThreadRunning()
{
    return TimerService::instance().fallbackActive();
}

} // namespace TimerRunLoop
} // namespace Steinberg

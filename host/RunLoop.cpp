/*
 * Implements IRunLoop over a virtual clock. Plug-ins register timers and descriptor handlers,
 * which are addRef'd into two vectors. The owner moves time with advance() or advanceCoalescing()
 * and dispatches descriptors through signalEvent(). Each timer keeps its interval, its next due
 * time and a serial that breaks ties and finds it again after callbacks change the vector.
 */
#include "host/RunLoop.h"

#include <algorithm>

using namespace Steinberg;

namespace r7qx::host {

RunLoop::RunLoop(){FUNKNOWN_CTOR}

RunLoop::~RunLoop()
{
    // Releases the references taken at registration for any entries still registered.
    for (auto& t : timers_)
        t.handler->release();
    for (auto& h : handlers_)
        h.handler->release();
    FUNKNOWN_DTOR
}

IMPLEMENT_FUNKNOWN_METHODS(RunLoop, Linux::IRunLoop, Linux::IRunLoop::iid)

std::vector<int> RunLoop::eventDescriptors() const
{
    std::vector<int> fds;
    for (const auto& h : handlers_)
        fds.push_back(h.fd);
    return fds;
}

// Duplicates are not checked: the same handler registered twice gets two entries, and unregister
// removes only the first.
tresult PLUGIN_API RunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (!handler)
        return kInvalidArgument;
    handler->addRef();
    handlers_.push_back({handler, fd});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->handler == handler) {
            // The entry is erased before release, so it never points at a handler that release may
            // destroy.
            handlers_.erase(it);
            handler->release();
            return kResultOk;
        }
    }
    return kInvalidArgument;
}

tresult PLUGIN_API RunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    // A zero interval would never move a due time past target, so advance() would loop forever.
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    handler->addRef();
    // A timer registered at now_ 100 with 30 ms first falls due at 130.
    timers_.push_back({handler, milliseconds, now_ + milliseconds, nextSerial_++});
    return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->handler == handler) {
            timers_.erase(it);
            handler->release();
            return kResultOk;
        }
    }
    return kInvalidArgument;
}

int RunLoop::advance(uint64_t milliseconds)
{
    const uint64_t target = now_ + milliseconds;
    int fired = 0;
    for (;;) {
        // Earliest due timer (ties in registration order); callbacks may add or remove timers.
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.serial < b.serial;
        });
        // Timers due exactly at target fire: from 0 with one 10 ms timer, advance(30) fires at 10,
        // 20 and 30 and returns 3.
        if (next == timers_.end() || next->due > target)
            break;
        now_ = next->due;
        // The timer is rescheduled before its callback, and the handler is held in an IPtr,
        // because the callback may unregister it, erasing the entry and releasing the handler.
        next->due += next->interval;
        IPtr<Linux::ITimerHandler> handler(next->handler);
        handler->onTimer();
        ++fired;
    }
    // Time lands on target even when the last timer fired earlier.
    now_ = target;
    return fired;
}

int RunLoop::advanceCoalescing(uint64_t milliseconds)
{
    now_ += milliseconds;
    // Serials are collected first because callbacks may add or erase timers. Timers added during
    // this call do not fire in it. A 10 ms timer due at 10 fires once for advanceCoalescing(35)
    // and is next due at 45.
    std::vector<uint64_t> due;
    for (const auto& t : timers_)
        if (t.due <= now_)
            due.push_back(t.serial);
    int fired = 0;
    for (uint64_t serial : due) {
        // A callback may have removed a timer that was due.
        auto it = std::find_if(timers_.begin(), timers_.end(), [serial](const auto& t) { return t.serial == serial; });
        if (it == timers_.end())
            continue;
        it->due = now_ + it->interval;
        IPtr<Linux::ITimerHandler> handler(it->handler);
        handler->onTimer();
        ++fired;
    }
    return fired;
}

// Only the first handler registered for fd is called.
bool RunLoop::signalEvent(int fd)
{
    for (auto& h : handlers_) {
        if (h.fd == fd) {
            IPtr<Linux::IEventHandler> handler(h.handler);
            handler->onFDIsSet(fd);
            return true;
        }
    }
    return false;
}

uint64_t RunLoop::untilNextTimer() const
{
    uint64_t wait = kNoTimer;
    for (const auto& t : timers_)
        wait = std::min(wait, t.due > now_ ? t.due - now_ : 0);
    return wait;
}

std::vector<uint64_t> RunLoop::timerIntervals() const
{
    std::vector<uint64_t> result;
    for (const auto& t : timers_)
        result.push_back(t.interval);
    return result;
}

} // namespace r7qx::host

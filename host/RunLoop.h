// The host's Linux main-thread run loop, driven by virtual time: timers fire only when a test
// (or tool) advances the clock, in due order, so timer-driven behaviour is deterministic.
// A loop in real time (EditorEmbedder::pump) advances it by the time that passed and sleeps
// until `untilNextTimer` or a registered descriptor wakes it.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace r7qx::host {

class RunLoop : public Steinberg::Linux::IRunLoop {
public:
    RunLoop();
    virtual ~RunLoop();

    // Moves virtual time forward by `milliseconds`, firing every timer that falls due, each
    // at its own due time. Returns the number of timer callbacks made.
    int advance(uint64_t milliseconds);
    // Moves time forward as a busy host's loop does: every timer that has fallen due fires
    // once, and its next due time counts from the new time. Returns the callbacks made.
    int advanceCoalescing(uint64_t milliseconds);
    // Calls the handler registered for `fd`, if any. Returns whether one was called.
    bool signalEvent(int fd);

    uint64_t now() const { return now_; }
    // Milliseconds from now until the earliest timer falls due (0 when one is overdue), or
    // kNoTimer when none is registered: how long a loop driven in real time may sleep.
    static constexpr uint64_t kNoTimer = UINT64_MAX;
    uint64_t untilNextTimer() const;
    int timerCount() const { return static_cast<int>(timers_.size()); }
    int eventHandlerCount() const { return static_cast<int>(handlers_.size()); }
    // Descriptors with a registered event handler, in registration order.
    std::vector<int> eventDescriptors() const;
    // Intervals (ms) of the registered timers, in registration order.
    std::vector<uint64_t> timerIntervals() const;

    //--- Linux::IRunLoop ---
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    struct TimerEntry {
        Steinberg::Linux::ITimerHandler* handler;
        uint64_t interval;
        uint64_t due;
        uint64_t serial;
    };
    struct HandlerEntry {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };

    std::vector<TimerEntry> timers_;
    std::vector<HandlerEntry> handlers_;
    uint64_t now_{0};
    uint64_t nextSerial_{0};
};

} // namespace r7qx::host

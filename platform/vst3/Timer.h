// Main-thread timer of the VST3 SDK (`Steinberg::Timer`, `ITimerCallback`), which Debian's SDK
// subset leaves out, for Linux hosts.
//
// Where the timer ticks
//   Linux has no global event loop: a host offers its main-thread run loop as
//   `Linux::IRunLoop`, through the host context given to `initialize` or, in some hosts, only
//   through the editor's plug frame. The plug-in's halves announce every run loop they are given
//   with `TimerRunLoop::attach...` and withdraw it with `TimerRunLoop::detach` (the processor and
//   controller in initialize/terminate, the editor while it is attached). The first announced run
//   loop that is still present drives every timer of the module; timers move to it, and back, as
//   run loops come and go.
//
// Fallback when no run loop can be reached
//   The timer's work must still happen (the processor frees engines and talks to the controller
//   on its timer), so a single module-wide fallback thread fires the due timers. It must never
//   run a callback while the host is inside one of the plug-in's main-thread calls, so:
//     * every timer callback, from the fallback thread or from a run loop, runs while holding the
//       module's `MainThreadGate`, a recursive lock taken in arrival order (a thread that lets
//       it go and asks again queues behind those already waiting);
//     * every main-thread entry point of the plug-in that touches state the callbacks also use
//       holds the gate for its whole duration (`MainThreadGate::Scope` at its top);
//     * `Timer::stop` takes the gate too, so once it returns the callback is neither running nor
//       will run again (owners stop their timer before freeing what the callback uses).
//   A fallback tick that ends late skips the ticks it missed (the next one is due an interval
//   after it ended), and callbacks never wait for the audio thread, so a main-thread call waits
//   at most for one short callback.
//   With a run loop the gate is never contended (everything runs on the host's main thread).
//   The audio thread never takes the gate. A callback that calls back into the host (messages,
//   component handler) does so from the fallback thread in that mode; no host that offers a run
//   loop sees that.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

#include <mutex>

namespace Steinberg {

class Timer;

class ITimerCallback {
public:
    virtual ~ITimerCallback() = default;
    virtual void onTimer(Timer* timer) = 0;
};

class Timer : public FObject {
public:
    // A running timer that calls callback->onTimer every `milliseconds` (at least 1) on the main
    // thread (or the fallback thread, see above). The caller owns one reference: stop(), then
    // release(). Returns nullptr for a null callback.
    static Timer* create(ITimerCallback* callback, uint32 milliseconds);

    virtual void stop() = 0;

    OBJ_METHODS(Timer, FObject)
};

// The module's main-thread gate; see the header comment.
class MainThreadGate {
public:
    static void lock();
    static void unlock();
    // Threads queued for the gate behind its holder, for tests and diagnostics.
    static int waiting();

    class Scope {
    public:
        Scope() { MainThreadGate::lock(); }
        ~Scope() { MainThreadGate::unlock(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

namespace TimerRunLoop {

// Announces a run loop (counted: attach twice, detach twice). Returns false for nullptr.
bool attach(Linux::IRunLoop* runLoop);
// Queries `Linux::IRunLoop` from a host context or plug frame and attaches it. Returns the
// run loop attached (not referenced for the caller) or nullptr when the object offers none.
Linux::IRunLoop* attachFrom(FUnknown* hostObject);
// Withdraws one announcement of a run loop; timers move to the next one or to the fallback.
void detach(Linux::IRunLoop* runLoop);

// The run loop that drives the timers now, or nullptr when the fallback thread does.
Linux::IRunLoop* active();
// Number of timers that are running (not stopped), for tests and diagnostics.
int runningTimerCount();
// Whether the fallback thread is running; it ends once no timer is left to it. For tests and
// diagnostics.
bool fallbackThreadRunning();

} // namespace TimerRunLoop
} // namespace Steinberg

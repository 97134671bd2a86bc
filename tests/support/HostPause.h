// The host of a concurrency test stopping and resuming its process calls: the test's audio thread
// asks `holding()` before each block, and the main thread's `pause()` returns once that thread
// has seen the pause, so no block renders or is about to start.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace r7qx::test {

class HostPause {
public:
    // false when the audio thread has not stopped within a minute.
    bool pause()
    {
        paused.store(true);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!idle.load()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    // The idle mark goes with the pause, so that a later pause waits to be seen anew.
    void resume()
    {
        idle.store(false);
        paused.store(false);
    }
    // Audio thread: true while paused (after a short rest), false when a block may render.
    bool holding()
    {
        if (!paused.load())
            return false;
        idle.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }

private:
    std::atomic<bool> paused{false};
    std::atomic<bool> idle{false};
};

} // namespace r7qx::test

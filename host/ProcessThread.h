// Runs an instance's process() on a second thread, block after block, as a host's audio thread
// does, while the calling (main) thread keeps working on the instance.
#pragma once

#include "host/PluginInstance.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace r7qx::host {

class ProcessThread {
public:
    // Called on the audio thread before each block with the block's index: the place to queue
    // that block's events and parameter changes.
    using BlockHook = std::function<void(PluginInstance&, int64_t block)>;

    ProcessThread() = default;
    ~ProcessThread() { stop(); }
    ProcessThread(const ProcessThread&) = delete;
    ProcessThread& operator=(const ProcessThread&) = delete;

    // Starts processing blocks of `blockSize` samples; `blocks` = 0 runs until stop().
    // `realTime` paces the blocks at the sample rate; otherwise they run back to back.
    void start(PluginInstance& instance, Steinberg::int32 blockSize, int64_t blocks = 0, BlockHook beforeBlock = {},
               bool realTime = false);
    // Asks the thread to finish its current block and waits for it.
    void stop();
    // Waits for a finite run to end.
    void join();

    int64_t blocksProcessed() const { return blocksProcessed_.load(); }
    // Number of process calls that returned something else than kResultOk.
    int64_t failedBlocks() const { return failedBlocks_.load(); }
    bool running() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<int64_t> blocksProcessed_{0};
    std::atomic<int64_t> failedBlocks_{0};
};

} // namespace r7qx::host

/*
 * Drives an instance's process() from a worker std::thread: start() ends any earlier run, clears
 * the stop flag and atomic counters, then runs a loop that calls the hook, processes one block and
 * counts it. stop() raises the flag so the loop exits before its next block, then joins.
 */
#include "host/ProcessThread.h"

#include <chrono>

namespace r7qx::host {

void ProcessThread::start(PluginInstance& instance, Steinberg::int32 blockSize, int64_t blocks, BlockHook beforeBlock,
                          bool realTime)
{
    // Joining first avoids assigning to a joinable std::thread, which would call std::terminate.
    stop();
    stopRequested_ = false;
    blocksProcessed_ = 0;
    failedBlocks_ = 0;
    // The instance is captured by reference, so it must outlive the run.
    thread_ = std::thread([this, &instance, blockSize, blocks, hook = std::move(beforeBlock), realTime] {
        const auto blockTime = std::chrono::duration<double>(blockSize / instance.sampleRate());
        auto next = std::chrono::steady_clock::now();
        for (int64_t block = 0; (blocks == 0 || block < blocks) && !stopRequested_.load(); ++block) {
            if (hook)
                hook(instance, block);
            if (instance.process(blockSize) != Steinberg::kResultOk)
                ++failedBlocks_;
            ++blocksProcessed_;
            if (realTime) {
                // Deadlines accumulate from the start time, so oversleeping one block does not
                // shift the later ones.
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockTime);
                std::this_thread::sleep_until(next);
            }
        }
    });
}

void ProcessThread::stop()
{
    stopRequested_ = true;
    join();
}

void ProcessThread::join()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace r7qx::host

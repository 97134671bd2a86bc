// The feed under two threads: the render raises flags and feeds the scope while the timer takes;
// the last raise is always taken and every scope byte arrives once, in order.

#include "engine/EngineFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace r7qx {
namespace {

TEST(EngineFeedHandOver, FlagsAndScopeBytesCrossWithoutLossOrReorder)
{
    auto feed = std::make_unique<EngineFeed>();
    constexpr int kBlocks = 4000;
    constexpr int kFrames = 32;
    std::atomic<bool> done{false};
    std::atomic<long> consumed{0}; // scope bytes the timer has taken

    std::thread render([&] {
        float left[kFrames], right[kFrames];
        long counter = 0;
        for (int b = 0; b < kBlocks; ++b) {
            // Never more than the ring holds, so no byte is dropped and the order can be checked.
            while (counter + kFrames - consumed.load(std::memory_order_acquire) > EngineFeed::kScopeRingSize - 1)
                std::this_thread::yield();
            for (int i = 0; i < kFrames; ++i) {
                // Bytes 0..99 in turn: v / 127 scaled back by 127 gives v.
                const float v = static_cast<float>(counter++ % 100) / 127.0f;
                left[i] = right[i] = v + 0.25f / 127.0f;
            }
            feed->feedScope(left, right, kFrames);
            feed->raise(kTimerPatternData);
        }
        done.store(true, std::memory_order_release);
    });

    std::vector<int8_t> bytes;
    int8_t chunk[EngineFeed::kScopeRingSize];
    int reports = 0;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        if (feed->takeTimerFlags().has(kTimerPatternData))
            ++reports;
        const int n = feed->takeScope(chunk, EngineFeed::kScopeRingSize);
        bytes.insert(bytes.end(), chunk, chunk + n);
        consumed.fetch_add(n, std::memory_order_release);
        if (finished && n == 0)
            break;
    }
    render.join();
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, kBlocks);
    EXPECT_FALSE(feed->takeTimerFlags().has(kTimerPatternData)) << "taken by the last round";
    EXPECT_FALSE(feed->takeScopeOverflow());
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kBlocks) * kFrames);
    EXPECT_EQ(bytes[0], 0);
    for (size_t i = 1; i < bytes.size(); ++i) {
        const int expected = (bytes[i - 1] + 1) % 100;
        if (bytes[i] != expected) {
            ADD_FAILURE() << "byte " << i << " is " << int(bytes[i]) << ", expected " << expected;
            break;
        }
    }
}

} // namespace
} // namespace r7qx

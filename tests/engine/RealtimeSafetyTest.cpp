// Checks that the parameter entry never allocates, whichever id and value arrive.
#include "engine/SynthEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace {
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size)
{
    if (countAllocations.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace r7qx {
namespace {

TEST(RealtimeSafety, SetParameterNeverAllocates)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(256, 48000.0);
    engine->markAudioThread();
    engine->recordLanes = true;
    engine->sharedLanes.lane(2)->process(3000);
    const double values[] = {0.0, 1.0 / 6.0, 0.5, 0.84, 1.0, -2.0, 3.0,
                             std::numeric_limits<double>::quiet_NaN()};
    allocations.store(0);
    countAllocations.store(true);
    for (int origin : {0, 1}) {
        for (double v : values) {
            for (int id = -1; id <= kNumParams; ++id)
                engine->setParameter(id, origin, v);
        }
    }
    countAllocations.store(false);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_NE(engine->pendingWork(), 0u) << "the draws were handed to the main thread";
}

} // namespace
} // namespace r7qx

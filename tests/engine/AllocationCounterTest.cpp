// The allocation counter that the real-time tests rely on: it sees the allocations it is meant to
// see, and only those.
#include "host/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <thread>

namespace r7qx {
namespace {

using host::AllocationCounter;

// Where the allocations below escape to, so the optimiser cannot drop them.
void* volatile escaped = nullptr;

std::unique_ptr<int> allocated(int v)
{
    auto p = std::make_unique<int>(v);
    escaped = p.get();
    return p;
}

TEST(AllocationCounter, ThreadScopeCountsTheCallingThreadOnly)
{
    AllocationCounter::Scope counter;
    auto one = allocated(1);
    std::unique_ptr<int[]> two(new int[4]);
    escaped = two.get();
    std::unique_ptr<int> three(new (std::nothrow) int(3));
    escaped = three.get();
    EXPECT_EQ(counter.count(), 3);

    int64_t onOtherThread = -1;
    std::thread other([&] {
        const int64_t before = AllocationCounter::countedOnThisThread();
        auto p = allocated(2);
        onOtherThread = AllocationCounter::countedOnThisThread() - before;
    });
    other.join();
    EXPECT_EQ(onOtherThread, 0) << "a thread without a scope counts nothing";
}

TEST(AllocationCounter, AllThreadsScopeCountsOtherThreadsToo)
{
    AllocationCounter::AllThreadsScope counting;
    int64_t seen = -1;
    std::thread other([&] {
        const int64_t before = counting.count();
        auto p = allocated(2);
        seen = counting.count() - before;
    });
    other.join();
    EXPECT_EQ(seen, 1);
}

TEST(AllocationCounter, NestedScopesCountTheirOwnSpans)
{
    AllocationCounter::Scope outer;
    auto a = allocated(1);
    {
        AllocationCounter::Scope inner;
        auto b = allocated(2);
        EXPECT_EQ(inner.count(), 1);
    }
    auto c = allocated(3);
    EXPECT_EQ(outer.count(), 3) << "the inner scope's end keeps the outer one counting";
}

} // namespace
} // namespace r7qx

/*
 * Replaces the global operator new and delete with malloc and free, counting each allocation into
 * a per-thread counter while a Scope is open on that thread, and into one shared atomic counter
 * while any AllThreadsScope is open on any thread. A scope notes the counter's value when it opens
 * and reports the difference, so nested scopes each see only their own share. A Scope puts back
 * the counting flag it found when it closes.
 */
#include "host/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace r7qx::host {

namespace {
thread_local bool counting = false;
// Grows only while a Scope is open on this thread; each Scope subtracts its start from it.
thread_local int64_t counted = 0;
// Open AllThreadsScopes, and what they have counted.
std::atomic<int> allThreadsScopes{0};
std::atomic<int64_t> allThreadsCounted{0};

void count()
{
    if (counting)
        ++counted;
    if (allThreadsScopes.load(std::memory_order_relaxed) > 0)
        allThreadsCounted.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size)
{
    count();
    // A zero-size request still gets a distinct non-null block, as operator new must return one,
    // since malloc(0) may give null.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept
{
    count();
    // The nothrow forms return null on failure instead of throwing.
    return std::malloc(size ? size : 1);
}
} // namespace

AllocationCounter::Scope::Scope() : start(counted), wasCounting(counting)
{
    counting = true;
}

AllocationCounter::Scope::~Scope()
{
    counting = wasCounting;
}

int64_t AllocationCounter::Scope::count() const
{
    return counted - start;
}

AllocationCounter::AllThreadsScope::AllThreadsScope()
{
    allThreadsScopes.fetch_add(1, std::memory_order_seq_cst);
    // Allocations counted before this scope opened drop out through start; while several
    // AllThreadsScopes overlap, an allocation counts for each of them.
    start = allThreadsCounted.load(std::memory_order_seq_cst);
}

AllocationCounter::AllThreadsScope::~AllThreadsScope()
{
    allThreadsScopes.fetch_sub(1, std::memory_order_seq_cst);
}

int64_t AllocationCounter::AllThreadsScope::count() const
{
    return allThreadsCounted.load(std::memory_order_seq_cst) - start;
}

int64_t AllocationCounter::countedOnThisThread()
{
    return counted;
}

} // namespace r7qx::host

// Every plain form is replaced, so each allocation and its release come from the same allocator.
void* operator new(std::size_t size)
{
    return r7qx::host::allocate(size);
}
void* operator new[](std::size_t size)
{
    return r7qx::host::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return r7qx::host::allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return r7qx::host::allocateOrNull(size);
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
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

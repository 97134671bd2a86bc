/*
 * Replaces the global operator new and operator delete forms so that a test can count the heap
 * allocations made on its own thread between startCountingAllocations and stopCountingAllocations.
 * The flag and the counter are thread_local, so other threads' allocations are never counted. The
 * array forms forward to the plain ones, so each array allocation is counted once. Every release
 * goes to free, matching the malloc behind each replaced new.
 */
#include "tests/effects/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool gCounting = false;
thread_local long gAllocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (gCounting)
        ++gAllocations;
    // A zero-size request asks malloc for one byte, so new(0) still returns a usable pointer
    // rather than throwing on a null result.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Every plain form is replaced, so each allocation and its release come from the same allocator.
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (gCounting)
        ++gAllocations;
    return std::malloc(size ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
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

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace r7qx::test {

void startCountingAllocations()
{
    // The count is reset before counting is switched on, so each start-stop pair reports only its
    // own span.
    gAllocations = 0;
    gCounting = true;
}

long stopCountingAllocations()
{
    gCounting = false;
    return gAllocations;
}

} // namespace r7qx::test

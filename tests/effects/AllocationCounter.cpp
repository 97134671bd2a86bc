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
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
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
    gAllocations = 0;
    gCounting = true;
}

long stopCountingAllocations()
{
    gCounting = false;
    return gAllocations;
}

} // namespace r7qx::test

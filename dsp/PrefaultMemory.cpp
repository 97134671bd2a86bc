#include "dsp/PrefaultMemory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace r7qx {

bool prefaultMemory(void* data, size_t bytes)
{
#if defined(__linux__)
    // Asks the kernel for writable pages as a write fault would, without writing.
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    if (!data || bytes == 0)
        return true;
    static const uintptr_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<uintptr_t>(size) : uintptr_t{4096};
    }();
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

void* mapZeroedPages(size_t bytes)
{
#if defined(__linux__)
    if (bytes == 0)
        return nullptr;
    // MAP_POPULATE maps every page of a private writable mapping as a write fault would.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#else
    (void)bytes;
    return nullptr;
#endif
}

void releaseZeroedPages(void* p, size_t bytes)
{
#if defined(__linux__)
    if (p)
        munmap(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace r7qx

#include "dsp/PrefaultMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

namespace {

// From this size blocks come straight from the system: the heap may hand out memory that was
// written before, which then has to be cleared.
constexpr size_t kMappedFrom = size_t{64} << 10;

} // namespace

void* allocateZeroedMemory(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
#if defined(__linux__)
    if (bytes >= kMappedFrom) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        prefaultMemory(p, bytes);
        return p;
    }
#endif
    // Mapped first, then cleared: a clear over unmapped pages would fault on each.
    void* p = std::malloc(bytes);
    if (p) {
        prefaultMemory(p, bytes);
        std::memset(p, 0, bytes);
    }
    return p;
}

void freeZeroedMemory(void* data, size_t bytes)
{
    if (!data)
        return;
#if defined(__linux__)
    if (bytes >= kMappedFrom) {
        munmap(data, bytes);
        return;
    }
#endif
    std::free(data);
}

} // namespace r7qx

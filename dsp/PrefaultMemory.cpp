#include "dsp/PrefaultMemory.h"

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace r7qx {

namespace {

#if defined(__linux__)
uintptr_t pageBytes()
{
    static const uintptr_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<uintptr_t>(size) : uintptr_t{4096};
    }();
    return page;
}

// Writes one byte of every page the range overlaps with the value it holds. A page mapped by the
// kernel is not yet writable for this process on every machine: under virtual machines that
// shadow the page tables, the first write from user space to each page traps to the hypervisor
// (tens of microseconds under load, no page fault the guest sees). Paid here, on the main thread,
// instead of by the audio thread when a delay line's write head enters the page.
void writeEveryPage(unsigned char* data, size_t bytes, uintptr_t page)
{
    if (bytes == 0)
        return;
    volatile unsigned char* p = data;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    size_t offset = 0;
    while (offset < bytes) {
        p[offset] = p[offset];
        offset = ((start + offset) & ~(page - 1)) + page - start; // the next page's first byte
    }
}
#endif

} // namespace

bool prefaultMemory(void* data, size_t bytes)
{
#if defined(__linux__)
    // Asks the kernel for writable pages as a write fault would, then writes each.
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    if (!data || bytes == 0)
        return true;
    const uintptr_t page = pageBytes();
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) != 0)
        return false;
    writeEveryPage(static_cast<unsigned char*>(data), bytes, page);
    return true;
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
    if (p == MAP_FAILED)
        return nullptr;
    writeEveryPage(static_cast<unsigned char*>(p), bytes, pageBytes());
    return p;
#else
    (void)bytes;
    return nullptr;
#endif
}

namespace {

// Ahead of every block from newBlock: how it was made. Its size keeps the caller's memory
// aligned as ::operator new aligns it.
struct alignas(std::max_align_t) BlockHeader {
    size_t mappedBytes; // 0: from ::operator new
};
constexpr size_t kHeaderBytes = sizeof(BlockHeader);

} // namespace

void* newBlock(size_t bytes, bool prefault)
{
    if (bytes > static_cast<size_t>(-1) / 2)
        throw std::bad_alloc();
    const size_t total = bytes + kHeaderBytes;
    void* base = nullptr;
    size_t mapped = 0;
#if defined(__linux__)
    if (bytes >= kOwnMappingBytes) {
        const int populate = prefault ? MAP_POPULATE : 0;
        base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
        if (base == MAP_FAILED)
            base = nullptr;
        else
            mapped = total;
        if (base && prefault)
            writeEveryPage(static_cast<unsigned char*>(base), total, pageBytes());
    }
#endif
    if (!base) {
        base = ::operator new(total);
        if (prefault)
            prefaultMemory(base, total);
    }
    static_cast<BlockHeader*>(base)->mappedBytes = mapped;
    return static_cast<unsigned char*>(base) + kHeaderBytes;
}

void deleteBlock(void* p) noexcept
{
    if (!p)
        return;
    void* base = static_cast<unsigned char*>(p) - kHeaderBytes;
    const size_t mapped = static_cast<BlockHeader*>(base)->mappedBytes;
#if defined(__linux__)
    if (mapped > 0) {
        munmap(base, mapped);
        return;
    }
#endif
    ::operator delete(base);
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

#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace r7qx {

// Main thread: maps every page that [data, data + bytes) overlaps in one system call, so the
// first writes to fresh memory take no page faults. Far cheaper than a fault per page (on
// virtual machines about ten times), and the audio thread never pays for first use of memory
// mapped here. Contents are left as they are (fresh pages read as zero). False when the system
// cannot do it (the caller then writes the memory to map it).
bool prefaultMemory(void* data, size_t bytes);

// v.assign(count, value) into freshly prefaulted storage when v must grow: the fill then
// runs over mapped pages.
template <typename T>
void assignPrefaulted(std::vector<T>& v, size_t count, const T& value)
{
    if (v.capacity() < count) {
        std::vector<T> fresh;
        fresh.reserve(count);
        prefaultMemory(fresh.data(), count * sizeof(T));
        v.swap(fresh);
    }
    v.assign(count, value);
}

// An allocator whose blocks are mapped in one call as they are allocated, for containers the
// main thread builds once and fills element by element: their constructors then write to
// mapped pages instead of taking a fault a page. Never for containers that grow on the audio
// thread (which must not allocate anyway).
template <typename T>
struct PrefaultedAllocator {
    using value_type = T;

    PrefaultedAllocator() = default;
    template <typename U>
    PrefaultedAllocator(const PrefaultedAllocator<U>&) // NOLINT: converting, as allocators are
    {}
    T* allocate(size_t n)
    {
        T* p = std::allocator<T>().allocate(n);
        prefaultMemory(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    template <typename U>
    bool operator==(const PrefaultedAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const PrefaultedAllocator<U>&) const
    {
        return false;
    }
};

} // namespace r7qx

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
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

// Zeroed memory of at least `bytes` for audio lines, with its pages mapped (in one call), on the
// main thread: large blocks straight from the system, whose fresh pages are zero and stay
// unwritten until played (the first write to a page is what costs, on virtual machines on
// every layer); small ones from the heap, cleared. Null when there is none. Free with freeZeroedMemory.
void* allocateZeroedMemory(size_t bytes);
void freeZeroedMemory(void* data, size_t bytes);

// Zeroed storage of plain values (audio lines), sized on the main thread from
// allocateZeroedMemory. Reused memory is cleared.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivial<T>::value, "plain values only: the memory is zeroed, not constructed");

public:
    ZeroedArray() = default;
    ZeroedArray(ZeroedArray&& other) noexcept { swap(other); }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept
    {
        ZeroedArray gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~ZeroedArray() { freeZeroedMemory(data_, capacity_ * sizeof(T)); }

    // n elements, all zero; contents before are lost. False, and empty, when there is no
    // memory for them.
    bool reset(size_t n)
    {
        if (n <= capacity_) {
            if (n > 0)
                std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
            size_ = n;
            return true;
        }
        freeZeroedMemory(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = capacity_ = 0;
        if (n > SIZE_MAX / sizeof(T))
            return false;
        data_ = static_cast<T*>(allocateZeroedMemory(n * sizeof(T)));
        if (!data_)
            return false;
        size_ = capacity_ = n;
        return true;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    void swap(ZeroedArray& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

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

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace r7qx {

// Main thread: maps every page that [data, data + bytes) overlaps in one system call, so the
// first writes to fresh memory take no page faults. Far cheaper than a fault per page (on
// virtual machines about ten times), and the audio thread never pays for first use of memory
// mapped here. Then writes one byte of each page with the value it holds: a virtual machine that
// shadows the page tables traps the first write from user space to every page even when it is
// mapped (no fault the system counts, tens of microseconds each). Contents are left as they are
// (fresh pages read as zero); nothing outside the range is written. False when the system cannot
// do it (the caller then writes the memory to map it).
bool prefaultMemory(void* data, size_t bytes);

// Storage for an instance's large objects and buffers, made on the main thread: a block of
// kOwnMappingBytes or more is a mapping of its own, handed back to the system when it is freed
// (from the heap, a large block freed leaves a hole the C library keeps, and a host that adds and
// removes instances sees its memory grow); a smaller one comes from ::operator new. `prefault`:
// the pages are mapped and written now (prefaultMemory), else on first use. Throws as
// ::operator new when there is no memory. Freed only with deleteBlock.
constexpr size_t kOwnMappingBytes = size_t{64} << 10;
void* newBlock(size_t bytes, bool prefault);
void deleteBlock(void* p) noexcept;

// newBlock with the pages mapped and written: the body of a class's own operator new for objects
// made on the main thread and written by the audio thread (its operator delete: deleteBlock).
inline void* newPrefaulted(size_t bytes)
{
    return newBlock(bytes, true);
}

// An array of plain values in a block from newBlock, its contents undefined until written.
struct BlockDeleter {
    void operator()(void* p) const noexcept { deleteBlock(p); }
};
template <typename T>
using BlockArray = std::unique_ptr<T[], BlockDeleter>;
template <typename T>
BlockArray<T> newBlockArray(size_t n, bool prefault)
{
    static_assert(std::is_trivial<T>::value, "plain values only: nothing is constructed");
    if (n > (static_cast<size_t>(-1) >> 1) / sizeof(T))
        throw std::bad_alloc();
    return BlockArray<T>(static_cast<T*>(newBlock(n * sizeof(T), prefault)));
}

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

// Fresh zeroed memory straight from the system, at least `bytes` long, its pages mapped in the
// same call and each written once (as prefaultMemory); the caller never writes it to have it zero. Null when the system
// refuses or cannot do it (the caller then takes heap memory). Freed with releaseZeroedPages(p, bytes).
void* mapZeroedPages(size_t bytes);
void releaseZeroedPages(void* p, size_t bytes);

// Zeroed storage of plain values (audio lines), sized on the main thread. Fresh storage of a
// page or more comes straight from the system, which hands out pages zero and mapped without a
// user write (the heap's calloc clears what it reuses, and the first write of a page is what
// costs: on virtual machines on every layer); smaller storage comes from calloc and is mapped
// after. Storage reused for a smaller size is cleared. Either way the pages are mapped in one
// call, so the audio thread takes no page fault on them.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivial<T>::value, "plain values only: the memory is zeroed, not constructed");

public:
    ZeroedArray() = default;
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept { take(other); }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~ZeroedArray() { release(); }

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
        release();
        if (n > static_cast<size_t>(-1) / sizeof(T))
            return false;
        const size_t bytes = n * sizeof(T);
        T* p = nullptr;
        if (bytes >= kPageBytes) {
            p = static_cast<T*>(mapZeroedPages(bytes));
            mappedBytes_ = p ? bytes : 0;
        }
        if (!p) {
            p = static_cast<T*>(std::calloc(n, sizeof(T)));
            if (!p)
                return false;
            prefaultMemory(p, bytes);
        }
        data_ = p;
        size_ = capacity_ = n;
        return true;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

private:
    static constexpr size_t kPageBytes = 4096;

    void release()
    {
        if (mappedBytes_ > 0)
            releaseZeroedPages(data_, mappedBytes_);
        else
            std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = mappedBytes_ = 0;
    }
    void take(ZeroedArray& other)
    {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        mappedBytes_ = other.mappedBytes_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = other.mappedBytes_ = 0;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t mappedBytes_ = 0; // from mapZeroedPages; 0: from calloc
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
        static_assert(alignof(T) <= alignof(std::max_align_t), "newBlock aligns as ::operator new");
        if (n > (static_cast<size_t>(-1) >> 1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(newPrefaulted(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) { deleteBlock(p); }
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

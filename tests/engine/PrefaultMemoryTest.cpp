#include "dsp/FloatLines.h"
#include "dsp/PrefaultMemory.h"
#include "tests/support/UnderSanitizer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace r7qx {
namespace {

long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

TEST(PrefaultMemory, MapsEveryPageAndKeepsTheContents)
{
    // 4 MiB at an odd offset: the first and last pages are only partly inside the range.
    constexpr size_t kFloats = 1 << 20;
    std::unique_ptr<float[]> block(new float[kFloats + 3]);
    float* data = block.get() + 3;
    data[0] = 1.5f;
    data[kFloats / 2] = -2.5f; // pages already written keep what they hold
    ASSERT_TRUE(prefaultMemory(data, sizeof(float) * kFloats));
    EXPECT_EQ(data[0], 1.5f);
    EXPECT_EQ(data[kFloats / 2], -2.5f);
    if (!test::kUnderSanitizer) { // a sanitizer maps its shadow of the block on first use
        const long before = threadPageFaults();
        for (size_t i = 0; i < kFloats; ++i)
            data[i] = static_cast<float>(i);
        EXPECT_EQ(threadPageFaults() - before, 0);
    }
    EXPECT_TRUE(prefaultMemory(nullptr, 0));
}

// prefaultMemory writes each page it maps (a shadowing virtual machine traps the first write to
// every page otherwise); the writes keep what the range holds and never leave it. Pages that
// cannot be written at all lie on both sides of the range: a byte written outside it crashes.
TEST(PrefaultMemory, WritesOnlyInsideTheRangeAndKeepsItsBytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    constexpr size_t kPages = 6; // a guard page, four usable pages, a guard page
    void* mapped = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(mapped);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + (kPages - 1) * page, page, PROT_NONE), 0);
    unsigned char* usable = base + page;
    const size_t usableBytes = (kPages - 2) * page;
    for (size_t i = 0; i < usableBytes; ++i)
        usable[i] = static_cast<unsigned char>(i * 7 + 1);
    struct Range {
        size_t offset, bytes;
    };
    // Whole pages, odd ends inside pages, one byte, a range ending on the last usable byte.
    const Range ranges[] = {{0, usableBytes},   {3, usableBytes - 3}, {page - 1, 2},       {17, 1},
                            {page + 100, page}, {usableBytes - 1, 1}, {5, usableBytes - 5}};
    for (const Range& r : ranges) {
        ASSERT_TRUE(prefaultMemory(usable + r.offset, r.bytes)) << r.offset << "+" << r.bytes;
        for (size_t i = 0; i < usableBytes; ++i)
            ASSERT_EQ(usable[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
    }
    munmap(mapped, kPages * page);
}

// Whether every page of [p, p + bytes) is mapped in this process (mincore fails on a hole).
bool mapped(const void* p, size_t bytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    return mincore(reinterpret_cast<void*>(first), end - first, resident.data()) == 0;
}

// An instance's large blocks go back to the system when freed, so a host that adds and removes
// instances gets its memory back; a freed heap block of that size would stay with the C library.
// Small blocks come from the heap. Both kinds keep what is written into them up to their end.
TEST(PrefaultMemory, LargeBlocksAreReturnedToTheSystemWhenFreed)
{
    for (bool prefault : {true, false}) {
        for (size_t bytes : {size_t{24}, kOwnMappingBytes - 1, kOwnMappingBytes, size_t{3} << 20}) {
            auto* p = static_cast<unsigned char*>(newBlock(bytes, prefault));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
            std::memset(p, 0x5a, bytes);
            EXPECT_EQ(p[bytes - 1], 0x5a);
            deleteBlock(p);
            if (bytes >= kOwnMappingBytes && !test::kUnderSanitizer) {
                EXPECT_FALSE(mapped(p, bytes)) << bytes << " bytes still mapped after deleteBlock";
            }
        }
    }
    deleteBlock(nullptr);
    // The same through the containers' allocator and the arrays of plain values.
    std::vector<float, PrefaultedAllocator<float>> v(size_t{1} << 18, 1.0f);
    const float* data = v.data();
    ASSERT_TRUE(mapped(data, v.size() * sizeof(float)));
    v = std::vector<float, PrefaultedAllocator<float>>();
    if (!test::kUnderSanitizer) {
        EXPECT_FALSE(mapped(data, (size_t{1} << 18) * sizeof(float)));
    }
    BlockArray<float> line = newBlockArray<float>(size_t{1} << 17, false);
    line[(size_t{1} << 17) - 1] = 2.0f;
    EXPECT_EQ(line[(size_t{1} << 17) - 1], 2.0f);
}

TEST(PrefaultMemory, AssignPrefaultedFillsAsAssignDoes)
{
    std::vector<float> v(3, 7.0f);
    for (size_t count : {size_t{0}, size_t{2}, size_t{100000}, size_t{50}}) {
        assignPrefaulted(v, count, 0.25f);
        ASSERT_EQ(v.size(), count);
        for (float x : v)
            ASSERT_EQ(x, 0.25f);
    }
}

TEST(PrefaultMemory, ZeroedArrayIsZeroAndMappedWhateverItHeldBefore)
{
    // Growing takes fresh memory, shrinking and growing within it clears what was written.
    ZeroedArray<float> a;
    EXPECT_TRUE(a.empty());
    for (size_t count : {size_t{1} << 20, size_t{1000}, size_t{1} << 20, size_t{0}, size_t{(1 << 20) + 17}}) {
        ASSERT_TRUE(a.reset(count));
        ASSERT_EQ(a.size(), count);
        const long before = threadPageFaults();
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(a[i], 0.0f) << count << " at " << i;
            a[i] = 1.0f;
        }
        if (!test::kUnderSanitizer) {
            EXPECT_EQ(threadPageFaults() - before, 0) << count;
        }
    }
}

TEST(PrefaultMemory, ZeroedArrayMovesItsStorage)
{
    // Both kinds of storage: a page or more comes from the system, less from the heap.
    for (size_t count : {size_t{10}, size_t{1} << 16}) {
        ZeroedArray<float> a;
        ASSERT_TRUE(a.reset(count));
        a[count - 1] = 3.0f;
        const float* data = a.data();
        ZeroedArray<float> b(std::move(a));
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(b.data(), data);
        EXPECT_EQ(b.size(), count);
        EXPECT_EQ(b[count - 1], 3.0f);
        ZeroedArray<float> c;
        ASSERT_TRUE(c.reset(count / 2));
        c = std::move(b); // c's own storage is freed
        EXPECT_EQ(c.data(), data);
        ASSERT_TRUE(c.reset(count)); // reused, cleared
        EXPECT_EQ(c.data(), data);
        EXPECT_EQ(c[count - 1], 0.0f);
    }
}

TEST(PrefaultMemory, FloatLinesShareTheBlockAndStopAtItsEnd)
{
    FloatLineBlock block;
    ASSERT_TRUE(block.reset(10));
    FloatLine a = block.take(4);
    FloatLine b = block.take(6);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(a.data() + 4, b.data());
    EXPECT_TRUE(block.take(1).empty()) << "the block is used up";
    std::fill(a.begin(), a.end(), 2.0f);
    ASSERT_TRUE(block.reset(10));
    FloatLine again = block.take(10);
    for (float x : again)
        EXPECT_EQ(x, 0.0f);
}

} // namespace
} // namespace r7qx

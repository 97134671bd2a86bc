#include "dsp/PrefaultMemory.h"
#include "tests/support/UnderSanitizer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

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

} // namespace
} // namespace r7qx

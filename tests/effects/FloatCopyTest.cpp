#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp/FloatCopy.h"

namespace r7qx {
namespace {

// Every length from none to a few groups of four, from and to places that are not aligned:
// each float arrives bit for bit (negative zero and NaN payloads included), and nothing before
// or after the span is written.
TEST(FloatCopy, CopiesEveryLengthExactlyAndNothingAround)
{
    constexpr float kGuard = 12345.0f;
    for (int n = 0; n <= 19; ++n) {
        for (int offset : {0, 1, 3}) {
            std::vector<float> from(size_t(n + 8)), to(size_t(n + 8), kGuard);
            for (int i = 0; i < n + 8; ++i)
                from[size_t(i)] = i % 5 == 0 ? -0.0f : 0.25f * float(i) - 1.0f;
            if (n > 2) {
                const uint32_t payload = 0x7fc01234u;
                std::memcpy(&from[size_t(offset + n - 1)], &payload, sizeof payload);
            }
            copyFloats(to.data() + offset + 1, from.data() + offset, n);
            for (int i = 0; i < n + 8; ++i) {
                const int j = i - offset - 1;
                if (j >= 0 && j < n) {
                    ASSERT_EQ(std::memcmp(&to[size_t(i)], &from[size_t(offset + j)], sizeof(float)), 0)
                        << "length " << n << ", offset " << offset << ", float " << j;
                } else {
                    ASSERT_EQ(to[size_t(i)], kGuard) << "length " << n << ", offset " << offset << ", place " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace r7qx

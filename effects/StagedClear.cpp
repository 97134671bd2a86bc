/*
 * Zeroes one budget-sized piece of a list of float spans per call, resuming where the cursor
 * stopped.
 */
#include "effects/StagedClear.h"

#include <algorithm>
#include <cstring>

namespace r7qx {

bool clearSpansStep(const FloatSpan* spans, size_t count, size_t& cursor, size_t budget)
{
    size_t offset = 0; // start of the current span in the concatenation
    for (size_t s = 0; s < count; ++s) {
        const size_t size = spans[s].size;
        // With spans of 4 and 6, cursor 3 and budget 5, one float of span 0 and four of span 1 are
        // zeroed. The call returns false at 8, and the next call finishes.
        if (cursor < offset + size) {
            const size_t from = cursor - offset;
            const size_t amount = std::min(size - from, budget);
            if (amount > 0)
                std::memset(spans[s].data + from, 0, amount * sizeof(float));
            cursor += amount;
            budget -= amount;
            if (budget == 0 && cursor < offset + size)
                return false;
        }
        offset += size;
    }
    if (cursor < offset)
        return false;
    cursor = 0;
    return true;
}

} // namespace r7qx

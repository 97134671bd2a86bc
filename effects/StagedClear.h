#pragma once

#include <cstddef>

namespace r7qx {

// A run of float memory that a staged clear zeroes.
struct FloatSpan {
    float* data;
    size_t size;
};

// Zeroes the next `budget` floats of the concatenated spans, continuing at
// `cursor`, so that a large delay memory can be silenced over several audio
// blocks instead of in one long fill. Returns true (and rewinds the cursor)
// once everything has been zeroed.
bool clearSpansStep(const FloatSpan* spans, size_t count, size_t& cursor, size_t budget);

} // namespace r7qx

#pragma once

#include <algorithm>
#include <cmath>

namespace r7qx {

// A control value as an index, clamped on both sides; NaN gives the low end.
// nearestIndex rounds halves away from zero, truncIndex drops the fraction.
inline int nearestIndex(double x, int lo, int hi)
{
    if (!(x > static_cast<double>(lo)))
        return lo;
    if (x >= static_cast<double>(hi))
        return hi;
    return std::clamp(static_cast<int>(std::round(x)), lo, hi);
}

inline int truncIndex(double x, int lo, int hi)
{
    if (!(x > static_cast<double>(lo)))
        return lo;
    if (x >= static_cast<double>(hi))
        return hi;
    return std::clamp(static_cast<int>(x), lo, hi);
}

} // namespace r7qx

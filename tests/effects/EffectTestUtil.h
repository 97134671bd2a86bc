#pragma once

#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace r7qx::test {

// The sample rates every effect must stay stable at.
inline const std::vector<int>& testRates()
{
    static const std::vector<int> rates = {22050, 44100, 48000, 96000, 192000};
    return rates;
}

// Runs a block processor of the form f(float* l, float* r, int frames) over a
// stereo buffer in blocks of the given size.
template <class F>
void runBlocks(Stereo& s, int block, F&& f)
{
    const size_t n = s.size();
    for (size_t pos = 0; pos < n; pos += static_cast<size_t>(block)) {
        const int frames = static_cast<int>(std::min(n - pos, static_cast<size_t>(block)));
        f(s.left.data() + pos, s.right.data() + pos, frames);
    }
}

} // namespace r7qx::test

#pragma once

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace r7qx::test {

// The sample rates every effect must stay stable at.
inline const std::vector<int>& testRates()
{
    static const std::vector<int> rates = {22050, 44100, 48000, 96000, 192000};
    return rates;
}

// A sample rate as a test's name: "44100Hz".
inline std::string rateName(double rate)
{
    return std::to_string(std::lround(rate)) + "Hz";
}

// Names the cases of a suite whose parameter is the sample rate.
template <class Rate>
std::string rateCaseName(const ::testing::TestParamInfo<Rate>& info)
{
    return rateName(static_cast<double>(info.param));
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

// Whether two renders are the same, sample for sample, in both channels; else the first place
// they part.
inline ::testing::AssertionResult sameStereo(const Stereo& a, const Stereo& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return ::testing::AssertionFailure() << "frame " << i << ": " << a.left[i] << ", " << a.right[i]
                                                 << " against " << b.left[i] << ", " << b.right[i];
    }
    return ::testing::AssertionSuccess();
}

} // namespace r7qx::test

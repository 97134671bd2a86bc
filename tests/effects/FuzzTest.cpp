/*
 * Exercises the Fuzz effect through its public controls: how the drive control maps to drive, how
 * it settles in silence, how gain grows with drive and saturates, and what reset does. Two helpers
 * carry every test. renderFuzz pushes a buffer through process in place, in 64-sample blocks.
 * smallSignalGain reads the 441 Hz gain for a given drive setting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effects/Fuzz.h"
#include "tests/support/SignalAnalysis.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

constexpr double kRate = 44100.0;

// Takes the buffer by value and overwrites the copy block by block; the last block is shorter,
// e.g. 22050 samples give 344 blocks of 64 and one of 34.
std::vector<float> renderFuzz(Fuzz& fuzz, std::vector<float> x)
{
    for (size_t i = 0; i < x.size(); i += 64)
        fuzz.process(x.data() + i, int(std::min<size_t>(64, x.size() - i)));
    return x;
}

// The 1e-4 input is small enough that the ratio of measured 441 Hz amplitude to input amplitude
// stands for the linear gain at this drive.
double smallSignalGain(float driveParam)
{
    Fuzz fuzz;
    fuzz.reset();
    fuzz.setDriveParam(driveParam);
    const double amp = 1e-4;
    const std::vector<float> out = renderFuzz(fuzz, sine(22050, 441.0, kRate, amp));
    return measureTone(out, 441.0, kRate, 11025, 22050).amplitude / amp;
}

} // namespace

// The table expects drive = 0.92 × the control clamped to [0, 1], e.g. 0.5 → 0.46 and 1.5 → 0.92;
// negatives and NaN give 0, and an untouched Fuzz reports 0.5.
TEST(Fuzz, DriveFollowsTheFirstControlWithinThePotsTravel)
{
    const struct {
        float v, drive;
    } cases[] = {{0.0f, 0.0f},  {0.5f, 0.46f}, {1.0f, 0.92f},
                 {-2.0f, 0.0f}, {1.5f, 0.92f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases) {
        Fuzz fuzz;
        EXPECT_FLOAT_EQ(fuzz.getDrive(), 0.5f);
        fuzz.setDriveParam(c.v);
        EXPECT_FLOAT_EQ(fuzz.getDrive(), c.drive) << c.v;
    }
}

// Full drive with no input must stay near zero while it settles, then give exactly zero in the
// later half second.
TEST(Fuzz, SilenceSettlesAtTheOperatingPointWithZeroOutput)
{
    Fuzz fuzz;
    fuzz.reset();
    fuzz.setDriveParam(1.0f);
    const std::vector<float> out = renderFuzz(fuzz, std::vector<float>(44100, 0.0f));
    EXPECT_LT(peak(out), 1e-5); // the pots glide from 0 while the stages find their bias
    EXPECT_EQ(peak(out, 22050), 0.0);

    // A loud burst, then silence: every stage is DC-blocked, so the output returns to 0.
    std::vector<float> burst = sine(4410, 220.0, kRate, 5.0);
    // 4410 samples (0.1 s) of a 5.0-amplitude tone followed by a second of zeros; the last 4410
    // samples must be below 1e-6.
    burst.resize(4410 + 44100, 0.0f);
    const std::vector<float> after = renderFuzz(fuzz, burst);
    EXPECT_LT(peak(after, int(after.size()) - 4410), 1e-6);
}

// Half drive must beat zero drive by 1.3× and full drive must beat half by 3×; then inputs from
// 0.1 up to 1e30 must give finite output below 0.7 peak, no DC, and a peak that never drops more
// than 5% as the input rises.
TEST(Fuzz, DriveRaisesTheGainAndTheOutputSaturates)
{
    const double g0 = smallSignalGain(0.0f), gHalf = smallSignalGain(0.5f), gFull = smallSignalGain(1.0f);
    EXPECT_GT(gHalf, 1.3 * g0);
    EXPECT_GT(gFull, 3.0 * gHalf);

    // Louder input: the output saturates near the same level, with no DC.
    double previous = 0.0;
    for (double amp : {0.1, 1.0, 10.0, 1000.0, 1e30}) {
        Fuzz fuzz;
        fuzz.reset();
        fuzz.setDriveParam(1.0f);
        const std::vector<float> out = renderFuzz(fuzz, sine(22050, 220.0, kRate, amp));
        ASSERT_TRUE(allFinite(out)) << amp;
        const double p = peak(out, 11025);
        EXPECT_LT(p, 0.7) << amp;
        EXPECT_GE(p, 0.95 * previous) << amp;
        EXPECT_LT(std::fabs(mean(out, 11025)), 1e-3) << amp;
        previous = p;
    }
    // The gain from 0.1 to 1000 (80 dB) adds well under 6 dB of output.
    EXPECT_LT(previous, 2.0 * 0.43);
}

// A Fuzz that has been driven hard and then reset must match a never-used one bit for bit; a
// zero-length process call must not touch the buffer.
TEST(Fuzz, ResetClearsEveryState)
{
    Fuzz used, fresh;
    used.reset();
    fresh.reset();
    used.setDriveParam(0.8f);
    fresh.setDriveParam(0.8f);
    renderFuzz(used, sine(3000, 150.0, kRate, 2.0));
    used.reset();
    const std::vector<float> x = sine(2048, 600.0, kRate, 0.3);
    const std::vector<float> a = renderFuzz(used, x), b = renderFuzz(fresh, x);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << i;
    float nothing = 0.25f;
    used.process(&nothing, 0);
    EXPECT_EQ(nothing, 0.25f);
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/EnsembleChorus.h"
#include "tests/effects/EffectTestUtil.h"
#include "tests/effects/SlotEffectTestSupport.h"

namespace r7qx {
namespace {

TEST(EnsembleChorus, LfoPeriodAndSweepFollowTheRate)
{
    EnsembleChorus c;
    EXPECT_EQ(c.period, 147000);
    EXPECT_EQ(c.sweepSamples(), 352);
    EXPECT_EQ(c.voicePhase[1], 49000);
    EXPECT_EQ(c.voicePhase[2], 98000);
    c.setSampleRate(96000.0);
    EXPECT_EQ(c.sweepSamples(), 768);
    // The deepest tap must stay inside the 2048-sample ring.
    c.setSampleRate(384000.0);
    EXPECT_EQ(c.sweepSamples(), EnsembleChorus::kRingSize - EnsembleChorus::kTaps);
}

TEST(EnsembleChorus, OutputsAreIdenticalAndInputFadesIn)
{
    EnsembleChorus c;
    const int n = 44100 / 5;
    std::vector<float> in(n, 1.0f), l(n), r(n);
    c.process(in.data(), l.data(), r.data(), n);
    EXPECT_EQ(l, r);
    // 50 ms fade: the constant input has not reached the output level after 2 ms,
    // and has settled after 150 ms (the three voices' sum, 0.85 x 3 x 0.7).
    EXPECT_LT(std::fabs(l[88]), 0.5f);
    EXPECT_NEAR(l[n - 1], 0.85f * 3.0f * 0.7f, 0.02f);

    c.reset();
    std::vector<float> l2(n), r2(n);
    c.process(in.data(), l2.data(), r2.data(), n);
    EXPECT_LT(std::fabs(l2[88]), 0.5f);
    EXPECT_EQ(l2[0], 0.0f);
}

TEST(EnsembleChorus, MonoInPlaceReadsTheInputBeforeWriting)
{
    EnsembleChorus a, b;
    std::vector<float> in(5000), l(5000), r(5000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.02f * static_cast<float>(i));
    std::vector<float> inPlace = in;
    a.process(in.data(), l.data(), r.data(), 5000);
    b.process(inPlace.data(), inPlace.data(), inPlace.data(), 5000);
    EXPECT_EQ(inPlace, l);
}

// Impulses placed where voice 0 sweeps to its longest delay, while the other two
// voices sit near a quarter of the sweep: nothing may answer within a few samples.
// A tap reaching past the 2048-sample ring would wrap onto the newest samples
// and answer at once.
class EnsembleRing : public ::testing::TestWithParam<double> {};

TEST_P(EnsembleRing, TapsNeverReadPastTheRing)
{
    const double rate = GetParam();
    EnsembleChorus c;
    c.setSampleRate(rate);
    const int64_t deepest = c.period / 4;
    std::vector<int64_t> impulses;
    for (int k = -3; k <= 3; ++k)
        impulses.push_back(deepest + 4096 * k);
    const int64_t frames = impulses.back() + 16;
    std::vector<float> in(static_cast<size_t>(frames), 0.0f), l(in.size()), r(in.size());
    for (int64_t t : impulses)
        in[static_cast<size_t>(t)] = 1.0f;
    c.process(in.data(), l.data(), r.data(), static_cast<int>(frames));
    for (int64_t t : impulses)
        for (int64_t d = 0; d < 12; ++d)
            EXPECT_EQ(l[static_cast<size_t>(t + d)], 0.0f) << "impulse at " << t << ", " << d << " samples later";
    // The impulses do come through, a little over the full sweep later.
    double energy = 0.0;
    for (size_t i = static_cast<size_t>(impulses[0]); i < l.size(); ++i)
        energy += static_cast<double>(l[i]) * l[i];
    EXPECT_GT(energy, 0.1);
}

INSTANTIATE_TEST_SUITE_P(HighRates, EnsembleRing, ::testing::Values(44100.0, 262144.0, 384000.0),
                         test::rateCaseName<double>);

// The LFO table is built once per rate and shared; a chorus that moves to another rate gets
// that rate's table, one period long, from the trough at three quarters to the peak at one.
TEST(EnsembleChorus, ChorusesAtOneRateShareTheirLfoTable)
{
    EnsembleChorus a, b;
    a.setSampleRate(48000.0);
    b.setSampleRate(48000.0);
    EXPECT_EQ(a.lfo(), b.lfo());
    ASSERT_EQ(a.lfoTable->size(), 160000u);
    const int32_t bias = 3 * EnsembleChorus::kRingSize * EnsembleChorus::kPhases;
    EXPECT_EQ(a.lfo()[0], a.sweepSamples() * EnsembleChorus::kPhases / 2 - bias);
    EXPECT_EQ(a.lfo()[40000], a.sweepSamples() * EnsembleChorus::kPhases - bias);
    EXPECT_EQ(a.lfo()[120000], -bias);
    b.setSampleRate(96000.0);
    EXPECT_NE(a.lfo(), b.lfo());
    EXPECT_EQ(b.lfoTable->size(), 320000u);
    EXPECT_EQ(a.lfo()[40000], a.sweepSamples() * EnsembleChorus::kPhases - bias);
}

} // namespace
} // namespace r7qx

/*
 * Tests a reverb whose comb, allpass and pre-delay lengths are primes derived from design times.
 * The tables give the expected lengths for both channels at 44100 and 48000 Hz, and nextPrime is
 * checked directly. Other tests check PrimeReverbUnit's parameter laws and that setSampleRate
 * keeps decay and low-cut. They also cover width, mono in-place processing, and clearing in steps
 * compared with a full clear. renderImpulse feeds a unit impulse to both channels and returns the
 * processed left channel, and the right one on request.
 */
#include <gtest/gtest.h>

#include <vector>

#include "effects/PrimeReverbUnit.h"
#include "tests/effects/EffectTestUtil.h"
#include "tests/effects/SlotEffectTestSupport.h"

namespace r7qx {
namespace {

// Expected lengths at one rate: four combs and five allpasses per side, plus a single pre-delay.
struct LengthCase {
    int rate;
    int combLeft[4];
    int combRight[4];
    int allpassLeft[5];
    int allpassRight[5];
    int preDelay;
};

class PrimeReverbLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PrimeReverbLengths, DelayLengthsArePrimesOfTheDesignTimes)
{
    const LengthCase& c = GetParam();
    const PrimeReverb core(c.rate);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(core.combLeft[i].length, c.combLeft[i]) << "comb " << i;
        EXPECT_EQ(core.combRight[i].length, c.combRight[i]) << "comb " << i;
        // A comb's buffer holds exactly its length, with no spare slot.
        EXPECT_EQ(core.combLeft[i].buffer.size(), static_cast<size_t>(c.combLeft[i]));
    }
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(core.allpassLeft[k].length, c.allpassLeft[k]) << "allpass " << k;
        EXPECT_EQ(core.allpassRight[k].length, c.allpassRight[k]) << "allpass " << k;
    }
    EXPECT_EQ(core.preDelay.length, c.preDelay);
}

// The pre-delays are nextPrime of the rate: 44100 gives 44101 and 48000 gives 48017.
INSTANTIATE_TEST_SUITE_P(Rates, PrimeReverbLengths,
                         ::testing::Values(LengthCase{44100,
                                                      {1973, 2111, 2297, 2467},
                                                      {1973, 2129, 2281, 2503},
                                                      {263, 281, 307, 331, 353},
                                                      {251, 269, 293, 311, 337},
                                                      44101},
                                           LengthCase{48000,
                                                      {2143, 2297, 2503, 2683},
                                                      {2129, 2333, 2503, 2699},
                                                      {281, 307, 331, 359, 383},
                                                      {269, 293, 313, 337, 367},
                                                      48017}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) {
                             // Names each instantiation by its rate.
                             return test::rateName(info.param.rate);
                         });

TEST(PrimeReverb, NextPrime)
{
    // Zero maps to zero, a prime maps to itself, and otherwise the result is the next prime up:
    // 1952 gives 1973.
    EXPECT_EQ(nextPrime(0), 0);
    EXPECT_EQ(nextPrime(3), 3);
    EXPECT_EQ(nextPrime(4), 5);
    EXPECT_EQ(nextPrime(1952), 1973);
    EXPECT_EQ(nextPrime(1973), 1973);
    EXPECT_EQ(nextPrime(44100), 44101);
}

TEST(PrimeReverbUnit, ParameterLaws)
{
    PrimeReverbUnit unit;
    EXPECT_FLOAT_EQ(unit.dry, 1.0f);
    EXPECT_NEAR(unit.wet, 0.18274f, 1e-5f);
    EXPECT_NEAR(unit.core.decay, 0.89782f, 1e-5f);
    EXPECT_NEAR(unit.core.locutCoefficient, 0.61899f, 1e-5f);
    EXPECT_NEAR(unit.core.hicutCoefficient, 0.029858f, 1e-6f);

    // kWet at 0.5 yields the same wet value as the default, so the default equals the law's value
    // at 0.5.
    unit.setParam(PrimeReverbUnit::kWet, 0.5f);
    EXPECT_NEAR(unit.wet, 0.18274f, 1e-5f);
    unit.setParam(PrimeReverbUnit::kDry, 0.0f);
    EXPECT_FLOAT_EQ(unit.dry, 0.0f);
    // The size law spans 0 to 0.99 in decay, with 1.0 giving 0.99 and 0.0 giving zero.
    unit.setParam(PrimeReverbUnit::kSize, 1.0f);
    EXPECT_NEAR(unit.core.decay, 0.99f, 1e-6f);
    unit.setParam(PrimeReverbUnit::kSize, 0.0f);
    EXPECT_NEAR(unit.core.decay, 0.0f, 1e-6f);
    unit.setParam(PrimeReverbUnit::kLocut, 1.0f);
    EXPECT_NEAR(unit.core.locutCoefficient, 1.0f, 1e-6f);

    // A non-finite value is ignored rather than poisoning the filters.
    unit.setParam(PrimeReverbUnit::kHicut, std::numeric_limits<float>::quiet_NaN());
    // The NaN left the default high-cut coefficient in place.
    EXPECT_NEAR(unit.core.hicutCoefficient, 0.029858f, 1e-6f);
}

TEST(PrimeReverbUnit, SetSampleRateRebuildsAndKeepsTheShape)
{
    PrimeReverbUnit unit;
    unit.setParam(PrimeReverbUnit::kSize, 0.3f);
    unit.setParam(PrimeReverbUnit::kLocut, 0.2f);
    const float decay = unit.core.decay;
    const float locut = unit.core.locutCoefficient;
    // The delay lengths are rebuilt for 48000 Hz (comb 0 becomes 2143, as in the table), while
    // decay and low-cut must stay bit-exact.
    unit.setSampleRate(48000.0f);
    EXPECT_EQ(unit.core.combLeft[0].length, 2143);
    EXPECT_EQ(unit.core.decay, decay);
    EXPECT_EQ(unit.core.locutCoefficient, locut);
}

std::vector<float> renderImpulse(PrimeReverbUnit& unit, bool mono, int frames, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> left(static_cast<size_t>(frames), 0.0f), right(left.size(), 0.0f);
    left[0] = right[0] = 1.0f;
    float* io[2] = {left.data(), right.data()};
    // In mono only io[0] is processed, in place; the right buffer is left as it was.
    unit.process(io, mono ? 1 : 2, frames);
    if (rightOut)
        *rightOut = right;
    return left;
}

TEST(PrimeReverbUnit, WidthZeroGivesBothChannelsTheSameWet)
{
    PrimeReverbUnit unit;
    unit.setParam(PrimeReverbUnit::kDry, 0.0f);
    unit.setParam(PrimeReverbUnit::kWet, 1.0f);
    unit.width = 0.0f;
    std::vector<float> right;
    const std::vector<float> left = renderImpulse(unit, false, 8192, &right);
    // Equal channels alone would also pass if both were silent, so the RMS check confirms the wet
    // signal is present.
    EXPECT_EQ(left, right);
    EXPECT_GT(test::rms(left.data(), left.size()), 1e-4);

    PrimeReverbUnit wide;
    wide.setParam(PrimeReverbUnit::kDry, 0.0f);
    wide.setParam(PrimeReverbUnit::kWet, 1.0f);
    const std::vector<float> wideLeft = renderImpulse(wide, false, 8192, &right);
    EXPECT_NE(wideLeft, right);
}

TEST(PrimeReverbUnit, MonoInPlaceGivesTheRightResultOfStereo)
{
    PrimeReverbUnit stereo, mono;
    std::vector<float> expected;
    renderImpulse(stereo, false, 6000, &expected);
    // A one-channel run's output must equal, sample for sample, the right channel of a stereo run
    // fed the same impulse.
    const std::vector<float> got = renderImpulse(mono, true, 6000);
    EXPECT_EQ(got, expected);
}

TEST(PrimeReverb, ClearStepSilencesTheTailLikeClear)
{
    PrimeReverbUnit a, b;
    a.setParam(PrimeReverbUnit::kDry, 0.0f);
    b.setParam(PrimeReverbUnit::kDry, 0.0f);
    renderImpulse(a, false, 3000);
    renderImpulse(b, false, 3000);
    a.clear();
    size_t cursor = 0;
    int steps = 0;
    // clearStep works through the tail at most 1000 per call, advancing cursor. It returns true
    // once done, and by then cursor has returned to 0.
    while (!b.clearStep(cursor, 1000))
        ++steps;
    EXPECT_GT(steps, 5);
    EXPECT_EQ(cursor, 0u);
    std::vector<float> la(2048, 0.0f), ra(2048, 0.0f), lb(2048, 0.0f), rb(2048, 0.0f);
    float* ioA[2] = {la.data(), ra.data()};
    float* ioB[2] = {lb.data(), rb.data()};
    a.process(ioA, 2, 2048);
    b.process(ioB, 2, 2048);
    // Both units must give identical, near-silent output, so clearing in steps leaves nothing that
    // a full clear would have removed.
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
    EXPECT_LT(test::rms(la.data(), la.size()), 1e-8);
}

} // namespace
} // namespace r7qx

#include "effects/Reverb2.h"
#include "tests/effects/EffectTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace r7qx {
namespace {

using test::Stereo;

void render(Reverb2& r, Stereo& s, int block = 256)
{
    test::runBlocks(s, block, [&](float* l, float* rr, int n) {
        float* io[2] = {l, rr};
        r.process(io, 2, n);
    });
}

// All eight parameters at one end of their range, the count of allpasses included.
void setAll(Reverb2& r, float v)
{
    for (int i = 0; i < Reverb2::kParamCount; ++i)
        r.setParam(i, v);
}

TEST(Reverb2, BufferSizesFollowTheRate)
{
    auto r = std::make_unique<Reverb2>();
    EXPECT_EQ(r->comb.size, 33024);
    const int at44[12] = {512, 1280, 1792, 2560, 3072, 3840, 4352, 5120, 5632, 6400, 6912, 7680};
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(r->allpasses[j].size, at44[j]) << "allpass " << j + 1;

    r->setSampleRate(48000);
    const int at48[12] = {512, 1280, 2048, 2560, 3328, 4096, 4864, 5376, 6144, 6912, 7680, 8448};
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(r->allpasses[j].size, at48[j]) << "allpass " << j + 1;
    EXPECT_EQ(r->param(0), 929); // stored at the design rate, scaled when applied
}

TEST(Reverb2, MemoryCanWaitForTheFirstPrepare)
{
    auto r = std::make_unique<Reverb2>(Reverb2::NoMemoryYet{});
    EXPECT_FALSE(r->hasMemory());
    EXPECT_TRUE(r->comb.left.empty());
    Stereo s(512);
    test::fillNoise(s.left, 1);
    const Stereo in = s;
    render(*r, s);
    EXPECT_EQ(s.left, in.left) << "no memory yet: the signal passes as it is";

    r->prepare(48000.0, 256);
    EXPECT_TRUE(r->hasMemory());
    EXPECT_EQ(r->allpasses[11].size, 8448); // sized for the rate it will run at
    EXPECT_EQ(r->param(0), 929);
    Stereo imp(4000);
    imp.left[0] = 1.0f;
    render(*r, imp);
    EXPECT_GT(test::peak(imp.left), 0.0f);
}

TEST(Reverb2, ParameterConversions)
{
    auto r = std::make_unique<Reverb2>();
    struct Case {
        int index;
        float v;
        int expected;
    };
    const Case cases[] = {
        {0, 1.0f, 32769}, {0, 0.0f, 1},     {1, 1.0f, 512},   {1, 0.0f, 16},  {3, 1.0f, 1015},
        {3, 0.0f, 1},     {4, 1.0f, 22050}, {4, 0.0f, 1},     {5, 1.0f, 256}, {6, 0.5f, 128},
        {7, 1.0f, 12},    {7, 0.0f, 0},     {0, 2.0f, 32769}, {5, -1.0f, 0},
    };
    for (const Case& c : cases) {
        r->setParam(c.index, c.v);
        EXPECT_EQ(r->param(c.index), c.expected) << "index " << c.index << " v " << c.v;
    }
    r->setParam(5, std::nanf(""));
    EXPECT_EQ(r->param(5), 0) << "a non-finite value is ignored";
    r->setParam(8, 1.0f); // out of range: no effect, no crash
}

TEST(Reverb2, PreDelayTapsPerChannel)
{
    for (int rate : {44100, 48000}) {
        auto r = std::make_unique<Reverb2>();
        r->setSampleRate(rate);
        r->setParam(7, 0.0f); // no allpasses: the output is the filtered pre-delay
        r->setParam(5, 0.0f);
        r->setParam(6, 1.0f);
        r->setParam(4, 1.0f);
        Stereo s(4000);
        s.left[0] = s.right[0] = 1.0f;
        render(*r, s);
        const double ratio = rate / 44100.0;
        const long left = static_cast<long>(929 * static_cast<float>(ratio));
        const long right = left + static_cast<long>(126 * static_cast<float>(ratio));
        // A tap of d samples hears the input d - 1 frames later.
        EXPECT_EQ(test::firstAbove(s.left, 0.0f), left - 1) << rate;
        EXPECT_EQ(test::firstAbove(s.right, 0.0f), right - 1) << rate;
    }
}

TEST(Reverb2, DryOnlyPassesInputAndWetOnlyRemovesIt)
{
    auto r = std::make_unique<Reverb2>();
    r->setParam(5, 1.0f);
    r->setParam(6, 0.0f);
    Stereo settle(8820);
    render(*r, settle); // the dry and wet gains glide in after a rate change
    Stereo s(2048);
    test::fillNoise(s.left, 1);
    test::fillNoise(s.right, 2);
    const Stereo in = s;
    render(*r, s);
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_NEAR(s.left[i], in.left[i], 1e-5f) << i;
        ASSERT_NEAR(s.right[i], in.right[i], 1e-5f) << i;
    }

    r->setParam(5, 0.0f);
    r->setParam(6, 1.0f);
    r->clear(); // drop the tail of the noise above
    render(*r, settle);
    Stereo imp(900);
    imp.left[0] = 1.0f;
    render(*r, imp);
    // The default pre-delay is 928 frames, so nothing of the dry impulse remains.
    EXPECT_LT(test::peak(imp.left), 1e-6f);
}

TEST(Reverb2, LowpassStaysStableAtLowRates)
{
    // Full cutoff at 8 kHz: 22050 x 2 / 8000 would be a coefficient of 5.5.
    for (int rate : {8000, 11025, 16000, 22050}) {
        auto r = std::make_unique<Reverb2>();
        r->setSampleRate(rate);
        r->setParam(4, 1.0f);
        EXPECT_LE(r->lowpassLeft.coefficient, 1.0f) << rate;
        EXPECT_GE(r->lowpassLeft.coefficient, 0.01f) << rate;
        Stereo s(static_cast<size_t>(rate) * 2);
        test::fillNoise(s.left);
        test::fillNoise(s.right, 7);
        render(*r, s);
        EXPECT_TRUE(test::allFinite(s.left)) << rate;
        EXPECT_LT(test::peak(s.left), 8.0f) << rate;
    }
    auto r = std::make_unique<Reverb2>();
    r->setParam(4, 0.0f);
    EXPECT_FLOAT_EQ(r->lowpassLeft.coefficient, 0.01f) << "2 / 44100 is raised to the floor";
}

TEST(Reverb2, EveryAllpassHasMemoryAtVeryLowRates)
{
    for (int rate : {1, 1000, 8000, 17000}) {
        auto r = std::make_unique<Reverb2>();
        r->setSampleRate(rate);
        EXPECT_GE(r->comb.size, 256) << rate;
        for (const CAllPass& ap : r->allpasses)
            EXPECT_GE(ap.size, 256) << rate;
        Stereo s(4096);
        test::fillNoise(s.left);
        render(*r, s);
        EXPECT_TRUE(test::allFinite(s.left)) << rate;
    }
}

TEST(Reverb2, TapsStayInsideTheirBuffers)
{
    FloatLineBlock block;
    block.reset(2 * static_cast<size_t>(CCombFilter::sizeForRate(44100) + CAllPass::sizeFor(600)));
    CCombFilter comb;
    comb.setLines(block, 44100, 0, 0);
    const int big = 10 * comb.size;
    comb.setTaps(comb.size, comb.size);
    EXPECT_GE(comb.readRight, 0);
    EXPECT_LT(comb.readRight, comb.size);
    comb.setTaps(big, big);
    EXPECT_GE(comb.readLeft, 0);
    EXPECT_LT(comb.readRight, comb.size);
    EXPECT_GE(comb.readRight, 0);

    CAllPass ap;
    ap.setLines(block, 600, 0, 0);
    ASSERT_EQ(ap.left.size(), static_cast<size_t>(ap.size));
    ASSERT_EQ(ap.right.size(), static_cast<size_t>(ap.size));
    ap.write = ap.size - 1;
    ap.setDelays(big, big);
    EXPECT_GE(ap.readLeft, 0);
    EXPECT_LT(ap.readLeft, ap.size);
    EXPECT_GE(ap.readRight, 0);
    EXPECT_LT(ap.readRight, ap.size);

    // Pre-delays at both ends at the highest rate fit the buffer.
    auto r = std::make_unique<Reverb2>();
    r->setSampleRate(192000);
    r->setParam(0, 1.0f);
    r->setParam(1, 1.0f);
    EXPECT_LT(r->comb.readRight, r->comb.size);
    EXPECT_GE(r->comb.readRight, 0);
}

class Reverb2Rates : public ::testing::TestWithParam<int> {};

TEST_P(Reverb2Rates, ImpulseResponseFiniteAtBothEnds)
{
    const int rate = GetParam();
    for (float v : {0.0f, 1.0f}) {
        auto r = std::make_unique<Reverb2>();
        r->setSampleRate(rate);
        setAll(*r, v);
        r->setParam(7, 1.0f); // keep the whole chain in both cases
        Stereo s(static_cast<size_t>(rate / 2));
        s.left[0] = s.right[0] = 1.0f;
        render(*r, s, 512);
        EXPECT_TRUE(test::allFinite(s.left)) << rate << " v " << v;
        EXPECT_TRUE(test::allFinite(s.right)) << rate << " v " << v;
        EXPECT_LT(test::peak(s.left), 4.0f) << rate << " v " << v;
        EXPECT_LT(test::peak(s.right), 4.0f) << rate << " v " << v;
    }
}

TEST_P(Reverb2Rates, SilenceInDecaysToSilence)
{
    const int rate = GetParam();
    auto r = std::make_unique<Reverb2>();
    r->setSampleRate(rate);
    // The longest tail the rack can ask for: decay 0.94, widest spread, darkest damping.
    r->setParam(3, 0.94f);
    r->setParam(5, 0.0f);
    r->setParam(6, 1.0f);
    r->setParam(4, 0.05f);
    Stereo burst(static_cast<size_t>(rate / 10));
    test::fillNoise(burst.left);
    test::fillNoise(burst.right, 3);
    render(*r, burst);
    EXPECT_GT(test::rms(burst.left), 1e-4);
    // The chain rings for a few seconds; its tail falls by more than 40 dB within six.
    Stereo tail(static_cast<size_t>(rate) * 6);
    render(*r, tail, 1024);
    const size_t half = static_cast<size_t>(rate / 2);
    const size_t lastHalf = tail.size() - half;
    EXPECT_LT(test::peak(tail.left, lastHalf), 1e-3f);
    EXPECT_LT(test::peak(tail.right, lastHalf), 1e-3f);
    EXPECT_LT(test::peak(tail.left, lastHalf), test::peak(tail.left, 0, half) / 50.0f);
    EXPECT_TRUE(test::allFinite(tail.left));
}

INSTANTIATE_TEST_SUITE_P(Rates, Reverb2Rates, ::testing::ValuesIn(test::testRates()), test::rateCaseName<int>);

// Long blocks run four samples side by side where the delays allow, and take the pre-delay's
// writes before its reads where no read falls on a later write; single frames run one by one.
// The two must agree bit for bit, with the shortest allpass delays (1 to 3 samples), the usual
// ones, and pre-delays up to the whole buffer.
TEST(Reverb2, BlockSizeDoesNotChangeTheOutput)
{
    const struct {
        float roomSize, preDelay;
    } cases[] = {{0.0f, 0.03f}, {0.003f, 0.03f}, {0.3f, 0.03f}, {0.3f, 0.0f}, {0.3f, 0.995f}, {0.3f, 1.0f}};
    for (const auto& c : cases) {
        const float roomSize = c.roomSize;
        auto whole = std::make_unique<Reverb2>();
        auto single = std::make_unique<Reverb2>();
        for (Reverb2* r : {whole.get(), single.get()}) {
            r->setSampleRate(22050); // short delays at the smallest room
            r->setPreDelay(c.preDelay);
            r->setRoomSize(roomSize);
            r->setWet(1.0f);
            r->setDecay(0.9f);
        }
        Stereo a(40000);
        test::fillNoise(a.left, 3);
        test::fillNoise(a.right, 4);
        Stereo b = a;
        render(*whole, a, 256);
        render(*single, b, 1);
        ASSERT_TRUE(test::sameStereo(a, b)) << roomSize << " " << c.preDelay;
    }
}

// The count of allpasses set again to what it is (a host sending its value once more) leaves the
// running stages' tails alone, at every count: only stages that join the chain start from silence.
TEST(Reverb2, TheSameStageCountAgainKeepsTheTail)
{
    for (const float stages : {1.0f, 0.5f, 1.0f / 12.0f}) {
        auto touched = std::make_unique<Reverb2>();
        auto untouched = std::make_unique<Reverb2>();
        for (Reverb2* r : {touched.get(), untouched.get()}) {
            r->setSampleRate(48000);
            r->setWet(1.0f);
            r->setDecay(0.9f);
            r->setStages(stages);
        }
        Stereo a(8000);
        test::fillNoise(a.left, 5);
        test::fillNoise(a.right, 6);
        Stereo b = a;
        render(*touched, a);
        render(*untouched, b);
        touched->setStages(stages);
        Stereo tailA(8000), tailB(8000);
        render(*touched, tailA);
        render(*untouched, tailB);
        EXPECT_TRUE(test::sameStereo(tailA, tailB)) << stages;
        EXPECT_GT(test::peak(tailA.left), 1e-3f) << stages;
    }
}

TEST(Reverb2, ClearSilencesTheTail)
{
    auto r = std::make_unique<Reverb2>();
    Stereo s(20000);
    test::fillNoise(s.left);
    render(*r, s);
    r->clear();
    Stereo quiet(20000);
    render(*r, quiet);
    EXPECT_EQ(test::peak(quiet.left), 0.0f);
    EXPECT_EQ(test::peak(quiet.right), 0.0f);
}

} // namespace
} // namespace r7qx

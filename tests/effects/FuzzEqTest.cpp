#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/FuzzEq.h"
#include "tests/effects/SlotEffectTestSupport.h"

namespace r7qx {
namespace {

constexpr double kPi = 3.14159265358979323846;

double outputLevel(FuzzEq& eq, double hz, float amplitude)
{
    const int n = 44100 / 4;
    std::vector<float> buf(n);
    for (int i = 0; i < n; ++i)
        buf[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / 44100.0));
    eq.process(buf.data(), buf.data(), n);
    return test::rms(buf.data() + n / 2, n / 2);
}

TEST(FuzzEq, DefaultsAndGains)
{
    auto eq = std::make_unique<FuzzEq>();
    EXPECT_FALSE(eq->bypass);
    EXPECT_NEAR(eq->inputGain, 1.0f, 1e-6f);
    EXPECT_NEAR(eq->wetGain, 1.0f, 1e-6f);
    EXPECT_NEAR(eq->dryGain, 0.01f, 1e-7f);
    EXPECT_NEAR(eq->bandDrive, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(eq->shape[2], 0.4f);
    float upSum = 0.0f, downSum = 0.0f;
    for (int k = 0; k < FuzzEq::kFirTaps; ++k) {
        upSum += eq->upsampler.taps[k];
        downSum += eq->downsampler.taps[k];
    }
    EXPECT_NEAR(upSum, 8.0f, 1e-4f);
    EXPECT_NEAR(downSum, 1.0f, 1e-5f);
}

// Driving one band raises the level of a quiet tone in that band far more than
// driving any other band does.
TEST(FuzzEq, EachDriveControlsItsOwnBand)
{
    const double bandHz[4] = {60.0, 587.0, 2490.0, 10000.0};
    double level[4][4]; // [driven band][tone band]
    for (int driven = 0; driven < 4; ++driven) {
        for (int tone = 0; tone < 4; ++tone) {
            auto eq = std::make_unique<FuzzEq>();
            for (int k = 0; k < 4; ++k)
                eq->setParam(5 + k, k == driven ? 1.0f : 0.0f);
            level[driven][tone] = outputLevel(*eq, bandHz[tone], 0.001f);
        }
    }
    for (int tone = 0; tone < 4; ++tone) {
        for (int driven = 0; driven < 4; ++driven) {
            if (driven != tone) {
                EXPECT_GT(level[tone][tone], 2.0 * level[driven][tone]) << "tone " << tone << " driven " << driven;
            }
        }
    }
    // Undriven, a band passes at about a third (shape 0: 3 x 0.349 / pi).
    auto flat = std::make_unique<FuzzEq>();
    for (int k = 0; k < 4; ++k)
        flat->setParam(5 + k, 0.0f);
    const double flatLevel = outputLevel(*flat, 587.0, 0.001f);
    EXPECT_GT(flatLevel, 0.001 / std::sqrt(2.0) * 0.2);
    EXPECT_LT(flatLevel, 0.001 / std::sqrt(2.0) * 0.6);
}

TEST(FuzzEq, LoudInputSaturatesWithinBounds)
{
    auto eq = std::make_unique<FuzzEq>();
    for (int k = 0; k < 4; ++k)
        eq->setParam(5 + k, 1.0f);
    std::vector<float> buf(8192);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = 20.0f * static_cast<float>(std::sin(2.0 * kPi * 220.0 * static_cast<double>(i) / 44100.0));
    eq->process(buf.data(), buf.data(), static_cast<int>(buf.size()));
    for (float v : buf) {
        ASSERT_TRUE(std::isfinite(v));
        // Four bands at most (3 + c) 0.349 / c each, plus 0.01 of the input.
        ASSERT_LT(std::fabs(v), 4.0f * 1.4f + 0.2f + 0.5f);
    }
}

TEST(FuzzEq, BypassCopiesAndSilenceStaysSilent)
{
    auto eq = std::make_unique<FuzzEq>();
    std::vector<float> in = {0.1f, -0.2f, 0.3f}, out(3);
    eq->setParam(0, 1.0f);
    eq->process(in.data(), out.data(), 3);
    EXPECT_EQ(out, in);
    eq->setParam(0, 0.0f);
    std::vector<float> zeros(1000, 0.0f);
    eq->process(zeros.data(), zeros.data(), 1000);
    for (float v : zeros)
        EXPECT_EQ(v, 0.0f);
}

TEST(FuzzEq, BlockSizeDoesNotChangeTheResult)
{
    auto a = std::make_unique<FuzzEq>();
    auto b = std::make_unique<FuzzEq>();
    std::vector<float> x(1000), y;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    y = x;
    a->process(x.data(), x.data(), 1000);
    for (int start = 0; start < 1000; start += 37)
        b->process(y.data() + start, y.data() + start, std::min(37, 1000 - start));
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], y[i], 1e-6f);
}

} // namespace
} // namespace r7qx

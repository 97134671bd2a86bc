#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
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

void checkAgainstDoublePrecisionModel(bool designed)
{
    auto eq = std::make_unique<FuzzEq>();
    const float shapes[FuzzEq::kBandCount] = {0.7f, 0.35f, 0.6f, 0.45f};
    for (int k = 0; k < FuzzEq::kBandCount; ++k)
        eq->setBandSaturation(k, shapes[k]);
    if (!designed) {
        // Designed on the first block; silence leaves every state at zero.
        float silence[8] = {};
        eq->process(silence, silence, 8);
        eq->bands[3].setLowpassParams(4980.0 / (FuzzEq::kFactor * 44100.0 * 0.5), 0.7071067811865476);
    }
    constexpr int kFrames = 8192;
    std::vector<float> in(kFrames);
    uint32_t seed = 7u;
    for (int i = 0; i < kFrames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        in[static_cast<size_t>(i)] =
            static_cast<float>(i < kFrames / 2 ? 0.8 * std::sin(2.0 * kPi * 55.0 * i / 44100.0) + 0.1 * noise : noise);
    }
    std::vector<float> out(in.size());
    eq->process(in.data(), out.data(), kFrames);

    // The model: the same taps and band coefficients, every step in double precision.
    const double gainIn = static_cast<double>(eq->inputGain) * eq->bandDrive;
    std::vector<double> up(static_cast<size_t>(kFrames) * FuzzEq::kFactor, 0.0);
    for (int i = 0; i < kFrames; ++i)
        for (int p = 0; p < FuzzEq::kFactor; ++p) {
            double acc = 0.0;
            for (int j = 0; j < FuzzEq::kFactor && j <= i; ++j)
                acc += static_cast<double>(eq->upsampler.taps[FuzzEq::kFactor * j + p]) *
                       in[static_cast<size_t>(i - j)] * gainIn;
            up[static_cast<size_t>(FuzzEq::kFactor * i + p)] = acc;
        }
    std::vector<double> sum(up.size(), 0.0);
    for (int k = 0; k < FuzzEq::kBandCount; ++k) {
        const Biquad& b = eq->bands[k];
        const double c = 150.0 * static_cast<double>(shapes[k]);
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (size_t i = 0; i < up.size(); ++i) {
            const double y = b.b0 * up[i] + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2;
            x2 = x1;
            x1 = up[i];
            y2 = y1;
            y1 = y;
            sum[i] += y * (3.0 + c) * 0.3490658654106988 / (std::fabs(y) * c + 3.1415927);
        }
    }
    double largest = 0.0, peak = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        double acc = 0.0;
        for (int t = 0; t < FuzzEq::kFirTaps && t <= FuzzEq::kFactor * i; ++t)
            acc += static_cast<double>(eq->downsampler.taps[t]) * sum[static_cast<size_t>(FuzzEq::kFactor * i - t)];
        const double model =
            acc * eq->wetGain + static_cast<double>(in[static_cast<size_t>(i)]) * eq->inputGain * eq->dryGain;
        largest = std::max(largest, std::fabs(model - out[static_cast<size_t>(i)]));
        peak = std::max(peak, std::fabs(model));
    }
    std::printf("fuzz EQ against the double-precision model: largest difference %.3g (peak %.3g)\n", largest, peak);
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(largest, 1e-6 * peak);
}

// The unit runs its band filters in double precision and its saturators and decimator in single
// precision. Against the same chain carried out in double precision throughout, the output stays
// within a small bound of the output's peak for a loud bass line and for noise: with the bands as
// designed, and with a band of another shape (which takes the general form of the filters).
TEST(FuzzEq, SinglePrecisionStagesStayCloseToADoublePrecisionModel)
{
    for (const bool designed : {true, false}) {
        SCOPED_TRACE(designed ? "bands as designed" : "band 4 a low-pass");
        checkAgainstDoublePrecisionModel(designed);
    }
}

} // namespace
} // namespace r7qx

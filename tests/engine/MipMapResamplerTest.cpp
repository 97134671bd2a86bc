#include "engine/WavetableStore.h"
#include "platform/MipMapFlt.h"
#include "platform/ResamplerFlt.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace r7qx {
namespace {

using test::kPi;

// A tile of 32 cycles of 1024 frames holding one sine of `harmonic` per cycle.
std::vector<float> sineTile(int harmonic)
{
    std::vector<float> tile(kMipMapSourceLength);
    for (int i = 0; i < kMipMapSourceLength; ++i)
        tile[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * kPi * harmonic * (i % 1024) / 1024.0));
    return tile;
}

// Frame i of a level as a reader sees it: a loop repeats its stored period.
float frameAt(const rspl::MipMapFlt& mip, int level, long i)
{
    return mip.levelData(level)[i % mip.levelPeriod(level)];
}

double peakOf(const rspl::MipMapFlt& mip, int level, long from, long n)
{
    double p = 0.0;
    for (long i = from; i < from + n; ++i)
        p = std::max(p, std::fabs(static_cast<double>(frameAt(mip, level, i))));
    return p;
}

rspl::MipMapFlt& build(rspl::MipMapFlt& mip, const std::vector<float>& tile, long loopPeriod)
{
    EXPECT_TRUE(mip.initSample(kMipMapSourceLength, rspl::ResamplerFlt::kMarginPre, rspl::ResamplerFlt::kMarginPost,
                               kMipMapLevels, mipMapFilterTaps(), kMipMapFilterTapCount, loopPeriod));
    // Filled in two pieces: the store may arrive in parts.
    EXPECT_FALSE(mip.fillSample(tile.data(), 100));
    EXPECT_TRUE(mip.fillSample(tile.data() + 100, static_cast<long>(tile.size()) - 100));
    return mip;
}

TEST(MipMapFilter, IsASymmetricHalfBandWithUnityGain)
{
    const double* h = mipMapFilterTaps();
    double sum = 0.0;
    for (int i = 0; i < kMipMapFilterTapCount; ++i) {
        sum += h[i];
        EXPECT_DOUBLE_EQ(h[i], h[kMipMapFilterTapCount - 1 - i]);
        const int offset = i - kMipMapFilterTapCount / 2;
        if (offset != 0 && offset % 2 == 0) {
            EXPECT_EQ(h[i], 0.0) << offset;
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(h[kMipMapFilterTapCount / 2], 0.5, 1e-3);
}

TEST(MipMapFlt, LoopGeometry)
{
    rspl::MipMapFlt mip;
    build(mip, sineTile(1), kWavetableLength);
    ASSERT_TRUE(mip.isReady());
    EXPECT_TRUE(mip.isLoop());
    for (int k = 0; k < kMipMapLevels; ++k) {
        EXPECT_EQ(mip.levelLength(k), kMipMapSourceLength >> k);
        EXPECT_EQ(mip.levelPeriod(k), std::max(1, kWavetableLength >> k));
    }
    EXPECT_EQ(mip.levelData(kMipMapLevels), nullptr);
    EXPECT_EQ(mip.levelLength(-1), 0);
}

TEST(MipMapFlt, RefusesShapesItCannotHold)
{
    rspl::MipMapFlt mip;
    const double* h = mipMapFilterTaps();
    EXPECT_FALSE(mip.initSample(0, 1, 2, 12, h, 81));
    EXPECT_FALSE(mip.initSample(32768, 1, 2, 0, h, 81));
    EXPECT_FALSE(mip.initSample(32768, 1, 2, 12, h, 80));
    EXPECT_FALSE(mip.initSample(32768, 1, 2, 12, nullptr, 81));
    EXPECT_FALSE(mip.initSample(32768, 1, 2, 12, h, 81, 1000)); // period does not divide
    EXPECT_FALSE(mip.initSample(1000, 1, 2, 12, h, 81, 1000));  // length not halvable 11 times
    EXPECT_FALSE(mip.isReady());
    float x = 1.0f;
    EXPECT_FALSE(mip.fillSample(&x, 1));
}

TEST(MipMapFlt, HalfBandKeepsLowHarmonicsAndRemovesTheTop)
{
    for (long period : {0L, static_cast<long>(kWavetableLength)}) {
        SCOPED_TRACE(period);
        rspl::MipMapFlt low, high;
        build(low, sineTile(8), period);
        build(high, sineTile(440), period); // 0.43 of the rate: above level 1's band
        // Away from the ends, where a sample that does not loop meets silence.
        const long from = 256, n = 2048;
        for (long i = from; i < from + n; ++i)
            ASSERT_NEAR(frameAt(low, 1, i), std::sin(2.0 * kPi * 8 * (2 * i % 1024) / 1024.0), 2e-4) << i;
        EXPECT_LT(peakOf(high, 1, from, n), 1e-3);
        // Each level halves again: harmonic 8 of the cycle survives down to level 5
        // (32 frames per cycle) and is gone by level 7 (8 frames per cycle).
        EXPECT_NEAR(peakOf(low, 5, 400, 64), 1.0, 0.02);
        EXPECT_LT(peakOf(low, 7, 100, 32), 1e-3);
    }
}

TEST(MipMapFlt, LoopHasNoSeam)
{
    rspl::MipMapFlt mip;
    build(mip, sineTile(3), kWavetableLength);
    for (int k = 1; k < 4; ++k) {
        const float* x = mip.levelData(k);
        const long p = mip.levelPeriod(k);
        // The frames just before the start are the end of the period.
        EXPECT_EQ(x[-1], x[p - 1]);
        EXPECT_EQ(x[p], x[0]);
        EXPECT_NEAR(x[0], 0.0, 1e-4);
        EXPECT_NEAR(x[p / 12], std::sin(2.0 * kPi * 3 * (p / 12) / p), 1e-3);
    }
}

TEST(ResamplerFlt, ReadsTheRightLevelAndWraps)
{
    std::vector<float> tile(kMipMapSourceLength);
    for (int i = 0; i < kMipMapSourceLength; ++i)
        tile[static_cast<size_t>(i)] = static_cast<float>((i % 1024) - 512) / 512.0f;
    rspl::MipMapFlt mip;
    build(mip, tile, kWavetableLength);

    rspl::ResamplerFlt r;
    float out[8];
    r.interpolateBlock(out, 8);
    EXPECT_EQ(out[0], 0.0f); // nothing installed: silence

    ASSERT_TRUE(r.setSample(mip));
    EXPECT_EQ(r.sample(), &mip);
    r.setPosition(10.0);
    r.interpolateBlock(out, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out[i], tile[static_cast<size_t>(10 + i)]);
    EXPECT_DOUBLE_EQ(r.position(), 14.0);

    // One octave up steps two frames and reads level 1 at its own frames.
    r.setPitch(1.0);
    r.setPosition(0.0);
    r.interpolateBlock(out, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out[i], mip.levelData(1)[i]);

    // Positions wrap around the whole sample.
    r.setPitch(0.0);
    r.setPosition(kMipMapSourceLength + 5.0);
    EXPECT_DOUBLE_EQ(r.position(), 5.0);
    r.setPosition(-1.0);
    EXPECT_DOUBLE_EQ(r.position(), kMipMapSourceLength - 1.0);
    r.interpolateBlock(out, 2);
    EXPECT_FLOAT_EQ(out[0], tile.back());
    EXPECT_FLOAT_EQ(out[1], tile[0]);

    // A store that is not ready is refused; the installed one stays.
    rspl::MipMapFlt empty;
    EXPECT_FALSE(r.setSample(empty));
    EXPECT_EQ(r.sample(), &mip);
}

TEST(ResamplerFlt, HighPitchesStayBandLimited)
{
    // A full-band saw read five octaves up: without the mip-map, harmonics far
    // above Nyquist would fold back; from level 5 the output stays smooth.
    std::vector<float> tile(kMipMapSourceLength);
    for (int i = 0; i < kMipMapSourceLength; ++i)
        tile[static_cast<size_t>(i)] = 1.0f - 2.0f * static_cast<float>(i % 1024) / 1024.0f;
    rspl::MipMapFlt mip;
    build(mip, tile, kWavetableLength);
    rspl::ResamplerFlt r;
    ASSERT_TRUE(r.setSample(mip));
    r.setPitch(5.0);
    std::vector<float> out(256);
    r.interpolateBlock(out.data(), 256);
    // 32 frames per cycle: a band-limited saw of 16 harmonics is finite and
    // within its Gibbs overshoot.
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LT(std::fabs(v), 1.2f);
    }
    EXPECT_GT(test::peak(out.data(), 256), 0.8);
}

} // namespace
} // namespace r7qx

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "effects/DistortionStage.h"
#include "tests/support/SignalAnalysis.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

constexpr double kRate = 44100.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A prepared stage and a render in 64-frame chunks, as the engine's block render does.
struct StageFixture {
    std::unique_ptr<DistortionStage> stage = std::make_unique<DistortionStage>();

    StageFixture(float first = 0.0f, float second = 0.5f)
    {
        stage->prepare(kRate);
        stage->setFirstControl(first);
        stage->setSecondControl(second);
    }
    std::vector<float> render(int type, std::vector<float> x)
    {
        for (size_t i = 0; i < x.size(); i += 64)
            stage->process(type, x.data() + i, int(std::min<size_t>(64, x.size() - i)));
        return x;
    }
};

template <class Model>
std::vector<float> renderModel(Model& model, std::vector<float> x, int chunk = 256)
{
    for (size_t i = 0; i < x.size(); i += size_t(chunk))
        model.process(x.data() + i, int(std::min<size_t>(size_t(chunk), x.size() - i)));
    return x;
}

} // namespace

TEST(DistortionModels, SilenceInGivesSilenceOut)
{
    for (int type = 0; type < kDistortionTypeCount; ++type)
        for (float first : {0.0f, 0.5f, 1.0f})
            for (float second : {0.0f, 0.5f, 1.0f}) {
                StageFixture f(first, second);
                const std::vector<float> out = f.render(type, std::vector<float>(16384, 0.0f));
                // The fuzz's stages find their bias from a cleared state: a transient far
                // below -120 dBFS that the DC blockers remove.
                const bool settles = type == int(DistortionType::Fuzz);
                EXPECT_LT(peak(out), settles ? 1e-6 : 1e-30) << "type " << type;
                EXPECT_EQ(peak(out, 12288), 0.0) << "type " << type << " controls " << first << ", " << second;
            }
}

TEST(DistortionModels, SilenceAfterSignalDecaysToSilence)
{
    for (int type = 0; type < kDistortionTypeCount; ++type) {
        StageFixture f(0.7f, 0.3f);
        std::vector<float> x = sine(8192, 330.0, kRate, 0.8);
        x.resize(8192 + 66150, 0.0f);
        const std::vector<float> out = f.render(type, x);
        EXPECT_LT(peak(out, int(out.size()) - 2048), 1e-5) << "type " << type;
    }
}

TEST(DistortionModels, SmallSignalGainFollowsEachLaw)
{
    auto valveGain = [](double d) {
        const double G = std::pow(10.0, (32.0 * d + 3.0) / 20.0);
        const double h = 1.0 + 0.25 / G; // bias 0
        return G / (1.3 * h) * (1.0 - 0.375 * std::log10(100.0 * d + 1.0));
    };
    const struct Case {
        DistortionType type;
        float first, second;
        double amp, freq, gain, tolerance;
    } cases[] = {
        // Overdrive: k = 19 d + 1 times its trim 10^(-0.025 k), fully wet.
        {DistortionType::Overdrive, 0.0f, 1.0f, 1e-4, 1000.0, std::pow(10.0, -0.025), 0.005},
        {DistortionType::Overdrive, 1.0f, 1.0f, 1e-4, 1000.0, 20.0 * std::pow(10.0, -0.5), 0.005},
        {DistortionType::Overdrive, 1.0f, 0.5f, 1e-4, 1000.0, 0.5 * 20.0 * std::pow(10.0, -0.5) + 0.5, 0.005},
        // Valve, through the 4x path.
        {DistortionType::Valve, 0.0f, 0.5f, 1e-4, 1000.0, valveGain(0.0), 0.01},
        {DistortionType::Valve, 0.5f, 0.5f, 1e-4, 1000.0, valveGain(0.5), 0.01},
        {DistortionType::Valve, 1.0f, 0.5f, 1e-5, 1000.0, valveGain(1.0), 0.01},
        // Crunch: below the threshold the input passes unamplified, times the level 0.5.
        {DistortionType::Crunch, 0.0f, 0.5f, 0.1, 1000.0, 0.5, 0.01},
        // Bit reducer at factor 1 is transparent.
        {DistortionType::BitReduce, 0.0f, 1.0f, 0.5, 1000.0, 1.0, 1e-6},
        // RageClip: max(4, 100 d) into tanh (slope 0.99832 at 0), level 0.25; corner far below.
        {DistortionType::RageClip, 0.0f, 0.0f, 1e-3, 2000.0, 4.0 * 0.99832 * 0.25, 0.01},
        {DistortionType::RageClip, 1.0f, 0.0f, 1e-4, 2000.0, 100.0 * 0.99832 * 0.25, 0.01},
        // SinRemap at drive 0: sin(2 pi 1024 h / 8192), slope pi / 4.
        {DistortionType::SinRemap, 0.0f, 0.0f, 0.05, 2000.0, kPi / 4.0, 0.02},
    };
    for (const Case& c : cases) {
        StageFixture f(c.first, c.second);
        // Some smoothers step once per chunk: let them arrive first.
        f.render(int(c.type), std::vector<float>(65536, 0.0f));
        const std::vector<float> out = f.render(int(c.type), sine(16384, c.freq, kRate, c.amp));
        const double gain = measureTone(out, c.freq, kRate, 8192, 16384).amplitude / c.amp;
        EXPECT_NEAR(gain / c.gain, 1.0, c.tolerance)
            << "type " << int(c.type) << " controls " << c.first << ", " << c.second;
    }
}

TEST(DistortionModels, OverdriveWithMixZeroPassesTheInputUnchanged)
{
    for (float drive : {0.0f, 0.4f, 1.0f}) {
        StageFixture f(drive, 0.0f);
        // Let the mix smoother reach 0 first.
        f.render(int(DistortionType::Overdrive), std::vector<float>(64 * 2000, 0.0f));
        const std::vector<float> in = sine(512, 440.0, kRate, 0.9);
        const std::vector<float> out = f.render(int(DistortionType::Overdrive), in);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i]) << i;
    }
}

TEST(DistortionModels, ClippingLevels)
{
    const double hugeAmp = 50.0;
    const std::vector<float> loud = sine(8 * 4096, 1000.0, 4.0 * kRate, hugeAmp);
    {
        // Crunch: threshold 0.4 v + 0.2 times level 0.5.
        for (float second : {0.0f, 1.0f}) {
            CrunchModel m;
            m.setThreshold(second);
            const std::vector<float> out = renderModel(m, loud);
            EXPECT_FLOAT_EQ(float(peak(out)), (0.4f * second + 0.2f) * 0.5f);
        }
    }
    {
        RageClipModel m; // clip at 0.8 times level 0.25
        m.prepare(kRate);
        m.setDrive(1.0f);
        const std::vector<float> out = renderModel(m, loud);
        EXPECT_NEAR(peak(out, 4096), 0.2, 1e-6);
    }
    {
        // Clipper: the output diodes end at 0.801341176 (positive) and 0.674681723
        // (negative), times the output gain: -5.6 dB at tone 0, -12 dB at tone 1. The hard
        // clip in front saturates, so 20 dB more input changes nothing.
        for (float tone : {0.0f, 1.0f}) {
            double level[2][2] = {};
            for (int loudness = 0; loudness < 2; ++loudness) {
                ClipperModel m;
                m.prepare(kRate);
                m.setDrive(1.0f);
                m.setTone(tone);
                std::vector<float> x = loud;
                if (loudness == 0)
                    for (float& v : x)
                        v *= 0.1f;
                const std::vector<float> out = renderModel(m, x);
                for (size_t i = 8192; i < out.size(); ++i) {
                    level[loudness][0] = std::max(level[loudness][0], double(out[i]));
                    level[loudness][1] = std::min(level[loudness][1], double(out[i]));
                }
            }
            const double outGain = std::pow(10.0, ((0.45 - 0.2 * tone) * 32.0 - 20.0) / 20.0);
            EXPECT_LE(level[1][0], 0.801341176 * outGain + 1e-6) << "tone " << tone;
            EXPECT_GE(level[1][1], -0.674681723 * outGain - 1e-6) << "tone " << tone;
            EXPECT_GT(level[1][0], 0.2 * outGain) << "tone " << tone;
            EXPECT_NEAR(level[1][0] / level[0][0], 1.0, 0.05) << "tone " << tone;
            EXPECT_NEAR(level[1][1] / level[0][1], 1.0, 0.05) << "tone " << tone;
        }
    }
    {
        // Overdrive at full mix: the curve tops out a little above its trim.
        for (float drive : {0.0f, 1.0f}) {
            OverdriveModel m;
            m.setDrive(drive);
            m.setMix(1.0f);
            const std::vector<float> out = renderModel(m, sine(44100, 100.0, kRate, hugeAmp), 64);
            const double k = 19.0 * drive + 1.0;
            const double trim = std::pow(10.0, -0.025 * k);
            EXPECT_LT(peak(out, 22050), 1.21 * trim) << drive;
            EXPECT_GT(peak(out, 22050), 0.95 * trim) << drive;
        }
    }
    {
        // SinRemap: the level drops with the drive to 0.2 of full scale.
        for (float drive : {0.0f, 0.25f, 1.0f}) {
            SinRemapModel m;
            m.prepare(kRate);
            m.setDrive(drive);
            const std::vector<float> out = renderModel(m, sine(44100, 1000.0, kRate, 1.0));
            const double limit = std::max(0.2, 1.0 - std::log10(16.0 * drive + 1.0));
            EXPECT_LE(peak(out, 22050), limit + 1e-6) << drive;
            // At drive 0 a full-scale input spans only an eighth of the sine period.
            const double expected = drive == 0.0f ? std::sin(kPi / 4.0) : limit;
            EXPECT_GT(peak(out, 22050), 0.95 * expected) << drive;
        }
    }
}

TEST(DistortionModels, CrunchSwitchesAtTheAmplifiedThreshold)
{
    CrunchModel m; // drive 0.11 (k = 1.331), threshold 0.25, level 0.5
    const struct {
        float in, out;
    } cases[] = {{0.0f, 0.0f},      {0.1f, 0.05f},       {0.1878f, 0.0939f},
                 {0.1879f, 0.125f}, {-0.1879f, -0.125f}, {3.0f, 0.125f}};
    for (const auto& c : cases) {
        float x = c.in;
        m.process(&x, 1);
        EXPECT_FLOAT_EQ(x, c.out) << c.in;
    }
    m.setDrive(1.0f); // drive 0.41: k = 68.92, clips above 0.25 / 68.92
    float x = 0.004f;
    m.process(&x, 1);
    EXPECT_FLOAT_EQ(x, 0.125f);
}

TEST(DistortionModels, BitReducerHoldsEveryFactorthSampleAcrossBlocks)
{
    BitReduceModel m;
    m.setFactor(1.0f); // factor 25
    m.setMix(1.0f);
    EXPECT_EQ(m.getFactor(), 25);
    std::vector<float> ramp(400);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i);
    const std::vector<float> out = renderModel(m, ramp, 37); // blocks that do not divide 25
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], float(25 * (i / 25))) << i;

    // Half wet: the held sample mixed with the dry one.
    BitReduceModel half;
    half.setFactor(0.5f); // trunc(13) = 13
    half.setMix(0.5f);
    EXPECT_EQ(half.getFactor(), 13);
    const std::vector<float> mixed = renderModel(half, ramp, 64);
    for (size_t i = 0; i < mixed.size(); ++i)
        ASSERT_EQ(mixed[i], 0.5f * float(13 * (i / 13)) + 0.5f * float(i)) << i;
}

TEST(DistortionModels, BitReducerFactorStaysInRangeForAnyControlValue)
{
    const struct {
        float v;
        int factor;
    } cases[] = {{0.0f, 1},         {-0.01f, 1}, {-5.0f, 1}, {kNaN, 1},
                 {1.0f / 24.0f, 2}, {1.0f, 25},  {3.0f, 25}, {std::numeric_limits<float>::infinity(), 25}};
    for (const auto& c : cases) {
        BitReduceModel m;
        m.setFactor(c.v);
        EXPECT_EQ(m.getFactor(), c.factor) << c.v;
        m.setMix(0.7f);
        std::vector<float> x = sine(300, 500.0, kRate, 0.5);
        const std::vector<float> out = renderModel(m, x, 64);
        EXPECT_TRUE(allFinite(out));
        if (c.factor == 1) {
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_FLOAT_EQ(out[i], x[i]);
        }
    }
}

TEST(DistortionModels, ChunksOfMoreThanSixtyFourFramesAreSplit)
{
    for (DistortionType type : {DistortionType::Overdrive, DistortionType::Clipper, DistortionType::BitReduce}) {
        StageFixture whole(0.6f, 0.4f), pieces(0.6f, 0.4f);
        std::vector<float> a = sine(150, 700.0, kRate, 0.7);
        std::vector<float> b = a;
        whole.stage->process(int(type), a.data(), 150);
        pieces.stage->process(int(type), b.data(), 64);
        pieces.stage->process(int(type), b.data() + 64, 64);
        pieces.stage->process(int(type), b.data() + 128, 22);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "type " << int(type) << " frame " << i;
    }
    StageFixture f;
    std::vector<float> x(64, 0.3f);
    f.stage->process(8, x.data(), 64); // an unknown type leaves the buffer alone
    f.stage->process(-1, x.data(), 64);
    EXPECT_EQ(x[63], 0.3f);
}

// The stage runs its models on a 64-sample grid that counts every sample, so the host's block
// boundaries change nothing, also while the controls glide (the overdrive, clipper and valve step
// their smoothers once a chunk) and while the stage is off for a while between blocks.
TEST(DistortionModels, BlockBoundariesInsideAChunkChangeNothing)
{
    const std::vector<float> x = sine(3000, 310.0, kRate, 0.6);
    // The controls move before frames 1000 and 2000, which every block length below reaches
    // as block starts; frames 1500..1699 pass with the stage off.
    auto render = [&](int type, int block) {
        StageFixture f(0.1f, 0.2f);
        std::vector<float> y = x;
        for (int at = 0; at < int(y.size());) {
            if (at == 1000) {
                f.stage->setFirstControl(0.9f);
                f.stage->setSecondControl(0.7f);
            } else if (at == 2000) {
                f.stage->setFirstControl(0.4f);
            }
            int n = std::min(block, int(y.size()) - at);
            for (int edge : {1000, 1500, 1700, 2000})
                if (at < edge && at + n > edge)
                    n = edge - at;
            if (at >= 1500 && at < 1700)
                f.stage->skip(n);
            else
                f.stage->process(type, y.data() + at, n);
            at += n;
        }
        return y;
    };
    for (int type = 0; type < 8; ++type) {
        const std::vector<float> whole = render(type, 64);
        for (int block : {1, 7, 61, 100, 512}) {
            const std::vector<float> split = render(type, block);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(split[i], whole[i]) << "type " << type << ", blocks of " << block << ", frame " << i;
        }
    }
}

// The clipper's diode curves looked up a span at a time (two at a time where SSE2 is there)
// give the one-value results bit for bit, signed zeros included, across the whole table, its
// ends and the values no signal should carry.
TEST(DistortionModels, ClipperDiodeSpansMatchTheOneValueCurves)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {0.0,       -0.0,  1e-300, -1e-300, 0.006, -0.006,
                             0.0059999, 1.0,   -1.0,   3.0,     -3.0,  1e6,
                             -1e6,      1e300, -1e300, inf,     -inf,  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> wide(-4.0, 4.0), narrow(-0.02, 0.02);
    for (int i = 0; i < 4000; ++i)
        x.push_back(i % 2 ? wide(rng) : narrow(rng));
    for (int i = -1300; i <= 1300; ++i) // every entry and the points between them
        x.push_back(i / (2.0 * 101.97));
    auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
    };
    for (int odd : {0, 1}) { // an odd length leaves one value for the one-value tail
        std::vector<double> ff(x.begin() + odd, x.end()), out(ff);
        ClipperModel::feedForwardDiodes(ff.data(), int(ff.size()));
        ClipperModel::outputDiodes(out.data(), int(out.size()));
        for (size_t i = 0; i < ff.size(); ++i) {
            const double v = x[i + size_t(odd)];
            ASSERT_TRUE(same(ff[i], ClipperModel::feedForwardDiode(v))) << "feed-forward at " << v;
            ASSERT_TRUE(same(out[i], ClipperModel::outputDiode(v))) << "output at " << v;
        }
    }
}

// Once its controls have settled, the clipper gives the same samples whatever lengths the calls
// have: its work runs in short spans, and a call's last span may be partial.
TEST(DistortionModels, SettledClipperDoesNotDependOnCallLengths)
{
    ClipperModel warm;
    warm.prepare(kRate);
    warm.setDrive(0.6f);
    warm.setTone(0.4f);
    renderModel(warm, sine(4 * 44100, 220.0, 4 * kRate, 0.5), 16); // the smoothers step once a call
    const std::vector<float> x = sine(1200, 330.0, 4 * kRate, 0.7);
    ClipperModel whole = warm;
    const std::vector<float> expected = renderModel(whole, x, 1200);
    for (int chunk : {1, 2, 15, 16, 17, 31, 33, 48, 64, 255, 256, 257}) {
        ClipperModel pieces = warm;
        const std::vector<float> out = renderModel(pieces, x, chunk);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(out[i], expected[i]) << "calls of " << chunk << ", sample " << i;
    }
}

// The clipper's tone network runs a faster form once its smoothed terms have settled (about 2 s
// after construction); that form must give the samples of the one-sample form within a rounding:
// once the output capacitor has charged (after about 25 ms) the output comes straight from the
// output diode, and the recursions take their feedback products with the outer factors folded in.
// The samples of the third second were rendered by the one-sample form; the hash of every sample
// pins the faster form.
TEST(DistortionModels, SettledClipperKeepsTheOneSampleNumbers)
{
    ClipperModel m;
    m.prepare(48000.0);
    m.setDrive(0.6f);
    m.setTone(0.4f);
    const int total = 4 * 48000 * 3;
    std::vector<float> buf(static_cast<size_t>(total));
    double phase = 0.0;
    for (int i = 0; i < total; ++i) {
        phase += 82.4 / (4 * 48000.0);
        phase -= std::floor(phase);
        const double level = (i / 24000) % 4 == 3 ? 0.05 : 0.6;
        buf[size_t(i)] = float(level * (2.0 * phase - 1.0));
    }
    for (int i = 0; i < total; i += 256)
        m.process(buf.data() + i, 256);
    uint64_t hash = 1469598103934665603ull;
    for (float v : buf) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 13390065850950283116ull);
    const std::pair<int, float> kept[] = {
        {393601, 0.0956280902f},  {403202, 0.0804569572f},  {412803, -0.25085029f},   {422404, -0.0945977196f},
        {432005, -0.0633632019f}, {441606, -0.0407117084f}, {451207, -0.0244075842f}, {460808, 0.0167352725f},
        {470409, 0.0141787659f},  {480010, 0.30600217f},    {489611, 0.0577437617f},  {499212, -0.106010266f},
        {508813, -0.0719056427f}, {518414, -0.0468231663f}, {528015, -0.0287694782f}, {537616, 0.092949152f},
        {547217, 0.10649319f},    {556818, 0.00769291306f}, {566419, -0.0498250872f},
    };
    for (const auto& [index, value] : kept)
        EXPECT_NEAR(buf[size_t(index)], value, 2e-8f) << "sample " << index;
}

// While "Disto Param2" moves, the clipper's tone network glides to it sample by sample (for about
// 2.4 s after each change). For each rate and call length, a hash of every sample and a few
// samples, with the tone automated every call, changed between the two calls of a split block,
// stepped, held long enough to settle and glided down to 0, over a saw that drops to a quiet
// passage and to silence. The samples were rendered by the one-sample form of that glide, which
// the output taken straight from the output diode once the capacitor has charged, and the folded
// feedback products of the recursions, follow within a rounding; the hashes pin that form.
TEST(DistortionModels, MovingClipperKeepsTheOneSampleNumbers)
{
    struct Case {
        int rate;
        int block; // samples a block at 4x; a block longer than one is split in two calls
        uint64_t hash;
        float samples[4]; // at 1/5, 2/5, 3/5 and 4/5 of the render
    };
    const Case cases[] = {
        {44100, 1, 15273642900818460154ull, {0.0969292074f, -0.0562719442f, -0.148604602f, 8.82705081e-07f}},
        {44100, 61, 17972123024820945961ull, {0.0999426842f, -0.0562719442f, -0.164943382f, 9.13427755e-07f}},
        {44100, 512, 6981924625229928782ull, {0.0975026339f, -0.056272164f, -0.173020825f, 1.02622948e-06f}},
        {48000, 1, 3710792244801267961ull, {0.0959900245f, -0.0527708046f, -0.0685895532f, 9.61410592e-07f}},
        {48000, 61, 9338181995793861264ull, {0.0988569707f, -0.0527708009f, -0.0909222066f, 1.00506168e-06f}},
        {48000, 512, 1229014782672377104ull, {0.0963892341f, -0.0527701154f, -0.104585759f, 1.13062902e-06f}},
        {96000, 1, 5582481579426879055ull, {0.0904425234f, -0.0143298553f, -0.167213634f, 1.00866862e-06f}},
        {96000, 61, 10687484068355451692ull, {0.0920576379f, -0.0143298535f, -0.167229697f, 1.02206593e-06f}},
        {96000, 512, 3510508448599224808ull, {0.0906602964f, -0.014328097f, -0.1706734f, 1.10823794e-06f}},
    };
    for (const Case& c : cases) {
        const double runRate = 4.0 * c.rate;
        const int total = int(3.2 * runRate);
        // The tone at a sample: automated (a wobble), held, stepped every 0.1 s, held at 0 with
        // the input silent, then automated again.
        auto toneAt = [&](int i) {
            const double s = i / runRate;
            if (s < 0.6)
                return float(0.5 + 0.45 * std::sin(2.0 * 3.14159265358979 * 1.7 * s));
            if (s < 1.8)
                return 0.3f;
            if (s < 2.2) {
                const float steps[] = {1.0f, 0.0f, 0.75f, 0.2f};
                return steps[int((s - 1.8) * 10.0)];
            }
            if (s < 2.8)
                return 0.0f;
            return float(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * 3.1 * s));
        };
        std::vector<float> buf(static_cast<size_t>(total));
        double phase = 0.0;
        for (int i = 0; i < total; ++i) {
            phase += 82.4 / runRate;
            phase -= std::floor(phase);
            const double s = i / runRate;
            const double level = s >= 2.3 && s < 2.7 ? 0.0 : (i / 24000) % 4 == 3 ? 0.05 : 0.6;
            buf[size_t(i)] = float(level * (2.0 * phase - 1.0));
        }
        ClipperModel m;
        m.prepare(c.rate);
        m.setDrive(0.7f);
        for (int i = 0; i < total; i += c.block) {
            const int n = std::min(c.block, total - i);
            const int split = n > 1 ? n / 3 + 1 : n;
            m.setTone(toneAt(i));
            m.process(buf.data() + i, split);
            if (split < n) {
                m.setTone(toneAt(i + split));
                m.process(buf.data() + i + split, n - split);
            }
        }
        uint64_t hash = 1469598103934665603ull;
        for (float v : buf) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        EXPECT_EQ(hash, c.hash) << c.rate << " Hz, calls of " << c.block;
        for (int k = 0; k < 4; ++k) {
            const size_t index = size_t(total) / 5 * size_t(k + 1);
            EXPECT_NEAR(buf[index], c.samples[k], 2e-8f)
                << c.rate << " Hz, calls of " << c.block << ", sample " << index;
        }
    }
}

TEST(DistortionModels, SinRemapKeepsItsSecondControlThroughPrepare)
{
    StageFixture f(0.0f, 0.8f);
    const double expected = double(0.025f * 0.8f + 0.001700675f);
    EXPECT_DOUBLE_EQ(f.stage->sinRemap.getPreFilterCoefficient(), expected);
    f.stage->prepare(48000.0);
    EXPECT_DOUBLE_EQ(f.stage->sinRemap.getPreFilterCoefficient(), expected);
    EXPECT_DOUBLE_EQ(f.stage->rageClip.getPreFilterCoefficient(), 0.025 * double(0.8f) + 0.001700675);
}

TEST(DistortionModels, StayFiniteAndBoundedOverEveryControlAndLevel)
{
    const float controls[] = {-0.01f, 0.0f, 0.5f, 1.0f, 4.0f, kNaN};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::vector<float> noise(1024);
    for (float& v : noise)
        v = uni(rng);

    struct Input {
        const char* name;
        std::vector<float> signal;
        double scale;
    };
    std::vector<Input> inputs;
    inputs.push_back({"0 dBFS sine", sine(1024, 997.0, kRate, 1.0), 1.0});
    inputs.push_back({"+24 dB noise", noise, 16.0});
    inputs.push_back({"+120 dB sine", sine(1024, 5000.0, kRate, 1.0), 1e6});
    inputs.push_back({"+600 dB noise", noise, 1e30});

    for (int type = 0; type < kDistortionTypeCount; ++type) {
        // The overdrive's dry share and the bit reducer pass the input level through.
        const bool passesLevel = type == int(DistortionType::Overdrive) || type == int(DistortionType::BitReduce);
        for (float first : controls)
            for (float second : controls)
                for (const Input& in : inputs) {
                    StageFixture f(first, second);
                    std::vector<float> x = in.signal;
                    for (float& v : x)
                        v = float(v * in.scale);
                    const std::vector<float> out = f.render(type, x);
                    ASSERT_TRUE(allFinite(out))
                        << "type " << type << " controls " << first << ", " << second << ", " << in.name;
                    const double bound = passesLevel ? 1.3 * in.scale : 4.0;
                    ASSERT_LE(peak(out), bound)
                        << "type " << type << " controls " << first << ", " << second << ", " << in.name;
                }
    }
}

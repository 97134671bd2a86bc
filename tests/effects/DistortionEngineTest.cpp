/*
 * Tests how SynthEngine parameter changes reach its distortion stage. Initial model settings come
 * from the stored control values, and the first and second controls update every model at once.
 * prepare keeps the second control, and the selected type processes exactly like a stand-alone
 * DistortionStage. The block step works in chunks of 64 and copies the left channel to the right.
 * On/off and type changes raise flags that startDeclicks turns into the matching cross-fade.
 * parts() gives access to the engine's internal processing calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SignalAnalysis.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

class DistortionEngineTest : public ::testing::Test {
protected:
    // Each test gets a fresh engine, so no parameter or model state carries over.
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();

    void set(int id, double v) { engine->setParameter(id, 0, v); }
};

} // namespace

TEST_F(DistortionEngineTest, ModelsStartFromTheControlsTheStoreHolds)
{
    // The stored defaults are 0 for the first control and 0.5 for the second, and the model values
    // below are derived from them.
    ASSERT_FLOAT_EQ(engine->getParameter(pid::DistoParam1), 0.0f);
    ASSERT_FLOAT_EQ(engine->getParameter(pid::DistoParam2), 0.5f);
    const DistortionStage& d = engine->effects().distortion();
    EXPECT_FLOAT_EQ(d.fuzz.getDrive(), 0.0f); // not the model's own 0.5
    // Crunch drive follows 0.11 + 0.3 v: 0.11 at 0 and 0.41 at 1. Its threshold follows 0.2 + 0.4
    // v: 0.4 at 0.5 and 0.3 at 0.25.
    EXPECT_FLOAT_EQ(d.crunch.getDrive(), 0.11f);
    EXPECT_FLOAT_EQ(d.crunch.getThreshold(), 0.4f);
    EXPECT_EQ(d.bitReduce.getFactor(), 1);
    // Both pre-filter coefficients follow 0.025 v + 0.001700675. RageClip's is computed in double,
    // while sinRemap's is computed in float and widened, so the two expectations differ in
    // precision.
    EXPECT_DOUBLE_EQ(d.rageClip.getPreFilterCoefficient(), 0.025 * 0.5 + 0.001700675);
    EXPECT_DOUBLE_EQ(d.sinRemap.getPreFilterCoefficient(), double(0.025f * 0.5f + 0.001700675f));
    EXPECT_EQ(d.upsampler.channelCount(), 1);
    EXPECT_EQ(d.downsampler.channelCount(), 1);
}

TEST_F(DistortionEngineTest, ControlsReachEveryModelAtOnce)
{
    const DistortionStage& d = engine->effects().distortion();
    set(pid::DistoParam1, 1.0);
    EXPECT_FLOAT_EQ(d.fuzz.getDrive(), 0.92f);
    EXPECT_FLOAT_EQ(d.crunch.getDrive(), 0.41f);
    EXPECT_EQ(d.bitReduce.getFactor(), 25);
    set(pid::DistoParam2, 0.25);
    EXPECT_FLOAT_EQ(d.crunch.getThreshold(), 0.3f);
    EXPECT_DOUBLE_EQ(d.rageClip.getPreFilterCoefficient(), 0.025 * 0.25 + 0.001700675);
    EXPECT_FLOAT_EQ(d.fuzz.getDrive(), 0.92f) << "the fuzz has no second control";

    // A slightly negative value from a damaged state: hold factor 1, pots inside their travel.
    set(pid::DistoParam1, -0.05);
    EXPECT_EQ(d.bitReduce.getFactor(), 1);
    EXPECT_FLOAT_EQ(d.fuzz.getDrive(), 0.0f);
    std::vector<float> x = sine(256, 440.0, 44100.0, 0.5);
    set(pid::Disto, 1.0);
    for (int type = 0; type < kDistortionTypeCount; ++type) {
        set(pid::DistoSelect, type / 7.0);
        parts(*engine).effects().processDistortionBlock(x.data(), nullptr, int(x.size()));
        ASSERT_TRUE(allFinite(x)) << type;
    }
}

TEST_F(DistortionEngineTest, PrepareKeepsTheSecondControl)
{
    set(pid::DistoParam2, 0.8);
    const double sinRemap = engine->effects().distortion().sinRemap.getPreFilterCoefficient();
    const double rageClip = engine->effects().distortion().rageClip.getPreFilterCoefficient();
    // A prepare at a new rate leaves both coefficients as the second control set them.
    engine->prepare(256, 48000.0);
    EXPECT_DOUBLE_EQ(engine->effects().distortion().sinRemap.getPreFilterCoefficient(), sinRemap);
    EXPECT_DOUBLE_EQ(engine->effects().distortion().rageClip.getPreFilterCoefficient(), rageClip);
    EXPECT_DOUBLE_EQ(sinRemap, double(0.025f * 0.8f + 0.001700675f));
}

TEST_F(DistortionEngineTest, ProcessDistortionRunsTheSelectedType)
{
    engine->prepare(512, 48000.0);
    set(pid::DistoParam1, 0.6);
    set(pid::DistoParam2, 0.3);
    for (int type = 0; type < kDistortionTypeCount; ++type) {
        set(pid::DistoSelect, type / 7.0);
        ASSERT_EQ(engine->effects().distortionTypeSelected(), type);
        // A stand-alone stage with the same controls and rate gives the same samples.
        DistortionStage reference;
        reference.prepare(48000.0);
        reference.setFirstControl(0.6f);
        reference.setSecondControl(0.3f);
        // The engine's models keep state from earlier use; start both from a fresh prepare.
        engine->prepare(512, 48000.0);
        std::vector<float> a = sine(64, 300.0, 48000.0, 0.7), b = a;
        parts(*engine).effects().processDistortion(a.data(), 64);
        reference.process(type, b.data(), 64);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "type " << type << " frame " << i;
    }
}

// A 150-frame block runs as 64 + 64 + 22 frames on the left channel. The result then replaces the
// right channel.
TEST_F(DistortionEngineTest, BlockStepChunksTheLeftChannelAndCopiesItRight)
{
    engine->prepare(256, 44100.0);
    set(pid::DistoSelect, 1.0 / 7.0); // the clipper, 4x
    set(pid::DistoParam1, 0.9);
    std::vector<float> left = sine(150, 500.0, 44100.0, 0.8), right(150, 0.25f);
    const std::vector<float> dry = left;

    // With the distortion switched off, neither channel changes.
    parts(*engine).effects().processDistortionBlock(left.data(), right.data(), 150); // off: untouched
    EXPECT_EQ(left, dry);
    EXPECT_EQ(right, std::vector<float>(150, 0.25f));

    set(pid::Disto, 1.0);
    DistortionStage reference;
    reference.prepare(44100.0);
    reference.setFirstControl(0.9f);
    // 0.5 matches the engine's second control, which this test never sets, so it keeps the stored
    // default.
    reference.setSecondControl(0.5f);
    // Restarts the engine's models so they start from the same fresh state as the reference.
    engine->prepare(256, 44100.0);
    std::vector<float> expected = dry;
    reference.process(1, expected.data(), 64);
    reference.process(1, expected.data() + 64, 64);
    reference.process(1, expected.data() + 128, 22);

    parts(*engine).effects().processDistortionBlock(left.data(), right.data(), 150);
    EXPECT_EQ(left, expected);
    // The right channel's own 0.25 input is discarded and replaced by the processed left.
    EXPECT_EQ(right, expected);

    // Mono: the one channel is processed once.
    auto monoEngine = std::make_unique<SynthEngine>();
    monoEngine->prepare(256, 44100.0);
    for (auto [id, v] : {std::pair{pid::DistoSelect, 1.0 / 7.0}, {pid::DistoParam1, 0.9}, {pid::Disto, 1.0}})
        monoEngine->setParameter(id, 0, v);
    std::vector<float> mono = dry;
    // Left and right point at the same buffer. The result equals a single pass, so the shared
    // buffer is processed only once.
    parts(*monoEngine).effects().processDistortionBlock(mono.data(), mono.data(), 150);
    EXPECT_EQ(mono, expected);
}

TEST_F(DistortionEngineTest, SwitchFlagsStartTheRightDeclick)
{
    engine->prepare(256, 44100.0);
    // Sets the frame the on/off fade starts from, checked at the end of the test.
    parts(*engine).effects().holdSwitchFrame(0.5, -0.25);
    const struct Step {
        const char* what;
        int id;
        double value;
        bool onFlag, typeFlag; // after the change
        bool onFade, typeFade; // started by the block that follows
    } steps[] = {
        {"type change while off", pid::DistoSelect, 3.0 / 7.0, false, false, false, false},
        {"switch on", pid::Disto, 1.0, true, false, true, false},
        {"on again", pid::Disto, 0.7, false, false, false, false},
        {"0.0714 selects type 0", pid::DistoSelect, 0.0714, false, true, false, true},
        {"0.0715 selects type 1", pid::DistoSelect, 0.0715, false, true, false, true},
        {"the same type", pid::DistoSelect, 0.08, false, false, false, false},
        {"switch off", pid::Disto, 0.2, true, false, true, false},
    };
    // The selector rounds to the nearest index: 0.0714 * 7 = 0.4998 gives type 0, and 0.0715 * 7 =
    // 0.5005 gives type 1. Then 0.08 * 7 = 0.56 is again type 1, so no flag is raised. A Disto
    // value of 0.7 still reads as on and 0.2 as off.
    for (const Step& s : steps) {
        engine->prepare(256, 44100.0); // ends both fades
        set(s.id, s.value);
        EXPECT_EQ(engine->effects().distortionOnChangePending(), s.onFlag) << s.what;
        EXPECT_EQ(engine->effects().distortionTypeChangePending(), s.typeFlag) << s.what;
        // startDeclicks consumes both flags and starts the fade each one calls for.
        parts(*engine).effects().startDeclicks();
        EXPECT_FALSE(engine->effects().distortionOnChangePending()) << s.what;
        EXPECT_FALSE(engine->effects().distortionTypeChangePending()) << s.what;
        EXPECT_EQ(engine->effects().distortionOnFade().isFading(), s.onFade) << s.what;
        EXPECT_EQ(engine->effects().distortionTypeFade().isFading(), s.typeFade) << s.what;
    }
    // The last selector value, 0.08, leaves type 1 selected.
    EXPECT_EQ(engine->effects().distortionTypeSelected(), 1);

    // Switching on while the type also changed runs only the on/off fade, from the last frame.
    engine->prepare(256, 44100.0);
    set(pid::DistoSelect, 1.0);
    set(pid::Disto, 1.0);
    set(pid::DistoSelect, 0.5);
    EXPECT_TRUE(engine->effects().distortionOnChangePending());
    EXPECT_TRUE(engine->effects().distortionTypeChangePending());
    parts(*engine).effects().startDeclicks();
    EXPECT_TRUE(engine->effects().distortionOnFade().isFading());
    EXPECT_FALSE(engine->effects().distortionTypeFade().isFading());
    float l = 0.0f, r = 0.0f;
    // A copy is used, so processing a sample does not advance the engine's own fade.
    CrossFader fade = engine->effects().distortionOnFade();
    // With zero input, the first fade sample is the held frame (0.5, -0.25) unchanged.
    fade.processSample(l, r);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, -0.25f);
}

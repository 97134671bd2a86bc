// Parameter changes heard through the built bundle: which ids start the 10 ms declick from the
// previous block's last frame, and the output volume's glide.
#include "engine/SynthEngine.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

class BundleSound : public ::testing::Test, protected r7qx::test::BundleRig {
protected:
    static constexpr int32 kBlock = 256;
    void SetUp() override
    {
        ASSERT_TRUE(open());
        ASSERT_TRUE(activate(44100.0, kBlock));
        // A held note in "MIDI In" with the delay and distortion on, so every stage sounds.
        auto& c = instance->inputParameterChanges();
        c.add(r7qx::pid::Delay, 0, 1.0);
        c.add(r7qx::pid::Disto, 0, 1.0);
        c.add(r7qx::pid::Fx1Type, 0, 0.4);
        instance->inputEvents().addNoteOn(0, 0, 45, 0.9f);
        for (int b = 0; b < 20; ++b)
            ASSERT_EQ(instance->process(kBlock), kResultOk);
    }
    void TearDown() override
    {
        if (instance)
            instance->setActive(false);
    }
    float last(int32 channel) const { return instance->output(0, channel)[kBlock - 1]; }
};

TEST_F(BundleSound, DeclickIdsContinueFromThePreviousBlocksLastFrame)
{
    // A declick id's change starts the block exactly where the previous one ended (the ramp's
    // length and shape are the engine's own tests').
    int otherIdsThatJumped = 0;
    for (int id : {15, 18, 19, 20, 21, 23, 24, 25, 163, 165, 172, 181, 189, 3, 4, 6}) {
        SCOPED_TRACE(id);
        const bool declick = r7qx::isDeclickParam(id);
        const float before[2] = {last(0), last(1)};
        const double start = r7qx::paramInfo(id)->engineStart;
        instance->inputParameterChanges().add(static_cast<ParamID>(id), 0, start < 0.5 ? 0.9 : 0.1);
        ASSERT_EQ(instance->process(kBlock), kResultOk);
        bool jumped = false;
        for (int32 c = 0; c < 2; ++c) {
            const float first = instance->output(0, c)[0];
            ASSERT_TRUE(std::isfinite(first));
            if (declick) {
                EXPECT_NEAR(first, before[c], 1e-6f) << "channel " << c;
            }
            jumped = jumped || std::fabs(first - before[c]) > 1e-5f;
        }
        otherIdsThatJumped += !declick && jumped ? 1 : 0;
        for (int b = 0; b < 3; ++b)
            ASSERT_EQ(instance->process(kBlock), kResultOk);
    }
    EXPECT_GT(otherIdsThatJumped, 0) << "other ids do not hold the last frame";
}

TEST_F(BundleSound, VolumeGlidesInsteadOfJumping)
{
    double before = 0.0;
    for (int32 i = 0; i < kBlock; ++i)
        before = std::max(before, std::fabs(static_cast<double>(instance->output(0, 0)[i])));
    ASSERT_GT(before, 0.01) << "the note sounds";
    const float lastFrame = last(0);
    instance->inputParameterChanges().add(r7qx::pid::Volume, 0, 0.0);
    ASSERT_EQ(instance->process(kBlock), kResultOk);
    EXPECT_LT(std::fabs(instance->output(0, 0)[0] - lastFrame), 0.5 * before) << "no jump to silence";
    for (int b = 0; b < 40; ++b) // about 230 ms
        ASSERT_EQ(instance->process(kBlock), kResultOk);
    double after = 0.0;
    for (int32 i = 0; i < kBlock; ++i)
        after = std::max(after, std::fabs(static_cast<double>(instance->output(0, 0)[i])));
    EXPECT_LT(after, 1e-3 * before) << "silent at volume 0";
}

} // namespace

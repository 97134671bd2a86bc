/*
 * Checks the step lanes of the active lane set while a 16-step pattern plays at 120 BPM and 44.1
 * kHz. Each lane step writes its value to the lane's target parameter at its own sample,
 * optionally ramping towards the next step. Other tests cover lanes switched off, recording
 * parameter changes into lanes, the display refresh flag, and lanes whose target is no parameter.
 * The fixture's fill() gives a lane 32 values and turns it active and on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SequencerRig.h"
#include "tests/support/EngineTestAccess.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

// The sequencer running at 120 BPM, 44.1 kHz: a 32-step lane passes a step every 2756.25 samples.
class LanePlayback : public ::testing::Test {
protected:
    SequencerRig rig{44100.0, 512};

    void SetUp() override
    {
        // Sixteen copies of note 25 give the sequencer a pattern to run, so the lanes step
        // alongside it.
        rig.arpWithNotes(std::vector<int>(16, 25));
        rig.hostPlay(true, 0.0);
    }
    StepLane& lane(int k) { return *rig.engine->activeLaneSet()->lane(k); }
    // Sets all 32 steps from value(i), then marks the lane active and not off; the off test shows
    // that an active lane marked off writes nothing.
    void fill(int k, double (*value)(int))
    {
        for (int i = 0; i < 32; ++i)
            lane(k).setStepValue(i, value(i));
        lane(k).active = true;
        lane(k).off = false;
    }
    float param(int id) const { return rig.engine->params().values[id]; }
};

} // namespace

// Step 1 falls at ceil(2756.25) = 2757: after samples 0 to 2756 it has not fired, and one more
// sample fires it. Blocks of 37 samples never line up with steps, so the write must happen inside
// a block.
TEST_F(LanePlayback, LaneStepsSetTheirParameterAtTheirSample)
{
    fill(2, [](int i) { return i / 31.0; }); // "CUTOFF"
    rig.engine->startSequencer();
    rig.render(2757, 37);
    EXPECT_FLOAT_EQ(param(pid::CutOff), 0.0f);
    rig.render(1, 37);
    EXPECT_FLOAT_EQ(param(pid::CutOff), static_cast<float>(1.0 / 31.0));
    rig.render(5514 - 2758, 37); // step 2 at sample ceil(2 x 2756.25) = 5513
    EXPECT_FLOAT_EQ(param(pid::CutOff), static_cast<float>(2.0 / 31.0));
}

// The lane holds 0.9 everywhere but is marked off, so the resonance keeps the 0.25 set by hand.
TEST_F(LanePlayback, ActiveLaneThatIsOffLeavesItsParameter)
{
    fill(3, [](int) { return 0.9; });
    lane(3).off = true;
    rig.engine->setParameter(pid::Resonance, 0, 0.25);
    lane(3).active = true; // the manual edit above switched it off
    rig.engine->startSequencer();
    rig.render(6000, 64);
    EXPECT_FLOAT_EQ(param(pid::Resonance), 0.25f);
}

// Ramps advance on a 32-sample grid of their own, so 37-sample and 512-sample blocks must end on
// exactly the same value.
TEST_F(LanePlayback, InterpolationRampsEvery32SamplesWhateverTheBlockSize)
{
    std::vector<float> ends;
    for (int block : {37, 512}) {
        SequencerRig r(44100.0, 512);
        r.arpWithNotes(std::vector<int>(16, 25));
        r.hostPlay(true, 0.0);
        StepLane& res = *r.engine->activeLaneSet()->lane(3); // "RES"
        for (int i = 0; i < 32; ++i)
            res.setStepValue(i, (i % 2) ? 1.0 : 0.0);
        res.active = true;
        res.off = false;
        res.interpolate = true;
        r.engine->startSequencer();
        r.render(1000, block);
        ends.push_back(r.engine->params().values[pid::Resonance]);
    }
    // Step 0 (0.0) fired at sample 0; 32 ramp updates (samples 0 .. 992) towards step 1 (1.0).
    const double expected = 32 * 32.0 / 2756.25;
    EXPECT_NEAR(ends[0], expected, 1e-5);
    EXPECT_EQ(ends[0], ends[1]);
}

// The cutoff lane ignores interpolation: 2000 samples into step 0 it still reads 0.0, where a ramp
// towards step 1's 1.0 would have moved it.
TEST_F(LanePlayback, CutoffLaneStepsEvenWithInterpolation)
{
    fill(2, [](int i) { return (i % 2) ? 1.0 : 0.0; });
    lane(2).interpolate = true;
    rig.engine->startSequencer();
    rig.render(2000, 64);
    EXPECT_FLOAT_EQ(param(pid::CutOff), 0.0f);
}

TEST_F(LanePlayback, RecordingWritesTheStepThatJustPlayed)
{
    rig.engine->setParameter(pid::RecordPattern, 0, 1.0 / 3.0); // lanes
    rig.engine->startSequencer();
    rig.render(3000, 64);                          // lane steps 0 and 1 have passed
    rig.engine->setParameter(pid::CutOff, 0, 0.8); // a host change
    // The host change also moves the selector to the normalized value 2/14, the value tied here to
    // lane 2.
    EXPECT_NEAR(param(pid::SeqParamSelect), 2.0f / 14.0f, 1e-7);
    EXPECT_EQ(lane(2).step(1)->value, 0.8);
    EXPECT_TRUE(lane(2).active);

    // Holding a knob records its value into every step that passes.
    rig.engine->beginParameterEdit(pid::Resonance);
    rig.engine->setParameter(pid::Resonance, 0, 0.3);
    rig.render(3 * 2757, 64);
    rig.engine->endParameterEdit(pid::Resonance);
    // The parameter holds a float, so the lane stores 0.3f widened to double, not the double 0.3.
    EXPECT_EQ(lane(3).step(2)->value, static_cast<double>(0.3f));
    EXPECT_EQ(lane(3).step(3)->value, static_cast<double>(0.3f));
    EXPECT_TRUE(lane(3).active);

    // The next pass plays the recorded values back.
    rig.engine->setParameter(pid::RecordPattern, 0, 0.0);
    rig.engine->setParameter(pid::CutOff, 1, 0.1);
    // One pass of 32 steps is 88200 samples (32 * 2756.25). Rendering up to 88200 + 2757 + 1
    // reaches step 1 of the second pass, whose recorded 0.8 replaces the 0.1 set by hand.
    rig.render(88200 + 2757 - rig.rendered + 1, 64);
    EXPECT_FLOAT_EQ(param(pid::CutOff), 0.8f);
}

TEST_F(LanePlayback, LanePassingABeatAsksForADisplayRefresh)
{
    rig.engine->startSequencer();
    rig.render(64, 64);
    // Clears the flag after the first block, so only a raise during the next 5600 samples counts.
    parts(*rig.engine).feed().takeTimerFlag(r7qx::kTimerLanePosition);
    rig.render(5600, 64);
    EXPECT_TRUE(rig.engine->feed().timerFlagRaised(r7qx::kTimerLanePosition));
}

// Lane 4 targets -1 and ramps, and lane 5 targets 500. Rendering must go on, and lane 4 still
// reports its own value.
TEST_F(LanePlayback, LaneTargetingNoParameterIsHarmless)
{
    fill(4, [](int) { return 0.7; });
    lane(4).parameterId = -1;
    lane(4).interpolate = true;
    fill(5, [](int) { return 0.7; });
    lane(5).parameterId = 500;
    rig.engine->startSequencer();
    rig.render(6000, 64);
    EXPECT_EQ(rig.engine->lanes().laneValue(4), 0.7);
}

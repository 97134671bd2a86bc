/*
 * Drives the engine's pattern and lane commands through a fresh SynthEngine per test and checks
 * their results on the patterns, lanes, parameters and timer flags. Each test also feeds
 * out-of-range indices to show they are ignored. Where a timer flag is checked, the test first
 * takes it through the test-access parts so that a raised flag afterwards can only come from the
 * command under test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"

using namespace r7qx;

namespace {

class EngineCommands : public ::testing::Test {
protected:
    // A new engine for every test, so patterns edited in one test never leak into another.
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    Pattern& pattern(int i) { return *engine->patterns().pattern(i); }
};

} // namespace

TEST_F(EngineCommands, CopyAndPasteAcrossPatternsOfDifferentLengths)
{
    engine->pastePattern(2); // no clipboard yet: nothing happens
    EXPECT_EQ(pattern(2).step(0)->note, 25);

    // Index -1 stands for the current pattern, which is pattern 0 here.
    engine->copyPattern(-1); // the built-in pattern 0
    pattern(3).setLength(4);
    // Pasting keeps the target's own length of 4 and fills only those steps from the copied
    // pattern.
    engine->pastePattern(3);
    EXPECT_EQ(pattern(3).length(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pattern(3).step(i)->note, pattern(0).step(i)->note);
        EXPECT_EQ(pattern(3).step(i)->accent, pattern(0).step(i)->accent);
    }

    pattern(1).setLength(3);
    engine->copyPattern(1);
    // Changed after the copy, so the clipboard still holds pattern 1 as it was when copied.
    pattern(1).setNote(40, 2);
    engine->pastePattern(-1); // into the current pattern (0), 16 steps long
    EXPECT_EQ(pattern(0).length(), 16);
    EXPECT_EQ(pattern(0).step(5)->note, 25);
    // Pasting into the pattern that is playing asks the sequencer to forget its step.
    EXPECT_TRUE(engine->sequencer().forgetStepRequested());

    engine->copyPattern(40);  // no such pattern: the clipboard keeps its content
    engine->pastePattern(-7); // no such pattern: ignored
    engine->pastePattern(4);
    EXPECT_EQ(pattern(4).step(0)->note, 25);
}

TEST_F(EngineCommands, ClearKeepsOrGivesNames)
{
    pattern(6).name = "Acid";
    pattern(6).setNote(3, 0);
    engine->clearPattern(6);
    EXPECT_EQ(pattern(6).name, "Acid");
    EXPECT_EQ(pattern(6).step(0)->note, 25);

    pattern(0).name = "Mine";
    // Taking the flag first clears it, so the check below proves clearPattern raised it.
    parts(*engine).feed().takeTimerFlag(r7qx::kTimerPatternData);
    engine->clearPattern(-1);
    // Clearing the current pattern gives it a default name from its one-based index, unlike
    // clearing pattern 6 by number above.
    EXPECT_EQ(pattern(0).name, "pattern 1");
    EXPECT_EQ(pattern(0).step(0)->note, 25);
    EXPECT_TRUE(engine->feed().timerFlagRaised(r7qx::kTimerPatternData));

    engine->clearPattern(32); // ignored
    pattern(9).name = "x";
    engine->clearAllPatterns();
    EXPECT_EQ(pattern(9).name, "pattern 10");
    EXPECT_TRUE(engine->patterns().changed);
}

TEST_F(EngineCommands, TransposeAndShiftWorkOnTheCurrentPattern)
{
    const int first = pattern(0).step(0)->note;
    const int second = pattern(0).step(1)->note;
    engine->transposePatternUp();
    EXPECT_EQ(pattern(0).step(0)->note, first + 1);
    engine->transposePatternDown();
    // Shifting notes left rotates them: step 0 gets step 1's note and the old first note wraps to
    // step 15.
    engine->shiftPatternLeft(Pattern::kShiftNote);
    EXPECT_EQ(pattern(0).step(0)->note, second);
    EXPECT_EQ(pattern(0).step(15)->note, first);
    engine->shiftPatternRight(7); // not a shift kind: ignored
    // Kind -1 is rejected like 7, so step 0 still holds the note the left shift put there.
    engine->shiftPatternRight(-1);
    EXPECT_EQ(pattern(0).step(0)->note, second);
    engine->shiftPatternRight(Pattern::kShiftWholeStep);
    EXPECT_EQ(pattern(0).step(0)->note, first);
}

TEST_F(EngineCommands, LaneCommandsActOnTheSelectedLane)
{
    // 2 of 14 on the selector picks lane 2, the cutoff lane.
    engine->setParameter(pid::SeqParamSelect, 0, 2.0 / 14.0); // "CUTOFF"
    StepLane* cutoff = engine->activeLaneSet()->lane(2);
    ASSERT_EQ(engine->selectedLane(), cutoff);
    parts(*engine).feed().takeTimerFlag(r7qx::kTimerLaneState);
    // Writing a step turns the lane on and raises the lane-state timer flag.
    engine->setLaneStepValue(3, 0.8);
    EXPECT_EQ(cutoff->step(3)->value, 0.8);
    EXPECT_TRUE(cutoff->active);
    EXPECT_FALSE(cutoff->off);
    EXPECT_TRUE(engine->feed().timerFlagRaised(r7qx::kTimerLaneState));
    engine->setLaneStepValue(99, 0.1); // out of range: the step list is unchanged
    engine->setLaneStepValue(-1, 0.1);

    engine->setLaneInterpolation(0.7);
    EXPECT_TRUE(cutoff->interpolate);
    // Speed index 5 gives a speed of 2.0, and indices 6 and -1 leave it there.
    engine->setLaneSpeed(5);
    EXPECT_EQ(cutoff->speed(), 2.0);
    engine->setLaneSpeed(6);
    engine->setLaneSpeed(-1);
    EXPECT_EQ(cutoff->speed(), 2.0);

    // Clearing returns the lane to rest and the parameter to the user's last value.
    engine->setParameter(pid::CutOff, 0, 0.3);
    // Channel 1 plays the lane's value, while channel 0 holds the user's value that clearing must
    // restore.
    engine->setParameter(pid::CutOff, 1, 0.9); // as a lane would
    engine->clearSelectedLane();
    EXPECT_FALSE(cutoff->active);
    EXPECT_TRUE(cutoff->off);
    EXPECT_EQ(cutoff->step(3)->value, 0.5);
    EXPECT_FLOAT_EQ(engine->params().values[pid::CutOff], 0.3f);

    engine->clearLane(15); // no such lane
    engine->clearLane(-1);
}

TEST_F(EngineCommands, ClearAllLanesRestoresEveryTarget)
{
    engine->setParameter(pid::Resonance, 0, 0.2);
    engine->setParameter(pid::Resonance, 1, 0.7);
    engine->activeLaneSet()->lane(3)->active = true;
    engine->activeLaneSet()->lane(3)->off = false;
    engine->clearPatternLanes(12);
    EXPECT_FALSE(engine->activeLaneSet()->lane(3)->active);
    EXPECT_FLOAT_EQ(engine->params().values[pid::Resonance], 0.2f);
}

TEST_F(EngineCommands, EditMarksAreRangeChecked)
{
    engine->beginParameterEdit(3);
    EXPECT_TRUE(engine->lanes().touched(3));
    parts(*engine).editState().recordLanes = true;
    // With recordLanes on, a write to a parameter whose edit has begun records into its lane;
    // ending the edit stops both touched and recording.
    engine->setParameter(3, 0, 0.123); // a held control records into its lane
    ASSERT_TRUE(engine->lanes().recording(3));
    engine->endParameterEdit(3);
    EXPECT_FALSE(engine->lanes().touched(3));
    EXPECT_FALSE(engine->lanes().recording(3));
    engine->beginParameterEdit(-1);
    engine->beginParameterEdit(194);
    engine->endParameterEdit(100000);
}

TEST_F(EngineCommands, LaneSnapshotFollowsTheActiveSet)
{
    engine->initLaneSnapshot();
    // After init, every record starts marked off, as record 0 shows here.
    EXPECT_EQ(engine->lanes().displaySnapshot()[0].off, 1);
    engine->setParameter(pid::SeqParamSelect, 0, 0.0);
    engine->setLaneStepValue(0, 0.25);
    const LaneSnapshotRecord* records = engine->laneSnapshot();
    EXPECT_EQ(records[0].values[0], 0.25);
    EXPECT_EQ(records[0].active, 1);
    EXPECT_EQ(records[0].off, 0);
    EXPECT_EQ(records[14].off, 1);
}

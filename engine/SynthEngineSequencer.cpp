// The engine's sequencer, pattern, step-lane and randomiser entry points: each hands over to
// the sequencer, the lane player or the randomiser, with this engine as what they play through.

#include "engine/SynthEngine.h"

namespace r7qx {

// ---------------------------------------------------------------------------
// Start, stop and the block

void SynthEngine::startSequencer()
{
    // The sequencer gets the engine's host and the lane player, so that starting it also involves
    // the step lanes it plays through the engine.
    sequencer_.start(sequencerHost_, lanes_);
}

void SynthEngine::stopSequencer()
{
    sequencer_.stop(sequencerHost_);
}

void SynthEngine::runSequencerBlock(float** inputs, float** outputs, int n)
{
    // A missing left buffer or a negative count renders nothing. Zero frames still go through to
    // the sequencer.
    if (!outputs || !outputs[0] || n < 0)
        return;
    // With fewer than two output channels, or no second buffer, right is null and only the left
    // buffer is handed on.
    float* right = (block_.outputChannels >= 2 && outputs[1]) ? outputs[1] : nullptr;
    const float* input = (inputs && inputs[0]) ? inputs[0] : nullptr;
    // Unlike the keyboard loop, the sequencer also reads the host tempo that followHostTempo
    // settled for this block and the live parameter values.
    sequencer_.runBlock(sequencerHost_, lanes_, block_.transport, block_.hostTempo, params_.values, input, outputs[0],
                        right, n);
}

void SynthEngine::runKeyboardBlock(float** inputs, float** outputs, int n)
{
    if (!outputs || !outputs[0] || n < 0)
        return;
    float* right = (block_.outputChannels >= 2 && outputs[1]) ? outputs[1] : nullptr;
    const float* input = (inputs && inputs[0]) ? inputs[0] : nullptr;
    // The keyboard loop gets the transport and input but neither the host tempo nor the parameter
    // values.
    sequencer_.runKeyboardBlock(sequencerHost_, lanes_, block_.transport, input, outputs[0], right, n);
}

// ---------------------------------------------------------------------------
// Pattern edit commands

void SynthEngine::copyPattern(int index)
{
    sequencer_.copyPattern(index);
}

void SynthEngine::pastePattern(int index)
{
    sequencer_.pastePattern(index);
}

void SynthEngine::clearPattern(int index)
{
    // The pattern-data timer is raised only when the sequencer reports a change. Copy, paste and
    // clear-all raise nothing here.
    if (sequencer_.clearPattern(index))
        raise(kTimerPatternData);
}

void SynthEngine::clearCurrentPattern()
{
    clearPattern(-1);
}

void SynthEngine::clearAllPatterns()
{
    sequencer_.clearAllPatterns();
}

void SynthEngine::transposePatternUp()
{
    if (sequencer_.transposeUp())
        raise(kTimerPatternData);
}

void SynthEngine::transposePatternDown()
{
    if (sequencer_.transposeDown())
        raise(kTimerPatternData);
}

void SynthEngine::shiftPatternLeft(int what)
{
    if (sequencer_.shiftLeft(what))
        raise(kTimerPatternData);
}

void SynthEngine::shiftPatternRight(int what)
{
    if (sequencer_.shiftRight(what))
        raise(kTimerPatternData);
}

// ---------------------------------------------------------------------------
// Step-lane commands

StepLane* SynthEngine::selectedLane()
{
    // The lane is chosen by the normalized value of the select parameter, not by an index.
    return lanes_.selectedLane(params_.values[pid::SeqParamSelect]);
}

void SynthEngine::setLaneStepValue(int step, double value)
{
    if (lanes_.setStepValue(params_.values[pid::SeqParamSelect], step, value))
        raise(kTimerLaneState);
}

void SynthEngine::setLaneInterpolation(double value)
{
    if (lanes_.setInterpolation(params_.values[pid::SeqParamSelect], value))
        raise(kTimerLaneState);
}

void SynthEngine::setLaneSpeed(int index)
{
    // No timer is raised for a speed change.
    lanes_.setSpeed(params_.values[pid::SeqParamSelect], index);
}

void SynthEngine::clearLane(int lane)
{
    // The host is passed so that the clear can act through the engine. The timer is raised only
    // when a lane actually changed.
    if (lanes_.clearLane(lane, sequencerHost_))
        raise(kTimerLaneState);
}

void SynthEngine::clearSelectedLane()
{
    // The normalized select value times 14 names the lane, so 0.5 gives 7.0. The bounds given are
    // 0 and kNumLanes - 1.
    clearLane(nearestIndex(14.0 * params_.values[pid::SeqParamSelect], 0, kNumLanes - 1));
}

void SynthEngine::clearAllLanes()
{
    if (lanes_.clearAll(sequencerHost_))
        raise(kTimerLaneState);
}

void SynthEngine::clearPatternLanes(int index)
{
    // All patterns play the one shared set.
    (void)index;
    // The index is ignored, so every pattern's call clears the same set.
    clearAllLanes();
}

void SynthEngine::beginParameterEdit(int id)
{
    // Edits reach the lane player per parameter id, with a begin and an end for each.
    lanes_.beginEdit(id);
}

void SynthEngine::endParameterEdit(int id)
{
    lanes_.endEdit(id);
}

const LaneSnapshotRecord* SynthEngine::laneSnapshot()
{
    return lanes_.snapshot();
}

void SynthEngine::initLaneSnapshot()
{
    lanes_.initSnapshot();
}

// ---------------------------------------------------------------------------
// Randomiser

} // namespace r7qx

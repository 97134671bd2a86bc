// Step-lane commands and the per-sample lane work of the sequencer and the
// keyboard loop.

#include <algorithm>
#include <cmath>

#include "engine/SynthEngine.h"

namespace r7qx {

namespace {

// "setseqspeed" items.
constexpr double kLaneSpeeds[6] = {1.0 / 16.0, 1.0 / 8.0, 1.0 / 4.0, 1.0 / 2.0, 1.0, 2.0};

// Guards every array indexed by a parameter id, including a lane's parameterId of -1.
bool isParamId(int id) { return id >= 0 && id < kNumParams; }

} // namespace

StepLane* SynthEngine::selectedLane()
{
    if (!activeLanes)
        return nullptr;
    // The select value is scaled by 14 for nearestIndex within 0..kNumLanes - 1; 0.5 gives 7.0.
    // The result is null when that index is not below the set's count.
    return activeLanes->lane(nearestIndex(14.0 * paramValues[pid::SeqParamSelect], 0, kNumLanes - 1));
}

void SynthEngine::setLaneStepValue(int step, double value)
{
    StepLane* lane = selectedLane();
    if (!lane)
        return;
    lane->setStepValue(step, value);
    // The lane is switched on even when setStepValue ignored an out-of-range index or a non-finite
    // value.
    lane->active = true;
    lane->off = false;
    raise(kTimerLaneState);
}

void SynthEngine::setLaneInterpolation(double value)
{
    if (StepLane* lane = selectedLane()) {
        lane->interpolate = value >= 0.5;
        raise(kTimerLaneState);
    }
}

void SynthEngine::setLaneSpeed(int index)
{
    // Index 2, for example, gives a quarter speed.
    if (index < 0 || index > 5)
        return;
    if (StepLane* lane = selectedLane())
        lane->setSpeed(kLaneSpeeds[index]);
}

void SynthEngine::restoreLaneParameter(const StepLane& lane)
{
    if (!isParamId(lane.parameterId))
        return;
    const bool savedRecordLanes = recordLanes;
    // recordLanes is false only for this setParameter call and is then put back as it was.
    recordLanes = false;
    setParameter(lane.parameterId, 0, lastEditedValues[lane.parameterId]);
    recordLanes = savedRecordLanes;
}

void SynthEngine::clearLane(int k)
{
    StepLane* lane = activeLanes ? activeLanes->lane(k) : nullptr;
    if (!lane)
        return;
    lane->clear();
    // After a clear the driven parameter returns to its last edited value.
    restoreLaneParameter(*lane);
    raise(kTimerLaneState);
}

void SynthEngine::clearSelectedLane()
{
    clearLane(nearestIndex(14.0 * paramValues[pid::SeqParamSelect], 0, kNumLanes - 1));
}

void SynthEngine::clearAllLanes()
{
    if (!activeLanes)
        return;
    activeLanes->clearAll();
    // lane(k) is non-null for every k below count.
    for (int k = 0; k < activeLanes->count(); ++k)
        restoreLaneParameter(*activeLanes->lane(k));
    raise(kTimerLaneState);
}

void SynthEngine::clearPatternLanes(int index)
{
    // All patterns play the one shared set.
    (void)index;
    clearAllLanes();
}

void SynthEngine::beginParameterEdit(int id)
{
    if (isParamId(id))
        touchedParams[id] = true;
}

void SynthEngine::endParameterEdit(int id)
{
    if (isParamId(id)) {
        touchedParams[id] = false;
        // Ending an edit also ends recording, so lane events drive the parameter again.
        recordingParams[id] = false;
    }
}

const LaneSnapshotRecord* SynthEngine::laneSnapshot()
{
    // Records for lanes past the count get the default record.
    if (activeLanes)
        activeLanes->fillSnapshot(laneDisplaySnapshot, kNumLanes);
    else
        StepLaneSet::initialSnapshot(laneDisplaySnapshot, kNumLanes);
    return laneDisplaySnapshot;
}

void SynthEngine::initLaneSnapshot() { StepLaneSet::initialSnapshot(laneDisplaySnapshot, kNumLanes); }

// ---------------------------------------------------------------------------
// Audio thread

void SynthEngine::applyDueLaneEvents(int i)
{
    StepLaneSet* lanes = activeLanes;
    // The lanes' events count from the sample at which they were run for this block.
    const int due = i - laneEventBase;
    if (!lanes || due < 0)
        return;
    for (int k = 0; k < kNumLanes; ++k) {
        StepLane* lane = lanes->lane(k);
        if (!lane)
            continue;
        int& read = laneReadPosition[k];
        // The per-lane read cursor moves forward only. Several events due at one sample are
        // applied in turn, and the last one's value stays.
        while (read < lane->eventCount() && lane->event(read).sampleOffset <= static_cast<uint64_t>(due)) {
            const double value = lane->event(read).value;
            ++read;
            // A non-finite value is still consumed, so it never blocks later events.
            if (!std::isfinite(value))
                continue;
            laneValues[k] = value;
            const int id = lane->parameterId;
            // Inactive lanes still update laneValues, the ramp's start, but leave the parameter
            // alone. A parameter being recorded is never overwritten.
            if (lane->active && isParamId(id) && !recordingParams[id])
                setParameter(id, 1, std::clamp(value, 0.0, 1.0));
        }
    }
}

void SynthEngine::recordLaneValues()
{
    StepLaneSet* lanes = activeLanes;
    if (!lanes)
        return;
    for (int k = 0; k < kNumLanes; ++k) {
        StepLane* lane = lanes->lane(k);
        if (!lane || !lane->active || !isParamId(lane->parameterId) || !recordingParams[lane->parameterId])
            continue;
        // Into the lane of the held parameter itself, whichever lane the editor shows.
        lane->setStepValue(lane->currentStep() - 1, getParameter(lane->parameterId));
        lane->off = false;
        raise(kTimerLaneState);
    }
}

void SynthEngine::interpolateLanes()
{
    StepLaneSet* lanes = activeLanes;
    if (!lanes)
        return;
    const int interval = std::max(1, laneInterpolationStep);
    for (int k = 0; k < kNumLanes; ++k) {
        const StepLane* lane = lanes->lane(k);
        if (!lane || !lane->active || !lane->interpolate)
            continue;
        const int id = lane->parameterId;
        // Cutoff and wavetable lanes step; a wavetable ramp would rebuild tables.
        if (!isParamId(id) || id == pid::CutOff || id == pid::Waveform2)
            continue;
        // Runs once every interval samples, so each call adds interval samples' worth of the ramp.
        const double next = laneValues[k] + lane->slope(interval);
        if (!std::isfinite(next))
            continue;
        laneValues[k] = std::clamp(next, 0.0, 1.0);
        if (!recordingParams[id])
            setParameter(id, 1, laneValues[k]);
    }
}

} // namespace r7qx

// Step-lane commands and the per-sample lane work of the sequencer and the keyboard loop.

#include "sequencer/LanePlayer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace r7qx {

namespace {

// "setseqspeed" items.
constexpr double kLaneSpeeds[6] = {1.0 / 16.0, 1.0 / 8.0, 1.0 / 4.0, 1.0 / 2.0, 1.0, 2.0};

// The lane "SeqParam Select" shows: nearest(14 x value), NaN gives lane 0.
int selectedIndex(float selectValue)
{
    // For example, 0.5 gives 7.0 and lane 7, 0.52 gives 7.28 and lane 7, and 0.54 gives 7.56 and
    // lane 8. A negative value or NaN fails the test below and gives 0; 1.0 and above give 14.
    const double x = 14.0 * static_cast<double>(selectValue);
    if (!(x > 0.0))
        return 0;
    if (x >= 14.0)
        return 14;
    return std::clamp(static_cast<int>(std::round(x)), 0, 14);
}

// The lanes interpolate() sets parameters for.
bool rampsParameter(const StepLane* lane)
{
    // Only active, interpolating lanes that have a parameter id qualify.
    if (!lane || !lane->active || !lane->interpolate)
        return false;
    // Cutoff and wavetable lanes step; a wavetable ramp would rebuild tables.
    const int id = lane->parameterId;
    return LanePlayer::isParamId(id) && id != pid::CutOff && id != pid::Waveform2;
}

} // namespace

LanePlayer::LanePlayer()
{
    // 15 lanes of 32 steps on the fixed targets, in every set.
    patternSets_.reserve(kNumPatterns);
    // Each pattern gets its own lane set, apart from shared_ and clipboard_; playback starts on
    // shared_.
    for (int p = 0; p < kNumPatterns; ++p)
        patternSets_.emplace_back(StepLaneSet::kMaxLanes, false);
    shared_.configureStandardLanes();
    for (StepLaneSet& set : patternSets_)
        set.configureStandardLanes();
    clipboard_.configureStandardLanes();
    active_ = &shared_;
}

void LanePlayer::resetPatternLanes()
{
    for (StepLaneSet& set : patternSets_)
        set.configureStandardLanes();
}

void LanePlayer::setTempo(double bpm, double sampleRate)
{
    // The tempo goes to every set, not just the active one, so a set switched in later already
    // plays at the current tempo.
    shared_.setTempo(bpm, sampleRate);
    for (StepLaneSet& set : patternSets_)
        set.setTempo(bpm, sampleRate);
}

void LanePlayer::setPositionOfAll(double beats)
{
    shared_.setPosition(beats);
    for (StepLaneSet& set : patternSets_)
        set.setPosition(beats);
}

StepLane* LanePlayer::selectedLane(float selectValue)
{
    if (!active_)
        return nullptr;
    return active_->lane(selectedIndex(selectValue));
}

bool LanePlayer::setStepValue(float selectValue, int step, double value)
{
    StepLane* lane = selectedLane(selectValue);
    if (!lane)
        return false;
    lane->setStepValue(step, value);
    // Writing a step switches the lane on and clears off, so recallLanes will also bring it back.
    lane->active = true;
    lane->off = false;
    return true;
}

bool LanePlayer::setInterpolation(float selectValue, double value)
{
    StepLane* lane = selectedLane(selectValue);
    if (!lane)
        return false;
    // Values of 0.5 and above turn ramping on.
    lane->interpolate = value >= 0.5;
    return true;
}

void LanePlayer::setSpeed(float selectValue, int index)
{
    // The index picks from kLaneSpeeds: 0 gives 1/16 and 5 gives 2. Any other index is ignored.
    if (index < 0 || index > 5)
        return;
    if (StepLane* lane = selectedLane(selectValue))
        lane->setSpeed(kLaneSpeeds[index]);
}

bool LanePlayer::clearLane(int k, LaneTarget& target)
{
    StepLane* lane = active_ ? active_->lane(k) : nullptr;
    if (!lane)
        return false;
    lane->clear();
    // The lane's parameter goes back to its edited value, so a cleared lane does not leave its
    // last stepped value behind.
    if (isParamId(lane->parameterId))
        target.restoreEditedValue(lane->parameterId);
    return true;
}

bool LanePlayer::clearAll(LaneTarget& target)
{
    if (!active_)
        return false;
    active_->clearAll();
    for (int k = 0; k < active_->count(); ++k) {
        const int id = active_->lane(k)->parameterId;
        if (isParamId(id))
            target.restoreEditedValue(id);
    }
    return true;
}

void LanePlayer::recallLanes()
{
    if (!active_)
        return;
    for (int i = 0; i < active_->count(); ++i) {
        StepLane* lane = active_->lane(i);
        // Lanes marked off stay inactive.
        if (lane && !lane->off)
            lane->active = true;
    }
}

const LaneSnapshotRecord* LanePlayer::snapshot()
{
    // snapshot_ is owned here; the returned pointer shows the latest fill until the next call.
    if (active_)
        active_->fillSnapshot(snapshot_, kNumLanes);
    else
        StepLaneSet::initialSnapshot(snapshot_, kNumLanes);
    return snapshot_;
}

void LanePlayer::initSnapshot()
{
    StepLaneSet::initialSnapshot(snapshot_, kNumLanes);
}

void LanePlayer::beginEdit(int id)
{
    if (isParamId(id))
        touched_[id] = true;
}

void LanePlayer::endEdit(int id)
{
    if (isParamId(id)) {
        // Releasing a control also ends recording for that parameter.
        touched_[id] = false;
        recording_[id] = false;
    }
}

// ---------------------------------------------------------------------------
// Audio thread

bool LanePlayer::runBlock(int samples, int eventBase)
{
    bool passed = false;
    if (StepLaneSet* lanes = active_) {
        for (int k = 0; k < kNumLanes; ++k) {
            const StepLane* lane = lanes->lane(k);
            // Each lane's step is noted before process() advances it; applyEventsAt then moves it
            // as the block's events play.
            stepNow_[k] = lane ? lane->currentStep() : 0;
        }
        lanes->process(samples);
        const StepLane* first = lanes->lane(0);
        // The result reports only lane 0's tick.
        passed = first && first->tickPassed;
    }
    std::fill(std::begin(readPosition_), std::end(readPosition_), 0);
    // Read positions are reset so the events process() produced for this block are consumed from
    // the start, counted from eventBase.
    eventBase_ = eventBase;
    findNextDue();
    return passed;
}

void LanePlayer::rewindEvents()
{
    eventBase_ = 0;
    std::fill(std::begin(readPosition_), std::end(readPosition_), 0);
    findNextDue();
}

void LanePlayer::findNextDue()
{
    // INT_MAX means nothing is due, and offsets at or beyond INT_MAX are skipped. For example,
    // with eventBase_ 64 and a smallest pending offset of 10, nextDue_ becomes 74.
    int64_t next = INT_MAX;
    if (const StepLaneSet* lanes = active_) {
        for (int k = 0; k < kNumLanes; ++k) {
            const StepLane* lane = lanes->lane(k);
            if (lane && readPosition_[k] < lane->eventCount()) {
                const uint64_t offset = lane->event(readPosition_[k]).sampleOffset;
                if (offset < static_cast<uint64_t>(INT_MAX))
                    next = std::min<int64_t>(next, eventBase_ + static_cast<int64_t>(offset));
            }
        }
    }
    nextDue_ = static_cast<int>(std::min<int64_t>(next, INT_MAX));
}

void LanePlayer::applyEventsAt(int i, LaneTarget& target)
{
    StepLaneSet* lanes = active_;
    // The lanes' events count from the sample at which they were run for this block.
    const int due = i - eventBase_;
    // A sample before the block's base has no events yet.
    if (!lanes || due < 0)
        return;
    for (int k = 0; k < kNumLanes; ++k) {
        StepLane* lane = lanes->lane(k);
        if (!lane)
            continue;
        int& read = readPosition_[k];
        // Every event at or before the sample is consumed, so a call made late catches up on all
        // the events it missed, in order.
        while (read < lane->eventCount() && lane->event(read).sampleOffset <= static_cast<uint64_t>(due)) {
            const double value = lane->event(read).value;
            // The step is stored one past the played index, which is why recordHeldValues writes
            // at currentStep() - 1.
            stepNow_[k] = lane->event(read).stepIndex + 1;
            ++read;
            // A non-finite value still uses up its event but leaves the held value and the
            // parameter unchanged.
            if (!std::isfinite(value))
                continue;
            values_[k] = value;
            const int id = lane->parameterId;
            // While a parameter is recording, the lane does not overwrite it, so the user's value
            // is the one recorded.
            if (lane->active && isParamId(id) && !recording_[id])
                target.setLaneParameter(id, std::clamp(value, 0.0, 1.0), false);
        }
    }
    findNextDue();
}

bool LanePlayer::anyRecording() const
{
    const StepLaneSet* lanes = active_;
    if (!lanes)
        return false;
    for (int k = 0; k < kNumLanes; ++k) {
        const StepLane* lane = lanes->lane(k);
        if (lane && lane->active && isParamId(lane->parameterId) && recording_[lane->parameterId])
            return true;
    }
    return false;
}

bool LanePlayer::recordHeldValues(const LaneTarget& target)
{
    StepLaneSet* lanes = active_;
    if (!lanes)
        return false;
    bool recorded = false;
    for (int k = 0; k < kNumLanes; ++k) {
        StepLane* lane = lanes->lane(k);
        if (!lane || !lane->active || !isParamId(lane->parameterId) || !recording_[lane->parameterId])
            continue;
        // Into the lane of the held parameter itself, whichever lane the editor shows.
        lane->setStepValue(lane->currentStep() - 1, target.laneParameter(lane->parameterId));
        lane->off = false;
        recorded = true;
    }
    return recorded;
}

void LanePlayer::laneWork(bool& recording, bool& ramps) const
{
    // Both flags are cleared first, so a missing set reports no work.
    recording = false;
    ramps = false;
    const StepLaneSet* lanes = active_;
    if (!lanes)
        return;
    for (int k = 0; k < kNumLanes; ++k) {
        const StepLane* lane = lanes->lane(k);
        if (!lane || !lane->active)
            continue;
        const int id = lane->parameterId;
        if (isParamId(id) && recording_[id])
            recording = true;
        if (rampsParameter(lane))
            ramps = true;
    }
}

void LanePlayer::interpolate(LaneTarget& target)
{
    StepLaneSet* lanes = active_;
    if (!lanes)
        return;
    for (int k = 0; k < kNumLanes; ++k) {
        const StepLane* lane = lanes->lane(k);
        if (!rampsParameter(lane))
            continue;
        const int id = lane->parameterId;
        // A lane that lists its steps ramps toward the step after the one it last played here;
        // one that lists none (off) only knows where its clock ended the block.
        const double slope =
            lane->off ? lane->slope(interpolationStep_) : lane->slopeAt(stepNow_[k], interpolationStep_);
        const double next = values_[k] + slope;
        // A non-finite result keeps the previous value; finite results are held within [0, 1].
        if (!std::isfinite(next))
            continue;
        values_[k] = std::clamp(next, 0.0, 1.0);
        if (!recording_[id])
            target.setLaneParameter(id, values_[k], true);
    }
}

} // namespace r7qx

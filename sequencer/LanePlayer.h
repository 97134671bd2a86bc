#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <vector>

#include "dsp/PrefaultMemory.h"
#include "params/ParamTable.h"
#include "sequencer/PatternBank.h"
#include "sequencer/StepLaneSet.h"

namespace r7qx {

// What the step lanes drive: the parameter store of the instrument that owns them.
class LaneTarget {
public:
    virtual ~LaneTarget() = default;
    // A lane step playing back (not an edit: nothing is recorded from it). Value in 0..1. ramp:
    // one of the small updates of an interpolating lane's glide between two steps.
    virtual void setLaneParameter(int id, double value, bool ramp) = 0;
    // The value the parameter holds now.
    virtual float laneParameter(int id) const = 0;
    // A cleared lane gives its parameter back the value last edited by hand.
    virtual void restoreEditedValue(int id) = 0;
};

// The step lanes: the shared set every pattern plays, the per-pattern sets a state keeps,
// the clipboard set, the playback of lane events into parameters, the ramps of interpolating
// lanes, the record marks of held controls and the editor's display snapshot.
//
// Commands run on the main thread; the per-sample calls (applyDueEvents, recordHeldValues,
// runInterpolation) on the audio thread.
class LanePlayer {
public:
    static constexpr int kNumLanes = StepLaneSet::kMaxLanes;
    static constexpr int kNumPatterns = PatternBank::kPatternCount;

    LanePlayer();

    // ---- Sets ----
    StepLaneSet& sharedLanes() { return shared_; }
    const StepLaneSet& sharedLanes() const { return shared_; }
    StepLaneSet& patternLanes(int pattern) { return patternSets_[static_cast<size_t>(pattern)]; }
    const StepLaneSet& patternLanes(int pattern) const { return patternSets_[static_cast<size_t>(pattern)]; }
    const StepLaneSet& clipboard() const { return clipboard_; }
    // The set that plays (the shared one); null never happens after construction.
    StepLaneSet* activeLanes() { return active_; }
    const StepLaneSet* activeLanes() const { return active_; }
    void playSharedLanes() { active_ = &shared_; }
    // Every per-pattern set back to 15 empty lanes on the fixed targets.
    void resetPatternLanes();

    // Every set: the tempo in force, and the position (a sequencer start).
    void setTempo(double bpm, double sampleRate);
    // Prepare (main thread): the lanes that play on the audio thread touch their event memory.
    void touchPlayingMemory() { shared_.touchEventMemory(); }
    void setPositionOfAll(double beats);

    // ---- Commands (main thread) ----
    // selectValue is "SeqParam Select", which picks the lane the editor shows.
    StepLane* selectedLane(float selectValue);
    // Return true when the display must be refreshed ("UpdateSequencer" mode 2).
    bool setStepValue(float selectValue, int step, double value);
    bool setInterpolation(float selectValue, double value);
    void setSpeed(float selectValue, int index);
    bool clearLane(int lane, LaneTarget& target);
    bool clearAll(LaneTarget& target);
    // "Recall" 0: lanes switched off by an edit play again (those not off by the user).
    void recallLanes();
    const LaneSnapshotRecord* snapshot();
    void initSnapshot();
    // The records as the last snapshot or initSnapshot left them.
    const LaneSnapshotRecord* displaySnapshot() const { return snapshot_; }

    // ---- Held controls: begin/end of an edit gesture, and recording into lanes ----
    void beginEdit(int id);
    void endEdit(int id);
    bool touched(int id) const { return isParamId(id) && touched_[id]; }
    bool recording(int id) const { return isParamId(id) && recording_[id]; }
    void setRecording(int id, bool on)
    {
        if (isParamId(id))
            recording_[id] = on;
    }
    // No control records any more (a state was loaded).
    void stopRecording() { std::fill(std::begin(recording_), std::end(recording_), false); }

    // ---- Audio thread ----
    // Runs the active set over `samples` frames and starts reading its events at block sample
    // `eventBase`. Returns true when the first lane passed a step (its position changed).
    bool runBlock(int samples, int eventBase);
    // Reads the events of the coming block from their start (block sample 0), without running the lanes.
    void rewindEvents();
    // Applies the events due at block sample i.
    void applyDueEvents(int i, LaneTarget& target)
    {
        if (i >= nextDue_)
            applyEventsAt(i, target);
    }
    // The block sample of the next event not yet applied; INT_MAX when none is left. Until
    // then applyDueEvents does nothing.
    int nextDueSample() const { return nextDue_; }
    // Held controls write their value into their own lane's passed step. True when any did.
    bool recordHeldValues(const LaneTarget& target);
    // Whether recordHeldValues has anything to do: an active lane whose parameter records.
    bool anyRecording() const;
    // The ramps of interpolating lanes, every 32 samples counted across blocks.
    void runInterpolation(LaneTarget& target)
    {
        if (interpolationCounter_ == 0)
            interpolate(target);
        if (++interpolationCounter_ >= interpolationStep_)
            interpolationCounter_ = 0;
    }
    // Whether the next runInterpolation may set parameters.
    bool interpolationDue() const { return interpolationCounter_ == 0; }
    // Samples until runInterpolation is next due (0: the next call).
    int samplesToInterpolation() const
    {
        return interpolationCounter_ == 0 ? 0 : interpolationStep_ - interpolationCounter_;
    }
    // In one pass over the lanes: whether recordHeldValues has anything to do (anyRecording), and
    // whether any lane ramps (an active interpolating lane on a parameter that ramps; when none
    // does, a ramp update sets nothing).
    void laneWork(bool& recording, bool& ramps) const;
    // `samples` calls of runInterpolation while no lane ramps: the count moves on, nothing is set.
    void skipInterpolation(int samples)
    {
        if (samples > 0)
            interpolationCounter_ =
                static_cast<int>((interpolationCounter_ + static_cast<long long>(samples)) % interpolationStep_);
    }

    // The current value of lane k (the last event or ramp applied).
    double laneValue(int k) const { return (k >= 0 && k < kNumLanes) ? values_[k] : 0.0; }

    static bool isParamId(int id) { return id >= 0 && id < kNumParams; }

private:
    void applyEventsAt(int i, LaneTarget& target);
    void findNextDue();
    void interpolate(LaneTarget& target);

    // Only the shared set plays, so only its lanes keep event lists.
    StepLaneSet shared_{StepLaneSet::kMaxLanes};
    // kNumPatterns, made by the constructor in one block mapped in one call.
    std::vector<StepLaneSet, PrefaultedAllocator<StepLaneSet>> patternSets_;
    StepLaneSet clipboard_{StepLaneSet::kMaxLanes, false};
    StepLaneSet* active_ = nullptr;
    LaneSnapshotRecord snapshot_[kNumLanes] = {};
    double values_[kNumLanes] = {};
    int readPosition_[kNumLanes] = {}; // per lane, the next event to apply in this block
    // Per lane, the next step to fire as of the samples played so far in this block (the lanes'
    // own clocks have already run to the block's end): where a ramp heads at that sample.
    int stepNow_[kNumLanes] = {};
    int eventBase_ = 0; // the block sample at which this block's lane events start
    int nextDue_ = 0;   // the block sample of the next unread event (INT_MAX: none)
    static constexpr int interpolationStep_ = 32;
    int interpolationCounter_ = 0; // samples since the last ramp update, across blocks
    bool touched_[kNumParams] = {};
    bool recording_[kNumParams] = {};
};

} // namespace r7qx

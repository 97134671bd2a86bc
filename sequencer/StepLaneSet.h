#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/PrefaultMemory.h"
#include "sequencer/StepLane.h"

namespace r7qx {

// The lane display record the processor sends to the editor, one per lane.
struct LaneSnapshotRecord {
    double values[StepLane::kMaxSteps];
    double speed;
    uint8_t active;
    uint8_t off;
    uint8_t reserved0[2];
    int32_t currentStepMinusOne;
    uint8_t interpolate;
    uint8_t reserved1[7];
};
static_assert(sizeof(LaneSnapshotRecord) == 280, "lane snapshot record is 280 bytes");
static_assert(offsetof(LaneSnapshotRecord, speed) == 256, "");
static_assert(offsetof(LaneSnapshotRecord, active) == 264, "");
static_assert(offsetof(LaneSnapshotRecord, currentStepMinusOne) == 268, "");
static_assert(offsetof(LaneSnapshotRecord, interpolate) == 272, "");

// A set of step lanes. The lanes are part of the set, made once by the constructor, so
// changing the lane count never allocates or frees lanes the audio thread may read.
class StepLaneSet {
public:
    static constexpr int kMaxLanes = 15;
    // Passes one lane clock lists per block for the others to follow; a block that passes
    // more runs every clock on its own.
    static constexpr int kPassCapacity = 256;
    // Lane k drives this parameter, in "SeqParam Select" order: VOLUME, TUNE,
    // CUTOFF, RES, MOD.ENV, DECAY, ACCENT, GATE, SUBOSC, WAVEFORM, DRIVE,
    // DELAYVOL, DELAYTIME, DELAYFDBK, SEQSPEED.
    static constexpr int32_t kLaneTargets[kMaxLanes] = {0, 2, 3, 4, 5, 6, 7, 8, 42, 45, 24, 19, 18, 20, 84};

    // listsEvents: whether the lanes keep event lists (a set that plays), see StepLane.
    explicit StepLaneSet(int count = 4, bool listsEvents = true);

    int count() const { return count_; }
    // Clamped to 0..15.
    void setLaneCount(int n);
    // 15 lanes of 32 steps on the fixed targets.
    void configureStandardLanes();

    StepLane* lane(int i) { return (i >= 0 && i < count_) ? &lanes_[i] : nullptr; }
    const StepLane* lane(int i) const { return (i >= 0 && i < count_) ? &lanes_[i] : nullptr; }
    const LaneEvent* events(int i) const { return lane(i) ? lane(i)->events() : nullptr; }

    // Ignored unless both are above 0 and finite.
    void setTempo(double bpm, double sampleRate);
    void process(int samples);
    void setPosition(double beats);
    void clearEvents();
    void touchEventMemory()
    {
        for (int i = 0; i < count_; ++i)
            lanes_[i].touchEventMemory();
    }
    void clearAll();

    // Copies lane fields and step values (not the clock) from another set.
    void copyLanesFrom(const StepLaneSet& other);

    void fillSnapshot(LaneSnapshotRecord* records, int recordCount) const;
    static void initialSnapshot(LaneSnapshotRecord* records, int recordCount);

private:
    // The event lists of a set that plays, side by side in one zeroed block mapped in one call
    // (declared before the lanes, which point into it).
    ZeroedArray<unsigned char> eventBlock_;
    std::array<StepLane, kMaxLanes> lanes_;
    // The steps the last lane to run its own clock passed; lanes whose clocks stand where
    // it stood take its clock instead of running their own (sets that play only).
    std::vector<LanePass> passes_;
    int count_ = 0;
};

} // namespace r7qx

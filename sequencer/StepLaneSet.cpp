/*
 * Keeps a fixed array of lanes and runs their clocks together. For a set that plays, every lane's
 * event list lies in one zeroed block and passes_ holds 256 slots. process lets the first lane run
 * its own clock while recording the steps it passes. Each later lane whose clock stood where that
 * leader's did copies the result through followClock; a lane that differs runs its own clock and
 * becomes the new leader. The remaining methods act on the first count_ lanes, copy lane settings
 * from another set, or fill the editor's display records.
 */
#include "sequencer/StepLaneSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace r7qx {

namespace {

using EventStorage = StepLane::EventStorage;

// Lane k's event list in the block (constructed here), or none without a block.
EventStorage* eventsAt(ZeroedArray<unsigned char>& block, size_t k)
{
    // List k starts k × sizeof(EventStorage) bytes into the block; the static_assert below keeps
    // that offset a multiple of the list's alignment.
    return block.empty() ? nullptr : new (block.data() + k * sizeof(EventStorage)) EventStorage;
}

template <size_t... K>
std::array<StepLane, sizeof...(K)> makeLanes(ZeroedArray<unsigned char>& block, std::index_sequence<K...>)
{
    // The pack expands over K = 0..14, so lane k is built around list k, or around null for every
    // lane when the block is empty.
    return {{StepLane(eventsAt(block, K))...}};
}

// The block of a set's event lists; empty for a set that keeps none, or without memory (its
// lanes then list nothing).
ZeroedArray<unsigned char> eventBlock(bool listsEvents)
{
    // The lists are placed back to back, so their size must keep each one aligned.
    static_assert(alignof(EventStorage) <= 16 && sizeof(EventStorage) % alignof(EventStorage) == 0,
                  "the heap's and the system's blocks align every list");
    ZeroedArray<unsigned char> block;
    if (listsEvents)
        block.reset(sizeof(EventStorage) * StepLaneSet::kMaxLanes);
    return block;
}

} // namespace

StepLaneSet::StepLaneSet(int count, bool listsEvents)
    : eventBlock_(eventBlock(listsEvents)), lanes_(makeLanes(eventBlock_, std::make_index_sequence<kMaxLanes>{}))
{
    if (listsEvents)
        passes_.resize(kPassCapacity);
    setLaneCount(count);
}

void StepLaneSet::setLaneCount(int n)
{
    // Lanes past the count keep their state and are skipped by every loop over count_.
    count_ = std::clamp(n, 0, kMaxLanes);
}

void StepLaneSet::configureStandardLanes()
{
    setLaneCount(kMaxLanes);
    for (int k = 0; k < kMaxLanes; ++k) {
        StepLane& l = lanes_[k];
        l.setStepCount(StepLane::kMaxSteps);
        l.parameterId = kLaneTargets[k];
    }
}

void StepLaneSet::setTempo(double bpm, double sampleRate)
{
    // The !(x > 0.0) form also rejects NaN.
    if (!(bpm > 0.0) || !(sampleRate > 0.0) || !std::isfinite(bpm) || !std::isfinite(sampleRate))
        return;
    // For example, 120 BPM at 44100 Hz gives 44100 × 60 / 120 = 22050 samples per beat. Lanes past
    // count_ keep their old value.
    const double spb = sampleRate * 60.0 / bpm;
    for (int k = 0; k < count_; ++k)
        lanes_[k].setSamplesPerBeat(spb);
}

void StepLaneSet::process(int samples)
{
    // Lanes at one speed and position (most of them, most of the time) run one clock: the
    // first runs it, the next ones take its result. Every lane ends exactly as its own run
    // would leave it.
    const int capacity = static_cast<int>(passes_.size());
    int leader = -1;
    int passCount = 0;
    StepLane::Clock before{}; // the leader's clock before it ran
    for (int k = 0; k < count_; ++k) {
        StepLane& lane = lanes_[k];
        // passCount <= capacity means every pass the leader made is stored. A leader that passed
        // 300 steps against 256 slots makes the next lane run on its own.
        if (leader >= 0 && passCount <= capacity && lane.runsLike(before, lanes_[leader])) {
            lane.followClock(lanes_[leader], passes_.data(), passCount);
            continue;
        }
        // The clock is taken before process moves it, because runsLike compares followers with
        // where the leader stood.
        before = lane.clock();
        leader = k;
        passCount = lane.process(samples, passes_.data(), capacity);
    }
}

void StepLaneSet::setPosition(double beats)
{
    for (int k = 0; k < count_; ++k)
        lanes_[k].setPosition(beats);
}

void StepLaneSet::clearEvents()
{
    for (int k = 0; k < count_; ++k)
        lanes_[k].clearEvents();
}

void StepLaneSet::clearAll()
{
    for (int k = 0; k < count_; ++k)
        lanes_[k].clear();
}

void StepLaneSet::copyLanesFrom(const StepLaneSet& other)
{
    setLaneCount(other.count());
    for (int k = 0; k < count_; ++k) {
        const StepLane& from = other.lanes_[k];
        StepLane& to = lanes_[k];
        // setStepCount rebuilds the steps first, so every index below the source's count exists
        // when values are copied. The clock is not copied.
        to.setStepCount(from.stepCount());
        for (int i = 0; i < from.stepCount(); ++i)
            to.step(i)->value = from.step(i)->value;
        to.setSpeed(from.speed());
        to.active = from.active;
        to.off = from.off;
        to.interpolate = from.interpolate;
        to.parameterId = from.parameterId;
        to.defaultValue = from.defaultValue;
    }
}

void StepLaneSet::fillSnapshot(LaneSnapshotRecord* records, int recordCount) const
{
    for (int k = 0; k < recordCount; ++k) {
        LaneSnapshotRecord& r = records[k];
        // Zeroing also clears the reserved bytes.
        std::memset(&r, 0, sizeof(r));
        const StepLane* l = lane(k);
        if (l == nullptr) {
            initialSnapshot(&r, 1);
            continue;
        }
        for (int i = 0; i < StepLane::kMaxSteps; ++i)
            r.values[i] = l->step(i) ? l->step(i)->value : 0.5;
        r.speed = l->speed();
        r.active = l->active ? 1 : 0;
        r.off = l->off ? 1 : 0;
        // Reports the last passed step; a clock at step 0 gives -1.
        r.currentStepMinusOne = l->currentStep() - 1;
        r.interpolate = l->interpolate ? 1 : 0;
    }
}

void StepLaneSet::initialSnapshot(LaneSnapshotRecord* records, int recordCount)
{
    for (int k = 0; k < recordCount; ++k) {
        LaneSnapshotRecord& r = records[k];
        std::memset(&r, 0, sizeof(r));
        // Default record: every value 0.5, speed 1, off, inactive, not interpolating.
        for (double& v : r.values)
            v = 0.5;
        r.speed = 1.0;
        r.off = 1;
    }
}

} // namespace r7qx

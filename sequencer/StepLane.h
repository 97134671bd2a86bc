#pragma once
#include <array>
#include <cstdint>
#include <memory>

namespace r7qx {

// One step of a lane. Its place (step i starts i x beatsPerStep() beats from the lane start),
// the value a cleared lane returns it to and where it last fired belong to the lane: an engine
// keeps 34 sets of 15 lanes, so every byte here is written 16320 times when one is built.
struct LaneStep {
    double value = 0.5;
};

// One step passed by the lane clock within the current block.
struct LaneEvent {
    double value = 0.0;
    int32_t stepIndex = 0;
    uint32_t reserved = 0;
    uint64_t zero = 0;
    uint64_t sampleOffset = 0;
};
static_assert(sizeof(LaneEvent) == 32, "LaneEvent is a 32-byte record");

// One step passed by the lane clock: the block sample and the step index.
struct LanePass {
    int32_t sample = 0;
    int32_t step = 0;
};

// A tempo-synced sequence of values driving one parameter. The lane spans
// 4 beats at speed 1 whatever its step count.
class StepLane {
public:
    static constexpr int kMaxSteps = 32;
    static constexpr int kEventCapacity = 255;
    static constexpr double kLaneBeats = 4.0;

    // The event list, with the steps' last sample offsets, which only a lane that plays needs.
    // Its items are written before they are read (up to eventCount_), so never cleared here; the
    // playing set touches their pages on the main thread (touchEventMemory). One list is 8 KB.
    struct EventStorage {
        EventStorage() {}
        int32_t stepSampleOffsets[kMaxSteps] = {};
        union {
            LaneEvent items[kEventCapacity];
        };
    };

    // A lane that only keeps values (a pattern's stored lanes, the clipboard) has no event
    // list: its clock still runs, but it lists no events.
    explicit StepLane(bool listsEvents = true);
    // A lane whose event list is `events` (constructed, and outliving the lane; null: none).
    explicit StepLane(EventStorage* events);

    int stepCount() const { return stepCount_; }
    // Rebuilds the steps at i x 4 / n beats with value 0.5; n is clamped to 1..32.
    void setStepCount(int n);
    LaneStep* step(int i) { return (i >= 0 && i < stepCount_) ? &steps_[i] : nullptr; }
    const LaneStep* step(int i) const { return (i >= 0 && i < stepCount_) ? &steps_[i] : nullptr; }
    // Ignored for an index outside 0..n-1 and for a non-finite value.
    void setStepValue(int i, double v);

    // Advances the clock over `samples` samples and lists the steps it passes.
    void process(int samples) { process(samples, nullptr, 0); }
    // The same, also writing the first `capacity` passes into `passes`; returns how many
    // steps were passed in all.
    int process(int samples, LanePass* passes, int capacity);
    // Where the clock stands and how it runs.
    struct Clock {
        double position, unscaledPosition, beatPhase, speed, samplesPerBeat, beatsPerStep;
        int32_t stepCount, currentStep;
    };
    Clock clock() const;
    // Whether this lane's clock stands exactly at `before` and its steps lie where `leader`'s
    // do (the same step count), so that it would run exactly as `leader` ran from `before`.
    bool runsLike(const Clock& before, const StepLane& leader) const;
    // What process would do, for a lane whose clock stood where `leader`'s did before the
    // leader ran the same samples and passed these steps: the leader's clock, this lane's
    // own values and events.
    void followClock(const StepLane& leader, const LanePass* passes, int count);
    void setPosition(double beats);
    // Ignored unless finite and above 0.
    void setSpeed(double s);
    void setSamplesPerBeat(double spb);
    void clearEvents();
    void clear();
    // Main thread: writes the event storage once, so the audio thread never takes the page faults
    // of a first write into memory the system has not mapped yet.
    void touchEventMemory();
    // k samples' worth of the ramp from the last passed step towards the next.
    double slope(int k) const { return slopeAt(currentStep_, k); }
    // The same with `step` as the next step to fire (the clock standing between step - 1 and step).
    double slopeAt(int step, int k) const;

    // Where in its block step i last fired (0 before it ever did, and always for a lane
    // without an event list). Any i is clamped into 0..31.
    int32_t stepSampleOffset(int i) const
    {
        return events_ ? events_->stepSampleOffsets[i < 0 ? 0 : (i >= kMaxSteps ? kMaxSteps - 1 : i)] : 0;
    }

    int eventCount() const { return eventCount_; }
    const LaneEvent& event(int k) const { return events_->items[k]; }
    // Null for a lane without an event list.
    const LaneEvent* events() const { return events_ ? events_->items : nullptr; }
    bool listsEvents() const { return events_ != nullptr; }

    int currentStep() const { return currentStep_; }
    double position() const { return position_; }
    double speed() const { return speed_; }
    double samplesPerBeat() const { return samplesPerBeat_; }
    double beatsPerStep() const { return beatsPerStep_; }
    double laneLength() const { return stepCount_ * beatsPerStep_; }
    // Beats from the lane start to step i.
    double stepPosition(int i) const { return i * beatsPerStep_; }

    bool overflow = false;
    bool stepPassed = false;
    bool tickPassed = false;
    bool active = false;
    bool off = true;
    bool loaded = false;
    bool interpolate = false;
    double defaultValue = 0.5;
    int32_t parameterId = -1;

private:
    void wrapPosition();
    void passStep(int s);
    // How many of the next `remaining` samples certainly pass no step, tick or lane end.
    int quietSamples(double length, double inc, double beatInc, int remaining) const;

    int32_t stepCount_ = kMaxSteps;
    std::array<LaneStep, kMaxSteps> steps_;
    double baseValue_ = 0.5; // every step's value after clear: defaultValue when the steps were laid out
    int32_t eventCount_ = 0;
    int32_t currentStep_ = 0;
    double samplesPerBeat_ = 22050.0;
    double beatsPerStep_ = kLaneBeats / kMaxSteps;
    double position_ = 0.0;
    double unscaledPosition_ = 0.0;
    double beatPhase_ = 0.0;
    double speed_ = 1.0;
    std::unique_ptr<EventStorage> ownEvents_; // null when the list lives elsewhere or there is none
    EventStorage* events_ = nullptr;
};

} // namespace r7qx

/*
 * Runs a lane of step values on a per-sample beat clock with three parts: position_ scaled by
 * speed_, unscaledPosition_ in plain beats, and beatPhase_, which wraps every beatsPerStep_ and
 * raises tickPassed. process walks a block, adding increments in bulk over quiet stretches.
 * Whenever position_ reaches the current step's position it calls passStep, which records the
 * sample and, when there is event storage and the lane is not off, appends an event. A lane whose
 * clock matches a leader's (runsLike) can call followClock instead, replaying the leader's
 * LanePass list and copying its clock. Event storage is either owned or shared through a pointer.
 */
#include "sequencer/StepLane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace r7qx {

// With listsEvents false, events_ is null: steps still pass, but no offsets or events are
// recorded.
StepLane::StepLane(bool listsEvents) : ownEvents_(listsEvents ? new EventStorage : nullptr), events_(ownEvents_.get())
{
    setStepCount(kMaxSteps);
}

StepLane::StepLane(EventStorage* events) : events_(events)
{
    setStepCount(kMaxSteps);
}

void StepLane::setStepCount(int n)
{
    // For example, 0 becomes 1 and anything above kMaxSteps becomes kMaxSteps, so the division
    // below never divides by zero.
    stepCount_ = std::clamp(n, 1, kMaxSteps);
    beatsPerStep_ = kLaneBeats / stepCount_;
    baseValue_ = defaultValue;
    for (LaneStep& s : steps_)
        s.value = 0.5;
    if (events_)
        std::fill(std::begin(events_->stepSampleOffsets), std::end(events_->stepSampleOffsets), 0);
    wrapPosition();
    // currentStep_ equal to stepCount_ means every step of this lap has passed; the clamp keeps it
    // from pointing further.
    currentStep_ = std::min(currentStep_, stepCount_);
}

void StepLane::setStepValue(int i, double v)
{
    if (LaneStep* s = step(i); s != nullptr && std::isfinite(v))
        s->value = v;
}

void StepLane::wrapPosition()
{
    // A full wrap: a long jump never turns into a burst of step starts.
    const double length = laneLength();
    // The negated test also catches NaN, which fails every comparison.
    if (!(position_ >= 0.0) || !std::isfinite(position_))
        position_ = 0.0;
    if (position_ >= length)
        position_ = std::fmod(position_, length);
}

int StepLane::quietSamples(double length, double inc, double beatInc, int remaining) const
{
    // The clock adds inc per sample; over a block its rounding drifts by far less than one
    // increment, so stopping two increments short of the nearest threshold is safe. A clock so
    // slow that this no longer holds, or one that is not a number, is walked sample by sample.
    if (!(inc > 1e-9) || !(beatInc > 1e-9))
        return 0;
    // Example: 10 samples to the lane end and 50 to the next tick give ahead = 10 - 2 = 8 quiet
    // samples.
    double ahead = std::min((length - position_) / inc, (beatsPerStep_ - beatPhase_) / beatInc);
    if (currentStep_ < stepCount_)
        ahead = std::min(ahead, (stepPosition(currentStep_) - position_) / inc);
    ahead -= 2.0;
    if (!(ahead >= 1.0))
        return 0;
    return ahead >= remaining ? remaining : static_cast<int>(ahead);
}

void StepLane::passStep(int s)
{
    LaneStep& st = steps_[currentStep_];
    if (events_)
        events_->stepSampleOffsets[currentStep_] = s;
    if (!off && events_) {
        // One slot stays unused. Once the rest are full, further passes set overflow but still
        // advance the step.
        if (eventCount_ >= kEventCapacity - 1) {
            overflow = true;
        } else {
            LaneEvent* e = new (&events_->items[eventCount_++]) LaneEvent;
            e->value = st.value;
            e->stepIndex = currentStep_;
            e->sampleOffset = static_cast<uint64_t>(s);
        }
    }
    stepPassed = true;
    ++currentStep_;
}

StepLane::Clock StepLane::clock() const
{
    return Clock{position_,       unscaledPosition_, beatPhase_, speed_,
                 samplesPerBeat_, beatsPerStep_,     stepCount_, currentStep_};
}

bool StepLane::runsLike(const Clock& c, const StepLane& leader) const
{
    // Step positions are laid out by setStepCount alone, from the step count.
    return position_ == c.position && unscaledPosition_ == c.unscaledPosition && beatPhase_ == c.beatPhase &&
           speed_ == c.speed && samplesPerBeat_ == c.samplesPerBeat && beatsPerStep_ == c.beatsPerStep &&
           stepCount_ == c.stepCount && currentStep_ == c.currentStep && stepCount_ == leader.stepCount_ &&
           beatsPerStep_ == leader.beatsPerStep_;
}

void StepLane::followClock(const StepLane& leader, const LanePass* passes, int count)
{
    stepPassed = false;
    clearEvents();
    for (int k = 0; k < count; ++k) {
        // Each replayed pass uses this lane's own step values, placed at the leader's sample
        // offsets.
        currentStep_ = passes[k].step;
        passStep(passes[k].sample);
    }
    // The flags and clock are copied after the replay, so this lane ends the block exactly where
    // the leader did.
    stepPassed = leader.stepPassed;
    tickPassed = leader.tickPassed;
    position_ = leader.position_;
    unscaledPosition_ = leader.unscaledPosition_;
    beatPhase_ = leader.beatPhase_;
    currentStep_ = leader.currentStep_;
}

int StepLane::process(int samples, LanePass* passes, int capacity)
{
    stepPassed = false;
    tickPassed = false;
    clearEvents();
    // The count returned can exceed capacity, and only the first capacity passes are stored.
    if (samples <= 0)
        return 0;
    int passCount = 0;
    const double beatInc = 1.0 / samplesPerBeat_;
    const double inc = speed_ * beatInc;
    const double length = laneLength();
    int s = 0;
    while (s < samples) {
        // Between due steps the clock only moves, by the same additions sample by sample.
        const int quiet = quietSamples(length, inc, beatInc, samples - s);
        for (int q = 0; q < quiet; ++q) {
            position_ += inc;
            unscaledPosition_ += beatInc;
            beatPhase_ += beatInc;
        }
        s += quiet;
        if (s >= samples)
            break;

        // The wrap comes before the step loop, so step 0 can pass on the same sample the lap
        // restarts.
        if (position_ >= length) {
            position_ = std::fmod(position_, length);
            currentStep_ = 0;
        }
        if (beatPhase_ >= beatsPerStep_) {
            beatPhase_ = std::fmod(beatPhase_, beatsPerStep_);
            tickPassed = true;
        }
        // Several steps can pass on one sample when inc spans more than one step.
        while (currentStep_ < stepCount_ && position_ >= stepPosition(currentStep_)) {
            if (passCount < capacity)
                passes[passCount] = LanePass{s, currentStep_};
            ++passCount;
            passStep(s);
        }
        position_ += inc;
        unscaledPosition_ += beatInc;
        beatPhase_ += beatInc;
        ++s;
    }
    return passCount;
}

void StepLane::setPosition(double beats)
{
    if (!std::isfinite(beats))
        return;
    const double length = laneLength();
    // Example with lane length 4: beats -1 at speed 1 gives fmod -1, then 3. Beats 3 at speed 2
    // gives 2.
    double p = std::fmod(beats * speed_, length);
    if (p < 0.0)
        p += length;
    // Adding length to a tiny negative p can round to exactly length.
    if (!(p < length))
        p = 0.0;
    position_ = p;
    unscaledPosition_ = p / speed_;
    currentStep_ = std::min(static_cast<int>(std::floor(position_ / beatsPerStep_)), stepCount_ - 1);
}

void StepLane::setSpeed(double s)
{
    if (!std::isfinite(s) || s <= 0.0 || s == speed_)
        return;
    speed_ = s;
    // Derived from unscaledPosition_, so the lane keeps its place in plain beats while its scaled
    // position moves.
    position_ = s * unscaledPosition_;
    wrapPosition();
    currentStep_ = static_cast<int>(std::floor(position_ / beatsPerStep_)) % stepCount_;
    clearEvents();
}

void StepLane::setSamplesPerBeat(double spb)
{
    if (std::isfinite(spb) && spb > 0.0)
        samplesPerBeat_ = spb;
}

void StepLane::clearEvents()
{
    eventCount_ = 0;
}

void StepLane::clear()
{
    active = false;
    off = true;
    for (LaneStep& s : steps_)
        s.value = baseValue_;
    clearEvents();
}

double StepLane::slopeAt(int step, int k) const
{
    const int n = stepCount_;
    // A step at or past n reads step 0, and step 0 reads step n-1 as its predecessor, wrapping the
    // lane.
    const int next = (step >= n || step < 0) ? 0 : step;
    const int last = (step - 1 < 0) ? n - 1 : std::min(step - 1, n - 1);
    // The difference between the two step values, spread over one step's samples at this speed,
    // times k.
    const double samplesPerLaneStep = samplesPerBeat_ * kLaneBeats / speed_ / n;
    return k * (steps_[next].value - steps_[last].value) / samplesPerLaneStep;
}

void StepLane::touchEventMemory()
{
    // Writes zeros over every event slot, but only when storage exists.
    if (events_)
        std::memset(static_cast<void*>(events_->items), 0, sizeof(events_->items));
}

} // namespace r7qx

/*
 * Tests for StepLane's sample-accurate step clock and its event list, and for StepLaneSet's lane
 * range checks, tempo handling, snapshots, event lists and shared clock. The test lanes take 22050
 * samples per beat. With the default speed of 1, 32 steps span the 88200-sample cycle, so each
 * step lasts 2756.25 samples and step k fires at ceil(k * 2756.25). Several tests cut the same run
 * into different block sizes, or into a set and lone lanes, and compare the results exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sequencer/StepLaneSet.h"

using namespace r7qx;

namespace {

// Runs the lane in blocks of `block` samples and returns the absolute sample of every event.
std::vector<long> eventSamples(StepLane& lane, long total, int block)
{
    std::vector<long> out;
    for (long done = 0; done < total; done += block) {
        // The last block is cut short so the run ends at exactly `total` samples. Event offsets
        // are relative to their block, so `done` turns them into absolute samples.
        const int n = static_cast<int>(std::min<long>(block, total - done));
        lane.process(n);
        for (int k = 0; k < lane.eventCount(); ++k)
            out.push_back(done + static_cast<long>(lane.event(k).sampleOffset));
    }
    return out;
}

// Local helper: a lane switched on at 22050 samples per beat, starting from position 0.
StepLane onLane()
{
    StepLane lane;
    lane.off = false;
    lane.setSamplesPerBeat(22050.0); // 120 BPM at 44.1 kHz
    lane.setPosition(0.0);
    return lane;
}

} // namespace

TEST(StepLane, FiresEveryLaneStepAtTheTempo)
{
    for (int block : {1, 37, 512}) {
        StepLane lane = onLane();
        const std::vector<long> ev = eventSamples(lane, 2 * 88200 + 10, block);
        // 2 * 88200 + 10 samples cover steps 0 through 64, since step 64 falls on sample 176400.
        // The block sizes 1, 37 and 512 must give identical timing.
        ASSERT_EQ(ev.size(), 65u) << block; // two 4-beat cycles plus the next step 0
        for (size_t k = 0; k < ev.size(); ++k)
            EXPECT_EQ(ev[k], static_cast<long>(std::ceil(k * 2756.25))) << "block " << block << " event " << k;
    }
}

TEST(StepLane, SpeedTwoFiresTwiceAsOften)
{
    StepLane lane = onLane();
    lane.setSpeed(2.0);
    const std::vector<long> ev = eventSamples(lane, 88200, 256);
    EXPECT_EQ(ev.size(), 64u);
    // Doubling the speed halves the step length to 1378.125 samples, so step 1 fires at sample
    // 1379 and one cycle's samples hold 64 events.
    EXPECT_EQ(ev[1], static_cast<long>(std::ceil(2756.25 / 2)));
}

TEST(StepLane, OffLaneProducesNoEventsButKeepsItsClock)
{
    StepLane lane = onLane();
    lane.off = true;
    lane.process(5000);
    EXPECT_EQ(lane.eventCount(), 0);
    // An off lane still moves its clock. After 5000 samples, steps 0 and 1 (at samples 0 and 2757)
    // have passed, and currentStep counts from 1, so it reads 2.
    EXPECT_TRUE(lane.stepPassed);
    EXPECT_EQ(lane.currentStep(), 2);
}

TEST(StepLane, EventsCarryStepValues)
{
    StepLane lane = onLane();
    lane.setStepValue(0, 0.1);
    lane.setStepValue(1, 0.9);
    lane.setStepValue(32, 0.3); // ignored
    lane.setStepValue(-1, 0.3); // ignored
    lane.setStepValue(2, std::nan(""));
    lane.process(3000);
    // 3000 samples reach only steps 0 and 1. Step 2 kept its base value of 0.5 because a NaN value
    // was refused.
    ASSERT_EQ(lane.eventCount(), 2);
    EXPECT_EQ(lane.event(0).value, 0.1);
    EXPECT_EQ(lane.event(1).value, 0.9);
    EXPECT_EQ(lane.event(1).stepIndex, 1);
    EXPECT_EQ(lane.step(2)->value, 0.5);
}

TEST(StepLane, StepsKeepTheSampleTheyLastFiredAtInTheirBlock)
{
    // Steps every 2756.25 samples: step 1 fires at sample 2757 of the first block, step 2 at
    // 5513 - 5000 = 513 of the second; a new step count forgets them. A lane without an event
    // list keeps none.
    StepLane lane = onLane();
    lane.process(5000);
    lane.process(1000);
    EXPECT_EQ(lane.stepSampleOffset(0), 0);
    // Each stepSampleOffset is the offset within the block in which that step last fired, not an
    // absolute sample. A step that has not fired reads 0.
    EXPECT_EQ(lane.stepSampleOffset(1), 2757);
    EXPECT_EQ(lane.stepSampleOffset(2), 513);
    EXPECT_EQ(lane.stepSampleOffset(3), 0);
    lane.setStepCount(16);
    EXPECT_EQ(lane.stepSampleOffset(1), 0);
    // The false argument builds a lane without an event list. Its clock still advances, but it
    // records no step offsets.
    StepLane quiet(false);
    quiet.setSamplesPerBeat(22050.0);
    quiet.process(5000);
    EXPECT_EQ(quiet.currentStep(), 2);
    EXPECT_EQ(quiet.stepSampleOffset(1), 0);
}

TEST(StepLane, SpeedChangeAfterLongPlayWrapsFullyWithoutABurst)
{
    StepLane lane = onLane();
    // 2000 blocks of 512 samples make 1024000 samples, about 11.6 cycles of 88200, so the position
    // must wrap cleanly after the speed changes.
    for (int b = 0; b < 2000; ++b)
        lane.process(512); // about 11.6 cycles
    lane.setSpeed(0.0625);
    lane.setSpeed(2.0);
    EXPECT_LT(lane.position(), lane.laneLength());
    lane.process(64);
    EXPECT_LE(lane.eventCount(), 1);
    lane.setSpeed(-1.0);
    lane.setSpeed(std::nan(""));
    // A negative or NaN speed is ignored, so the earlier speed of 2.0 stays.
    EXPECT_EQ(lane.speed(), 2.0);
}

TEST(StepLane, SlopeHeadsForTheNextStepAndStepZeroAfterTheLast)
{
    StepLane lane = onLane();
    lane.setStepValue(0, 0.0);
    lane.setStepValue(1, 1.0);
    lane.process(1); // step 0 passed, step 1 next
    const double samplesPerLaneStep = 2756.25;
    // The slope is the rise toward the next step's value per sample, scaled by the argument. From
    // 0.0 to 1.0 over 2756.25 samples, times 32.
    EXPECT_NEAR(lane.slope(32), 32.0 / samplesPerLaneStep, 1e-12);
    lane.setStepValue(31, 0.25);
    lane.setStepValue(0, 0.75);
    lane.setPosition(3.99); // inside the last step
    lane.process(1);
    EXPECT_EQ(lane.currentStep(), 32);
    // From the last step (currentStep 32), the slope heads back to step 0: (0.75 - 0.25) * 32 /
    // 2756.25.
    EXPECT_NEAR(lane.slope(32), 32.0 * 0.5 / samplesPerLaneStep, 1e-12);
}

TEST(StepLane, ClearRestoresBaseValuesAndSwitchesOff)
{
    StepLane lane = onLane();
    lane.active = true;
    lane.setStepValue(4, 0.9);
    lane.process(100);
    lane.clear();
    EXPECT_FALSE(lane.active);
    EXPECT_TRUE(lane.off);
    // clear() sets step values back to the base of 0.5, empties the events and clears active while
    // setting off.
    EXPECT_EQ(lane.step(4)->value, 0.5);
    EXPECT_EQ(lane.eventCount(), 0);
}

TEST(StepLane, EventListKeepsRoomAndFlagsOverflow)
{
    StepLane lane = onLane();
    lane.setSamplesPerBeat(1.0); // absurdly fast: more than one step per sample
    lane.setSpeed(64.0);
    lane.process(300); // one step per sample
    // With far more steps due than the list can hold, it stops one short of kEventCapacity and
    // raises the overflow flag.
    EXPECT_EQ(lane.eventCount(), StepLane::kEventCapacity - 1);
    EXPECT_TRUE(lane.overflow);
}

TEST(StepLaneSet, LaneIndexesAreRangeChecked)
{
    StepLaneSet set;
    // A default set holds 4 lanes, and configureStandardLanes makes 15. Indexes outside 0..14 give
    // nullptr, and a lane count of 99 is refused.
    EXPECT_EQ(set.count(), 4);
    set.configureStandardLanes();
    EXPECT_EQ(set.count(), 15);
    EXPECT_EQ(set.lane(-1), nullptr);
    EXPECT_EQ(set.lane(15), nullptr);
    EXPECT_EQ(set.events(-3), nullptr);
    EXPECT_EQ(set.lane(2)->parameterId, 3);
    EXPECT_EQ(set.lane(14)->parameterId, 84);
    set.setLaneCount(99);
    EXPECT_EQ(set.count(), 15);
    set.setTempo(0.0, 44100.0);
    set.setTempo(-5.0, 44100.0);
    set.setTempo(std::nan(""), 44100.0);
    // Zero, negative and NaN tempos are ignored. Lane 0 keeps 22050 samples per beat, matching 120
    // BPM at 44.1 kHz. 60 BPM at 48 kHz then gives 48000.
    EXPECT_EQ(set.lane(0)->samplesPerBeat(), 22050.0);
    set.setTempo(60.0, 48000.0);
    EXPECT_EQ(set.lane(14)->samplesPerBeat(), 48000.0);
}

TEST(StepLaneSet, SnapshotRecords)
{
    StepLaneSet set;
    set.configureStandardLanes();
    LaneSnapshotRecord recs[15];
    // The initial snapshot records base values of 0.5, speed 1, off set and currentStepMinusOne 0.
    StepLaneSet::initialSnapshot(recs, 15);
    EXPECT_EQ(recs[3].values[31], 0.5);
    EXPECT_EQ(recs[3].speed, 1.0);
    EXPECT_EQ(recs[3].off, 1);
    EXPECT_EQ(recs[3].currentStepMinusOne, 0);
    StepLane* l = set.lane(3);
    l->active = true;
    l->off = false;
    l->interpolate = true;
    l->setStepValue(7, 0.7);
    l->setSpeed(0.5);
    l->process(1);
    set.fillSnapshot(recs, 15);
    EXPECT_EQ(recs[3].values[7], 0.7);
    EXPECT_EQ(recs[3].speed, 0.5);
    EXPECT_EQ(recs[3].active, 1);
    EXPECT_EQ(recs[3].off, 0);
    EXPECT_EQ(recs[3].interpolate, 1);
    EXPECT_EQ(recs[3].currentStepMinusOne, 0);
    // The unprocessed lane 4 still has currentStep 0, so its record reads -1, while lane 3 reads 0
    // after step 1.
    EXPECT_EQ(recs[4].currentStepMinusOne, -1);
}

TEST(StepLaneSet, OnlyASetThatPlaysKeepsEventLists)
{
    // A set that only stores values runs its clock like any other but lists no events.
    StepLaneSet playing(StepLaneSet::kMaxLanes);
    // The second constructor argument, false, builds the set without event lists. Its lanes still
    // run their clocks in step with the playing set.
    StepLaneSet stored(StepLaneSet::kMaxLanes, false);
    for (StepLaneSet* set : {&playing, &stored}) {
        set->setTempo(120.0, 44100.0);
        StepLane* l = set->lane(2);
        l->off = false;
        l->setStepValue(1, 0.25);
        l->process(3000);
    }
    EXPECT_TRUE(playing.lane(2)->listsEvents());
    ASSERT_EQ(playing.lane(2)->eventCount(), 2);
    EXPECT_EQ(playing.events(2)[1].value, 0.25);
    EXPECT_FALSE(stored.lane(2)->listsEvents());
    EXPECT_EQ(stored.lane(2)->eventCount(), 0);
    EXPECT_EQ(stored.events(2), nullptr);
    EXPECT_EQ(stored.lane(2)->currentStep(), playing.lane(2)->currentStep());
    EXPECT_TRUE(stored.lane(2)->stepPassed);
    stored.touchEventMemory(); // nothing to touch
    // A set moved elsewhere (a vector of sets growing) takes its lists along.
    StepLaneSet moved(std::move(playing));
    ASSERT_EQ(moved.lane(2)->eventCount(), 2);
    EXPECT_EQ(moved.events(2)[1].value, 0.25);
    // After the move, the moved lanes keep working. Step 2 at sample 5513 lands at offset 2513 in
    // a block that starts at sample 3000.
    moved.lane(2)->process(3000); // step 2 fires at sample 5513
    ASSERT_EQ(moved.lane(2)->eventCount(), 1);
    EXPECT_EQ(moved.events(2)[0].stepIndex, 2);
    EXPECT_EQ(moved.events(2)[0].sampleOffset, 2513u);
}

TEST(StepLaneSet, LanesSharingAClockEndExactlyAsLanesRunAlone)
{
    // A set runs one clock for lanes that stand together; each lane must still end with the
    // events, flags and clock its own run gives, also when speeds and positions part and meet.
    StepLaneSet set(StepLaneSet::kMaxLanes);
    set.configureStandardLanes();
    std::vector<StepLane> alone;
    // Stand-alone lanes with default construction serve as the reference. `both` applies each
    // setup step to set lane k and to lone lane k alike.
    for (int k = 0; k < StepLaneSet::kMaxLanes; ++k)
        alone.emplace_back();
    auto both = [&](auto&& f) {
        for (int k = 0; k < StepLaneSet::kMaxLanes; ++k) {
            f(*set.lane(k), k);
            f(alone[static_cast<size_t>(k)], k);
        }
    };
    both([](StepLane& l, int k) {
        l.setSamplesPerBeat(48000.0 * 60.0 / 133.0);
        // Every third lane is off, lane 4 runs at double speed until block 200, and lane 9 has 7
        // steps. So lanes leave and rejoin any shared clock.
        l.off = k % 3 == 1;
        for (int i = 0; i < 32; ++i)
            l.setStepValue(i, (i * 7 + k) % 32 / 31.0);
        if (k == 4)
            l.setSpeed(2.0);
        if (k == 9)
            l.setStepCount(7);
    });
    // Mixed block sizes, including 1 and 4096, change where each step falls within a block. The
    // positions set at block 100 split the lanes into two groups.
    const int blocks[] = {64, 1, 511, 37, 4096, 3};
    for (int b = 0; b < 300; ++b) {
        if (b == 100)
            both([](StepLane& l, int k) { l.setPosition(k < 8 ? 1.3 : 2.75); });
        if (b == 200)
            both([](StepLane& l, int k) {
                if (k == 4)
                    l.setSpeed(1.0);
            });
        const int n = blocks[b % 6];
        set.process(n);
        for (StepLane& l : alone)
            l.process(n);
        for (int k = 0; k < StepLaneSet::kMaxLanes; ++k) {
            const StepLane& a = alone[static_cast<size_t>(k)];
            const StepLane& s = *set.lane(k);
            // The set's lanes and the lone lanes must match exactly, not within a tolerance:
            // position, step, flags, every event, and every step offset.
            ASSERT_EQ(s.position(), a.position()) << "block " << b << " lane " << k;
            ASSERT_EQ(s.currentStep(), a.currentStep());
            ASSERT_EQ(s.stepPassed, a.stepPassed);
            ASSERT_EQ(s.tickPassed, a.tickPassed);
            ASSERT_EQ(s.eventCount(), a.eventCount());
            for (int e = 0; e < a.eventCount(); ++e) {
                ASSERT_EQ(s.event(e).sampleOffset, a.event(e).sampleOffset);
                ASSERT_EQ(s.event(e).stepIndex, a.event(e).stepIndex);
                ASSERT_EQ(s.event(e).value, a.event(e).value);
            }
            for (int i = 0; i < a.stepCount(); ++i)
                ASSERT_EQ(s.stepSampleOffset(i), a.stepSampleOffset(i));
        }
    }
}

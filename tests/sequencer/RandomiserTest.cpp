// The randomiser with seeded generators: scale notes, the no-scale spread,
// rests, slides and accents by flags, weighted lengths, whole-bank and
// next-pattern operations and the sound randomisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "SequencerRig.h"
#include "engine/SynthEngine.h"
#include "tests/support/EngineTestAccess.h"

using namespace r7qx;

namespace {

// markAll writes this note into every storage slot, so any slot a randomiser writes stands out.
constexpr int kMarker = 100; // a note no randomiser operation draws

class RandomiserTest : public ::testing::Test {
protected:
    // Seeds both the shared engine generator and std::srand so each test draws the same sequence.
    // It also sets the empty-step probability to 0, so no rests are drawn unless a test raises it.
    void SetUp() override
    {
        sharedRandomEngine().seed(20261214u);
        std::srand(7);
        e->setParameter(pid::RndEmptyProb, 0, 0.0);
    }
    void set(int id, double v) { e->setParameter(id, 0, v); }
    Pattern& pattern(int i) { return *e->patterns().pattern(i); }
    // Maps scale number s to the normalised value s / 21: 21 gives 1.0, which is Major, and 0
    // gives 0.0, the no-scale setting.
    void useScale(int s) { set(pid::RndScale, s / 21.0); }
    // Writes all kMaxSteps storage slots, including those past the length, so a test can check
    // that drawing stops at the length.
    void markAll(int p)
    {
        for (int i = 0; i < Pattern::kMaxSteps; ++i)
            pattern(p).storage(i)->setNote(kMarker);
    }
    // Steps 0..n-1 of pattern p in "Major" with range 0 and root 0.
    void expectMajorLowOctave(int p, int n)
    {
        // 13 plus the Major intervals 0, 2, 4, 5, 7, 9 and 11: one octave from the lowest note of
        // range 0.
        static const std::set<int> kMajor = {13, 15, 17, 18, 20, 22, 24};
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(kMajor.count(pattern(p).storage(i)->note))
                << "pattern " << p << " step " << i << " note " << pattern(p).storage(i)->note;
    }

    // A fresh engine for each test, so no parameter or pattern state carries over between tests.
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
};

} // namespace

// There are 21 scales: index 0 is Locrian, 11 is Blues and the last is Major. scaleNumber maps the
// normalised parameter onto 0..21, so 1.0 gives 21 and 0.02 gives 0.
TEST_F(RandomiserTest, TheTwentyOneScales)
{
    ASSERT_EQ(e->randomiser().scales().size(), 21u);
    EXPECT_EQ(e->randomiser().scales().front().name, "Locrian");
    EXPECT_EQ(e->randomiser().scales()[11].name, "Blues");
    EXPECT_EQ(e->randomiser().scales()[11].intervals, (std::vector<int>{0, 3, 5, 6, 7, 10}));
    EXPECT_EQ(e->randomiser().scales().back().name, "Major");
    set(pid::RndScale, 1.0);
    EXPECT_EQ(e->randomiser().scaleNumber(), 21);
    set(pid::RndScale, 0.02);
    EXPECT_EQ(e->randomiser().scaleNumber(), 0);
}

TEST_F(RandomiserTest, EveryScaleDrawsItsNotesInScaleAndRange)
{
    e->setRandomFlags(kRandomNotes);
    pattern(0).setLength(64);
    struct Range {
        double value;
        int octaves;
        int offset;
    };
    // Each row gives the RndRange value, how many octaves the draws span, and the lowest note for
    // root 0. Ranges 0 and 0.25 start at 13, while 0.5 and 1.0 start at 1.
    const Range ranges[] = {{0.0, 1, 13}, {0.25, 2, 13}, {0.5, 3, 1}, {1.0, 5, 1}};
    const int roots[] = {0, 6, 11};
    for (int s = 1; s <= 21; ++s) {
        const std::vector<int>& intervals = e->randomiser().scales()[static_cast<size_t>(s - 1)].intervals;
        for (const Range& r : ranges) {
            for (int root : roots) {
                useScale(s);
                set(pid::RndRange, r.value);
                set(pid::RndRoot, root / 11.0);
                e->randomiser().randomizePattern(-1);
                std::set<int> seen;
                for (int i = 0; i < 64; ++i) {
                    // The distance above the lowest note after adding the root. For example, root
                    // 6 with range 0 moves the lowest note to 19. The distance must stay within
                    // the octaves and reduce mod 12 to one of the scale's intervals.
                    const int above = pattern(0).step(i)->note - r.offset - root;
                    ASSERT_GE(above, 0) << s;
                    ASSERT_LT(above, 12 * r.octaves) << s;
                    ASSERT_TRUE(std::count(intervals.begin(), intervals.end(), above % 12)) << s << " " << above;
                    seen.insert(above);
                }
                // At least half of the distinct notes the scale can reach must appear, counting no
                // more than 64. Major over 5 octaves has 35 candidates, so 17 distinct notes are
                // needed.
                EXPECT_GE(seen.size(), std::min<size_t>(intervals.size() * r.octaves, 64) / 2) << s;
            }
        }
    }
    // "Major", range 0, root 0: MIDI notes 48 to 59.
    useScale(21);
    set(pid::RndRange, 0.0);
    set(pid::RndRoot, 0.0);
    e->randomiser().randomizePattern(-1);
    expectMajorLowOctave(0, 64);
    // The highest reach: 5 octaves from root 11.
    set(pid::RndRange, 1.0);
    set(pid::RndRoot, 1.0);
    // The top note: offset 1, plus root 11, plus four octaves (48), plus interval 11 gives 71.
    // Twenty passes of 64 steps give it many chances to appear.
    int highest = 0;
    for (int k = 0; k < 20; ++k) {
        e->randomiser().randomizePattern(-1);
        for (int i = 0; i < 64; ++i)
            highest = std::max(highest, pattern(0).step(i)->note);
    }
    EXPECT_EQ(highest, 71);
}

// With no scale, every note from 15 to 29 can be drawn. That is 15 values, and all of them appear
// across 640 draws. Drawing also raises the pattern-data timer flag.
TEST_F(RandomiserTest, NoScaleSpreadsNotesOverFifteenToTwentyNine)
{
    e->setRandomFlags(kRandomNotes);
    set(pid::RndScale, 0.02);
    pattern(0).setLength(64);
    std::set<int> seen;
    for (int k = 0; k < 10; ++k) {
        e->randomiser().randomizePattern(-1);
        for (int i = 0; i < 64; ++i) {
            const int n = pattern(0).step(i)->note;
            ASSERT_GE(n, 15);
            ASSERT_LE(n, 29);
            seen.insert(n);
        }
    }
    EXPECT_EQ(seen.size(), 15u);
    EXPECT_TRUE(e->feed().timerFlagRaised(r7qx::kTimerPatternData));
}

TEST_F(RandomiserTest, RestsFollowTheirProbability)
{
    e->setRandomFlags(kRandomNotes);
    pattern(0).setLength(64);
    struct Row {
        int scale;
        double prob;
        double restShare;
    };
    // The rest share is half the probability: 1.0 gives half of the steps as rests and 0.5 gives a
    // quarter, with or without a scale.
    const Row rows[] = {{21, 1.0, 0.5}, {21, 0.5, 0.25}, {21, 0.0, 0.0}, {0, 1.0, 0.5}, {0, 0.5, 0.25}};
    for (const Row& r : rows) {
        useScale(r.scale);
        set(pid::RndEmptyProb, r.prob);
        int rests = 0;
        const int runs = 40;
        for (int k = 0; k < runs; ++k) {
            e->randomiser().randomizePattern(-1);
            for (int i = 0; i < 64; ++i)
                rests += pattern(0).step(i)->isRest() ? 1 : 0;
        }
        // 40 runs of 64 steps make 2560 samples of the share, checked within 0.05.
        EXPECT_NEAR(rests / (64.0 * runs), r.restShare, 0.05) << r.scale << " " << r.prob;
    }
}

// Even at the highest rest probability, a scale draw leaves at least one sounding step. This is
// checked 300 times at lengths 1 to 3, where an all-rest draw would be most likely.
TEST_F(RandomiserTest, AScalePatternIsNeverAllRests)
{
    e->setRandomFlags(kRandomNotes);
    useScale(15);
    set(pid::RndEmptyProb, 1.0);
    for (int length : {1, 2, 3}) {
        pattern(0).setLength(length);
        for (int k = 0; k < 300; ++k) {
            e->randomiser().randomizePattern(-1);
            bool sounding = false;
            for (int i = 0; i < length; ++i)
                sounding = sounding || !pattern(0).step(i)->isRest();
            ASSERT_TRUE(sounding) << length;
        }
    }
}

// Flags 7 draw slides and accents. RndSlideProb 1.0 gives a slide share of 0.8, and RndAccentProb
// 0.0 clears every accent, even ones set to 1 beforehand.
TEST_F(RandomiserTest, SlidesAndAccentsFollowTheirFlags)
{
    // A fresh engine holds flags 7: slides and accents by probability.
    ASSERT_EQ(e->editState().randomFlags, 7);
    pattern(0).setLength(64);
    set(pid::RndSlideProb, 1.0);  // 0.8
    set(pid::RndAccentProb, 0.0); // never
    for (int i = 0; i < 64; ++i)
        pattern(0).step(i)->accent = 1;
    int slides = 0;
    for (int k = 0; k < 20; ++k) {
        e->randomiser().randomizePatternForAll(-1);
        for (int i = 0; i < 64; ++i) {
            slides += pattern(0).step(i)->slide;
            ASSERT_EQ(pattern(0).step(i)->accent, 0);
        }
    }
    EXPECT_NEAR(slides / (64.0 * 20), 0.8, 0.05);

    // Every setter clears bits 1 to 8: slides and accents stay as they are.
    e->setRandomFlags(7);
    EXPECT_EQ(e->editState().randomFlags, 1);
    // Slides set by hand survive randomizePatternForAll once the flags read 1.
    for (int i = 0; i < 64; ++i)
        pattern(0).step(i)->slide = 1;
    e->randomiser().randomizePatternForAll(-1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(pattern(0).step(i)->slide, 1);

    // The main randomiser clears them first, too.
    auto fresh = std::make_unique<SynthEngine>();
    fresh->setParameter(pid::RndScale, 0, 1.0);
    fresh->setParameter(pid::RndSlideProb, 0, 1.0);
    const Pattern before = *fresh->currentPattern();
    fresh->randomiser().randomizePattern(-1);
    EXPECT_EQ(fresh->editState().randomFlags, 1);
    // RandomAssign is compared exactly against 1/2047 in float, the stored form of flags value 1.
    EXPECT_EQ(fresh->params().values[pid::RandomAssign], 1.0f / 2047.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fresh->currentPattern()->step(i)->slide, before.step(i)->slide);
}

// kRandomLength draws 16, 8, 4 or 2 steps with weights 5, 4, 3 and 2 out of 14. Each draw writes
// NbStep as (length - 1) / 63, so 16 gives 15/63, copies it to snapshot 0 and raises the
// parameters timer flag. The pending length and the flag are cleared before each draw so every
// draw is checked on its own.
TEST_F(RandomiserTest, NbStepComesFromTheWeightedTable)
{
    e->setRandomFlags(kRandomLength);
    std::map<int, int> counts;
    const int draws = 1400;
    for (int k = 0; k < draws; ++k) {
        e->clearPendingLength();
        parts(*e).feed().takeTimerFlag(r7qx::kTimerParameters);
        e->randomiser().randomizeParameters(-1);
        const int length = e->sequencer().pendingLength();
        ++counts[length];
        ASSERT_EQ(e->params().values[pid::NbStep], static_cast<float>(length - 1) / 63.0f);
        ASSERT_EQ(e->params().snapshots[0][pid::NbStep], e->params().values[pid::NbStep]);
        ASSERT_TRUE(e->feed().timerFlagRaised(r7qx::kTimerParameters));
    }
    ASSERT_EQ(counts.size(), 4u);
    // Over 1400 draws, 16 should come up about 500 times and 2 about 200 times, each share within
    // 0.05.
    EXPECT_NEAR(counts[16] / double(draws), 5.0 / 14, 0.05);
    EXPECT_NEAR(counts[8] / double(draws), 4.0 / 14, 0.05);
    EXPECT_NEAR(counts[4] / double(draws), 3.0 / 14, 0.05);
    EXPECT_NEAR(counts[2] / double(draws), 2.0 / 14, 0.05);

    // "SCALE" draws "rnd scale" as well; without either bit nothing changes.
    e->setRandomFlags(kRandomScale);
    const float scaleBefore = e->params().values[pid::RndScale];
    e->randomiser().randomizeParameters(-1);
    // With only the scale bit set, the RndScale value itself is redrawn. With flags 0, it stays as
    // it was.
    EXPECT_NE(e->params().values[pid::RndScale], scaleBefore);
    e->setRandomFlags(0);
    const float scaleNow = e->params().values[pid::RndScale];
    e->randomiser().randomizeParameters(-1);
    EXPECT_EQ(e->params().values[pid::RndScale], scaleNow);
    e->randomiser().randomizeParameters(32); // no such pattern
}

// For the current pattern, the drawn length waits as pendingLength but the notes are drawn at once
// for that length. The loop repeats until 16 is drawn, so steps 0..15 must all be fresh. For any
// other pattern the length applies at once and snapshot NbStep records it.
TEST_F(RandomiserTest, ANewLengthGetsNotesForTheWholeLength)
{
    e->setRandomFlags(kRandomNotes | kRandomLength);
    for (int scale : {21, 0}) {
        useScale(scale);
        set(pid::RndRange, 0.0);
        set(pid::RndRoot, 0.0);
        // The current pattern: the length waits for the next block, the notes do not.
        do {
            pattern(0).setLength(2);
            e->clearPendingLength();
            markAll(0);
            e->randomiser().randomizePattern(-1);
        } while (e->sequencer().pendingLength() != 16);
        if (scale == 21) {
            expectMajorLowOctave(0, 16);
        } else {
            for (int i = 0; i < 16; ++i)
                EXPECT_TRUE(pattern(0).storage(i)->note >= 15 && pattern(0).storage(i)->note <= 29) << i;
        }
        // Step 16 is past the drawn length, so it still holds kMarker.
        EXPECT_EQ(pattern(0).storage(16)->note, kMarker);

        // Another pattern takes its drawn length at once.
        pattern(5).setLength(2);
        markAll(5);
        e->randomiser().randomizePattern(5);
        const int length = pattern(5).length();
        EXPECT_EQ(e->params().snapshots[5][pid::NbStep], static_cast<float>(length - 1) / 63.0f);
        for (int i = 0; i < length; ++i)
            EXPECT_NE(pattern(5).storage(i)->note, kMarker) << i;
    }
}

// RandomCustom 1.0 selects action 6, which draws notes across the full length of all 32 patterns
// and sets the bank's changed mark.
TEST_F(RandomiserTest, RandomAllReachesEveryPattern)
{
    e->setRandomFlags(kRandomNotes);
    useScale(21);
    set(pid::RndRange, 0.0);
    set(pid::RndRoot, 0.0);
    for (int p = 0; p < 32; ++p)
        markAll(p);
    e->patterns().changed = false;
    e->setParameter(pid::RandomCustom, 0, 1.0); // action 6: "randomall"
    for (int p = 0; p < 32; ++p)
        expectMajorLowOctave(p, pattern(p).length());
    EXPECT_TRUE(e->patterns().changed);

    // Without a scale the per-pattern spread changes every sounding step.
    set(pid::RndScale, 0.0);
    for (int p = 0; p < 32; ++p) {
        markAll(p);
        pattern(p).setNote(0, 3);
    }
    e->randomiser().randomizeAllPatterns();
    for (int p = 0; p < 32; ++p) {
        for (int i = 0; i < pattern(p).length(); ++i) {
            if (i == 3)
                EXPECT_TRUE(pattern(p).step(i)->isRest());
            else
                EXPECT_NE(pattern(p).step(i)->note, kMarker) << p << " " << i;
        }
    }
}

// The next pattern wraps around, so after 31 comes 0. Every other pattern keeps kMarker in all 64
// slots.
TEST_F(RandomiserTest, NextPatternOnlyTouchesTheNextOne)
{
    e->setRandomFlags(kRandomNotes);
    useScale(21);
    set(pid::RndRange, 0.0);
    set(pid::RndRoot, 0.0);
    for (int current : {3, 31}) {
        e->selectPattern(current);
        for (int p = 0; p < 32; ++p)
            markAll(p);
        e->randomiser().randomizeNextPattern();
        const int next = (current + 1) % 32;
        for (int p = 0; p < 32; ++p) {
            if (p == next) {
                expectMajorLowOctave(p, pattern(p).length());
            } else {
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(pattern(p).storage(i)->note, kMarker) << p;
            }
        }
    }
}

// Lane 2 drives CutOff and is switched on, to show the engine's own writes leave it playing.
// randomizeSound may change only the six filter and envelope parameters. When the wave pool is not
// 0 it may also change Waveform2, which then stays at or below 0.5. At least five parameters must
// change.
TEST_F(RandomiserTest, SoundRandomisationTouchesOnlyItsParameters)
{
    StepLane& cutoffLane = *e->sharedLanes().lane(2);
    ASSERT_EQ(cutoffLane.parameterId, pid::CutOff);
    cutoffLane.active = true;
    cutoffLane.off = false;

    for (double pool : {0.0, 0.5}) {
        set(pid::RndWavePool, pool);
        // A copy of all kNumParams values, taken before the call, to compare against after it.
        std::vector<float> before(e->params().values, e->params().values + kNumParams);
        e->randomiser().randomizeSound();
        std::set<int> changed;
        for (int id = 0; id < kNumParams; ++id) {
            if (e->params().values[id] != before[static_cast<size_t>(id)])
                changed.insert(id);
        }
        std::set<int> allowed = {pid::CutOff, pid::Resonance, pid::EnvMod, pid::Decay, pid::EnvIIDecay, pid::Accent};
        if (pool != 0.0) {
            allowed.insert(pid::Waveform2);
            EXPECT_LE(e->params().values[pid::Waveform2], 0.5f);
        }
        for (int id : changed)
            EXPECT_TRUE(allowed.count(id)) << id;
        EXPECT_GE(changed.size(), 5u);
        for (int id : allowed)
            EXPECT_GE(e->params().values[id], 0.0f);
        // The engine's own changes leave the lane playing.
        EXPECT_TRUE(cutoffLane.active);
        EXPECT_FALSE(e->editState().applyingOwnChanges);
    }
}

// RandomCustom values picked in this test: 2/6 draws slides and 3/6 draws accents. The slides and
// accents here come out in bands, and forgetStepRequested reads true afterwards. 4/6 draws
// parameters at once, leaving a pending length without raising the request. 5/6 raises
// randomizeRequested.
TEST_F(RandomiserTest, RandomCustomActionsAndTheDeferredRequest)
{
    pattern(0).setLength(64);
    for (int i = 0; i < 64; ++i) {
        pattern(0).step(i)->slide = 0;
        pattern(0).step(i)->accent = 0;
    }
    set(pid::RandomCustom, 2.0 / 6.0); // slides, about a quarter
    set(pid::RandomCustom, 3.0 / 6.0); // accents
    int slides = 0;
    int accents = 0;
    for (int i = 0; i < 64; ++i) {
        slides += pattern(0).step(i)->slide;
        accents += pattern(0).step(i)->accent;
    }
    EXPECT_GT(slides, 3);
    EXPECT_LT(slides, 40);
    EXPECT_GT(accents, 3);
    EXPECT_LT(accents, 40);
    EXPECT_TRUE(e->sequencer().forgetStepRequested());

    e->setRandomFlags(kRandomLength);
    e->clearPendingLength();
    set(pid::RandomCustom, 4.0 / 6.0);
    EXPECT_NE(e->sequencer().pendingLength(), 0);
    EXPECT_FALSE(e->handOver().randomizeRequested.load());
    set(pid::RandomCustom, 5.0 / 6.0);
    EXPECT_TRUE(e->handOver().randomizeRequested.load());

    // While a request waits, another one does nothing.
    markAll(7);
    e->randomiser().requestRandomize(7);
    EXPECT_EQ(pattern(7).step(0)->note, kMarker);
    e->clearRandomisePending();
    e->setRandomFlags(kRandomNotes);
    e->randomiser().requestRandomize(7);
    EXPECT_NE(pattern(7).step(0)->note, kMarker);
    e->randomiser().requestRandomize(-1);
    EXPECT_TRUE(e->handOver().randomizeRequested.load());

    // The deferred randomise draws the current pattern.
    useScale(21);
    set(pid::RndRange, 0.0);
    set(pid::RndRoot, 0.0);
    markAll(0);
    // runDeferred draws the current pattern, pattern 0, across all 64 steps.
    e->clearPendingLength(); // as the block start leaves it
    e->randomiser().runDeferred();
    expectMajorLowOctave(0, 64);
}

// RandomCustom 0.0 raises the request, and the next audio block, run after markAudioThread,
// consumes it. The drawn length then applies at once, so length and NbStep agree and every step
// within it holds a Major note.
TEST(RandomiserBlockStart, TheRequestedRandomiseRunsAtTheNextBlockWithItsLength)
{
    test::SequencerRig rig(48000.0, 128);
    SynthEngine& e = *rig.engine;
    rig.arpWithNotes({1, 2});
    e.setRandomFlags(kRandomNotes | kRandomLength);
    e.setParameter(pid::RndScale, 0, 1.0);
    e.setParameter(pid::RndRange, 0, 0.0);
    e.setParameter(pid::RndRoot, 0, 0.0);
    e.setParameter(pid::RndEmptyProb, 0, 0.0);
    e.setParameter(pid::RandomCustom, 0, 0.0); // action 0: at the next block
    ASSERT_TRUE(e.handOver().randomizeRequested.load());
    e.markAudioThread();
    rig.runBlock(128);
    EXPECT_FALSE(e.handOver().randomizeRequested.load());
    const Pattern& p = *e.currentPattern();
    const int length = p.length();
    EXPECT_TRUE(length == 16 || length == 8 || length == 4 || length == 2);
    EXPECT_EQ(e.params().values[pid::NbStep], static_cast<float>(length - 1) / 63.0f);
    static const std::set<int> kMajor = {13, 15, 17, 18, 20, 22, 24};
    for (int i = 0; i < length; ++i)
        EXPECT_TRUE(kMajor.count(p.step(i)->note)) << i;
}

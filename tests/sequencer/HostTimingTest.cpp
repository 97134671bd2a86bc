// Timing against the host at every block size: the block's own tempo from its first sample,
// transposing keys at their samples, note-offs of replaced notes at the new note, and a MIDI
// output in time order with exactly one note-off per note-on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SequencerRig.h"
#include "tests/support/EngineTestAccess.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 4096;
constexpr int kRandomBlocks = 0; // block size 0: random sizes from 1 to 4096

std::string blockName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == kRandomBlocks ? std::string("random") : "block" + std::to_string(info.param);
}

const auto kBlockSizes = ::testing::Values(64, 100, 512, 1024, 4096, kRandomBlocks);

long stepSample(double beats, double samplesPerBeat)
{
    return static_cast<long>(std::ceil(beats * samplesPerBeat));
}

// A key press or release at an absolute sample of the render.
struct Key {
    long sample;
    int note;
    bool down;
};

// Renders up to `end` in blocks of the given size (or random ones), handing every key to the
// engine in the block that holds its sample, at its offset in that block.
class TimedRig : public SequencerRig {
public:
    explicit TimedRig(int block, unsigned seed = 1) : SequencerRig(kRate, kMaxBlock), block(block), rng(seed)
    {
        throughProcess = true;
    }

    int nextBlockSize()
    {
        if (block != kRandomBlocks)
            return block;
        return std::uniform_int_distribution<int>(1, kMaxBlock)(rng);
    }

    void renderTo(long end, const std::vector<Key>& keys = {})
    {
        while (rendered < end) {
            const int n = static_cast<int>(std::min<long>(nextBlockSize(), end - rendered));
            for (const Key& k : keys) {
                if (k.sample < rendered || k.sample >= rendered + n)
                    continue;
                const int offset = static_cast<int>(k.sample - rendered);
                if (k.down)
                    engine->noteOn(k.note, 100, offset);
                else
                    engine->noteOff(k.note, 0, offset);
            }
            runBlock(n);
        }
    }

    // The host tempo from now on (the rig's clock follows it; the engine only sees the transport).
    void hostTempo(double bpm)
    {
        parts(*engine).transport().tempo = bpm;
        parts(*engine).transport().samplesPerBeat = rate * 60.0 / bpm;
    }

    int block;
    std::mt19937 rng;
};

// Every event in time order, no note-off without its note-on, no second note-on before the
// note-off, and (with `allEnded`) nothing left sounding. Empty when all holds.
std::string midiFaults(const std::vector<MidiOut>& midi, bool allEnded)
{
    std::ostringstream faults;
    bool on[128] = {};
    for (size_t k = 0; k < midi.size(); ++k) {
        const MidiOut& m = midi[k];
        if (k > 0 && m.sample < midi[k - 1].sample)
            faults << "event " << k << " at " << m.sample << " after " << midi[k - 1].sample << "; ";
        if (m.status == 0x90) {
            if (on[m.note])
                faults << "second note-on of " << m.note << " at " << m.sample << "; ";
            on[m.note] = true;
        } else if (m.status == 0x80) {
            if (!on[m.note])
                faults << "note-off of " << m.note << " at " << m.sample << " without a note-on; ";
            on[m.note] = false;
        }
    }
    if (allEnded) {
        for (int n = 0; n < 128; ++n)
            if (on[n])
                faults << "note " << n << " never ended; ";
    }
    return faults.str();
}

std::vector<int> sixteenNotes()
{
    std::vector<int> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back(10 + i);
    return notes;
}

class HostTiming : public ::testing::TestWithParam<int> {};

} // namespace

// A render that starts at 137 BPM on an engine that last saw 120: every step on its sample.
TEST_P(HostTiming, TheFirstBlockRunsAtItsOwnTempo)
{
    TimedRig rig(GetParam());
    rig.arpWithNotes(sixteenNotes());
    rig.hostTempo(137.0);
    rig.hostPlay(true, 0.0);
    rig.engine->startSequencer();
    const double spb = kRate * 60.0 / 137.0;
    rig.renderTo(stepSample(4.5, spb));

    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_GE(ons.size(), 18u);
    for (size_t k = 0; k < 18; ++k)
        EXPECT_EQ(ons[k].sample, stepSample(0.25 * static_cast<double>(k), spb)) << "step " << k;
    EXPECT_EQ(midiFaults(rig.midi, false), "");
}

// A tempo change between two blocks holds from the first sample of the block that reports it.
TEST_P(HostTiming, ATempoChangeHoldsFromTheBlockThatBringsIt)
{
    TimedRig rig(GetParam());
    rig.arpWithNotes(sixteenNotes());
    rig.hostTempo(137.0);
    rig.hostPlay(true, 0.0);
    rig.engine->startSequencer();
    const double before = kRate * 60.0 / 137.0;
    const double after = kRate * 60.0 / 90.0;
    rig.renderTo(30000);
    const long change = rig.rendered; // the first block at the new tempo starts here
    const double beatsAtChange = static_cast<double>(change) / before;
    rig.hostTempo(90.0);
    rig.renderTo(change + stepSample(2.0, after));

    size_t checked = 0;
    for (const MidiOut& on : rig.noteOns()) {
        if (on.sample < change)
            continue;
        const double beat = 0.25 * std::ceil(beatsAtChange / 0.25 - 1e-9);
        const long expected = change + stepSample(beat + 0.25 * static_cast<double>(checked) - beatsAtChange, after);
        EXPECT_NEAR(static_cast<double>(on.sample), static_cast<double>(expected), 1.0)
            << "step after the change " << checked;
        ++checked;
    }
    EXPECT_GE(checked, 7u);
}

// A slide to another note, and a long gate that overlaps the next step: the old note ends at the
// new note's sample, right after the new note-on, whatever the block size.
TEST_P(HostTiming, AReplacedNoteEndsRightAfterTheNewNoteOn)
{
    TimedRig rig(GetParam());
    rig.arpWithNotes({10, 20, 30, 40, 25, 26, 27, 28});
    Pattern& p = *rig.engine->patterns().pattern(0);
    p.setSlide(1, 0); // 45 slides to 55
    p.setSlide(1, 2); // 65 slides to 75
    rig.engine->setParameter(pid::Gate, 0, 1.0);
    p.setFineTime(5, 0.0f); // starts half a step early, while step 4's long gate still holds
    rig.engine->requestStepRetime();
    rig.hostPlay(true, 0.0);
    rig.engine->startSequencer();
    const double spb = kRate * 60.0 / 120.0;
    rig.renderTo(stepSample(2.1, spb));

    const std::vector<MidiOut>& midi = rig.midi;
    const struct {
        int from, to;
    } replaced[] = {{45, 55}, {65, 75}, {60, 61}};
    for (const auto& r : replaced) {
        size_t on = 0;
        while (on < midi.size() && !(midi[on].status == 0x90 && midi[on].note == r.to))
            ++on;
        ASSERT_LT(on + 1, midi.size()) << r.to;
        EXPECT_EQ(midi[on + 1].status, 0x80) << r.from;
        EXPECT_EQ(midi[on + 1].note, r.from);
        EXPECT_EQ(midi[on + 1].sample, midi[on].sample) << r.from;
    }
    EXPECT_EQ(midiFaults(rig.midi, false), "");
}

// The Ardour case and its like: a key inside a block starts the pattern at the key's sample, and
// the pattern keeps its phase from there.
TEST_P(HostTiming, AKeyStartsThePatternAtItsSample)
{
    for (const long keyAt : {12024L, 777L, 40001L}) {
        TimedRig rig(GetParam(), static_cast<unsigned>(keyAt));
        rig.arpWithNotes(sixteenNotes());
        rig.hostPlay(true, 0.0);
        const double spb = kRate * 60.0 / 120.0;
        rig.renderTo(keyAt + stepSample(2.0, spb), {{keyAt, 48, true}});
        const std::vector<MidiOut> ons = rig.noteOns();
        ASSERT_GE(ons.size(), 8u) << keyAt;
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(ons[k].sample, keyAt + stepSample(0.25 * static_cast<double>(k), spb))
                << "key at " << keyAt << ", step " << k;
            EXPECT_EQ(ons[k].note, 10 + static_cast<int>(k) + 35 - 12);
        }
        // The step lanes started at the key too.
        const StepLane* lane = rig.engine->activeLaneSet()->lane(0);
        ASSERT_NE(lane, nullptr);
        EXPECT_NEAR(lane->position(), std::fmod(static_cast<double>(rig.rendered - keyAt) / spb, lane->laneLength()),
                    1e-6)
            << keyAt;
    }
}

// Releasing the last key stops at its sample; a key pressed later in the same block starts
// again from step 0 at its own sample, with its own transposition.
TEST_P(HostTiming, AReleaseAndANewKeyInOneBlockActAtTheirSamples)
{
    TimedRig rig(GetParam());
    rig.arpWithNotes(sixteenNotes());
    rig.hostPlay(true, 0.0);
    const double spb = kRate * 60.0 / 120.0;
    const long press = 1000;
    const long release = press + stepSample(1.0, spb) + 1500; // while step 4 sounds
    const long again = release + 40;
    rig.renderTo(again + stepSample(1.0, spb), {{press, 48, true}, {release, 48, false}, {again, 50, true}});

    // Step 4 (note 14 + 35 - 12) ends at the release, the new run starts at the new key.
    long off = -1;
    for (const MidiOut& m : rig.noteOffs()) {
        if (m.note == 37 && m.sample >= press + stepSample(1.0, spb)) {
            off = m.sample;
            break;
        }
    }
    EXPECT_EQ(off, release);
    std::vector<MidiOut> restarted;
    for (const MidiOut& m : rig.noteOns())
        if (m.sample >= release)
            restarted.push_back(m);
    ASSERT_GE(restarted.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(restarted[k].sample, again + stepSample(0.25 * static_cast<double>(k), spb)) << k;
        EXPECT_EQ(restarted[k].note, 10 + static_cast<int>(k) + 35 - 10) << k;
    }
    EXPECT_EQ(midiFaults(rig.midi, false), "");
}

// A key released while a step sounds and no other key follows: the note ends there and nothing
// plays after it, at every block size.
TEST_P(HostTiming, ReleasingTheLastKeyStopsAtItsSample)
{
    TimedRig rig(GetParam());
    rig.arpWithNotes(sixteenNotes());
    rig.hostPlay(true, 0.0);
    const double spb = kRate * 60.0 / 120.0;
    const long release = stepSample(0.5, spb) + 700;
    rig.renderTo(release + 20000, {{0, 60, true}, {release, 60, false}});
    const std::vector<MidiOut> ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(rig.noteOffs().back().sample, release);
    EXPECT_FALSE(rig.engine->sequencer().running());
    EXPECT_EQ(midiFaults(rig.midi, true), "");
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostTiming, kBlockSizes, blockName);

// Random blocks, keys, slides, accents, rests, long gates, pattern switches, transport stops,
// tempo and play-mode changes: the MIDI output stays in time order and every note-on gets
// exactly one note-off.
TEST(HostTimingSoak, EveryNoteOnGetsExactlyOneNoteOffInTimeOrder)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        TimedRig rig(kRandomBlocks, seed);
        std::mt19937& rng = rig.rng;
        auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
        rig.engine->setParameter(pid::SyncType, 0, 1.0);
        for (int index = 0; index < 8; ++index) {
            Pattern& p = *rig.engine->patterns().pattern(index);
            for (int i = 0; i < p.length(); ++i) {
                p.setNote(chance(0.15) ? 0 : std::uniform_int_distribution<int>(1, 60)(rng), i);
                p.setSlide(chance(0.35) ? 1 : 0, i);
                p.setAccent(chance(0.3) ? 1 : 0, i);
                p.setFineTime(i, std::uniform_real_distribution<float>(0.0f, 1.0f)(rng));
            }
        }
        rig.engine->requestStepRetime();
        rig.hostPlay(true, 0.0);

        std::vector<Key> keys;
        bool held[128] = {};
        const long total = 20 * 48000;
        for (long at = 0; at < total; at += std::uniform_int_distribution<long>(50, 30000)(rng)) {
            const int note = chance(0.2) ? std::uniform_int_distribution<int>(0, 7)(rng)    // pattern select
                                         : std::uniform_int_distribution<int>(36, 72)(rng); // transposing key
            const bool down = note < 32 || !held[note];
            keys.push_back({at, note, down});
            if (note >= 32)
                held[note] = down;
        }
        for (long done = 0; done < total;) {
            const long next = std::min(total, done + std::uniform_int_distribution<long>(2000, 60000)(rng));
            rig.renderTo(next, keys);
            done = rig.rendered;
            if (chance(0.3))
                rig.engine->setParameter(pid::Gate, 0, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
            if (chance(0.2))
                rig.hostTempo(std::uniform_real_distribution<double>(60.0, 200.0)(rng));
            if (chance(0.15))
                rig.hostPlay(!rig.engine->transport().playing, rig.engine->transport().projectTimeMusic);
            if (chance(0.15))
                rig.engine->startSequencer();
            if (chance(0.1))
                rig.engine->stopSequencer();
            if (chance(0.08)) {
                rig.engine->setParameter(pid::SyncType, 0, 0.0);
                rig.renderTo(rig.rendered + 500, {});
                rig.engine->setParameter(pid::SyncType, 0, 1.0);
            }
        }
        ASSERT_EQ(midiFaults(rig.midi, false), "") << "seed " << seed;

        // Everything released: nothing is left sounding.
        for (int n = 0; n < 128; ++n)
            if (held[n])
                rig.engine->noteOff(n, 0, 0);
        rig.engine->stopSequencer();
        rig.renderTo(rig.rendered + 4096, {});
        EXPECT_EQ(midiFaults(rig.midi, true), "") << "seed " << seed;
        EXPECT_GT(rig.noteOns().size(), 20u) << "seed " << seed;
    }
}

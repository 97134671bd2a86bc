/*
 * Checks keyboard play through the mono voice. A fixture renders a 44.1 kHz rig with blocks of at
 * most 512 samples and reads the voice's live state after each block. Tests press and release keys
 * at sample offsets, run short blocks, and compare the target pitch, glide direction, gate and
 * envelope restart with each portamento mode. Other tests check where a note's audio starts, notes
 * during a count-in, and step lanes that move only while the host transport plays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SequencerRig.h"

using namespace r7qx;
using namespace r7qx::test;

namespace {

// "MIDI In" at 44.1 kHz with a short portamento, so glides settle within 0.15 s.
class Keyboard : public ::testing::Test {
protected:
    SequencerRig rig{44100.0, 512};
    // Reads the voice state again on each call, so a check made after a block sees what that block
    // did.
    const VoiceState& voice() const { return rig.engine->monoVoice().liveVoice(); }

    void SetUp() override { rig.engine->setParameter(pid::Portamento, 0, 0.2); }
    // 6615 samples is 0.15 s at 44.1 kHz (6615 / 44100), the time the fixture's comment gives for
    // a glide to reach its key, rendered in 128-sample blocks.
    void settle() { rig.render(6615, 128); }
    // What a key event did: whether the pitch jumped and whether the envelopes restarted.
    struct Move {
        bool jumped;
        bool retriggered;
    };
    // Runs one 16-sample block after a key event. An exact match with `to` counts as a jump.
    // Otherwise (p - from) * (to - from) must be positive, so the pitch has moved towards the key:
    // from 48 to 52 with a pitch of 49.3 gives 1.3 * 4 > 0. The envelopes count as retriggered
    // when noteTime is below 17 samples' worth, so they restarted inside this block.
    Move afterEvent(double from, double to)
    {
        rig.runBlock(16);
        const double p = voice().pitch;
        const bool jumped = p == to;
        EXPECT_TRUE(jumped || (p - from) * (to - from) > 0.0) << "moves towards the key";
        return {jumped, voice().noteTime < 17.0 / 44100.0};
    }
};

} // namespace

// Releasing the newer key hands the target back to the key still held, with the gate open;
// releasing the last key closes the gate but leaves the pitch unchanged.
TEST_F(Keyboard, LastNotePriorityGlidesBackToTheHeldKey)
{
    rig.engine->setParameter(pid::PortaMode, 0, 0.0);
    rig.engine->noteOn(48, 100, 0);
    rig.runBlock(64);
    settle();
    rig.engine->noteOn(52, 100, 0);
    rig.runBlock(64);
    EXPECT_EQ(voice().targetPitch, 52.0);
    settle();
    rig.engine->noteOff(52, 0, 0);
    rig.runBlock(64);
    EXPECT_EQ(voice().targetPitch, 48.0);
    EXPECT_TRUE(voice().gate);
    settle();
    EXPECT_NEAR(voice().pitch, 48.0, 1e-3);
    rig.engine->noteOff(48, 0, 0);
    rig.runBlock(64);
    EXPECT_FALSE(voice().gate);
    EXPECT_NEAR(voice().pitch, 48.0, 1e-3); // the pitch stays
    EXPECT_TRUE(rig.midi.empty());          // "MIDI In" sends nothing to the MIDI output
}

struct PortaCase {
    int mode;
    bool firstKeyJumps;
    bool legatoRetriggers;
    bool releaseRetriggers;
};

class PortaMode : public Keyboard, public ::testing::WithParamInterface<PortaCase> {};

TEST_P(PortaMode, GlideAndRetriggerFollowTheTable)
{
    const PortaCase c = GetParam();
    // The mode index becomes the normalized parameter mode / 2, so modes 0, 1 and 2 are set as
    // 0.0, 0.5 and 1.0.
    rig.engine->setParameter(pid::PortaMode, 0, c.mode / 2.0);
    rig.runBlock(16);

    rig.engine->noteOn(48, 100, 0); // no key down; the pitch rests at 60
    const Move first = afterEvent(60.0, 48.0);
    EXPECT_EQ(first.jumped, c.firstKeyJumps);
    EXPECT_TRUE(first.retriggered);
    settle();

    rig.engine->noteOn(52, 100, 0); // legato
    const Move legato = afterEvent(48.0, 52.0);
    EXPECT_FALSE(legato.jumped);
    EXPECT_EQ(legato.retriggered, c.legatoRetriggers);
    settle();

    rig.engine->noteOff(52, 0, 0); // back to the held key
    const Move back = afterEvent(52.0, 48.0);
    EXPECT_FALSE(back.jumped);
    EXPECT_EQ(back.retriggered, c.releaseRetriggers);
}

// Mode 0 glides even from rest and retriggers only the first key; mode 1 jumps on the first key
// and glides legato without a retrigger; mode 2 jumps and retriggers on every key change.
INSTANTIATE_TEST_SUITE_P(Modes, PortaMode,
                         ::testing::Values(PortaCase{0, false, false, false}, PortaCase{1, true, false, false},
                                           PortaCase{2, true, true, true}),
                         [](const ::testing::TestParamInfo<PortaCase>& info) {
                             return "mode" + std::to_string(info.param.mode);
                         });

// Two events at the same offset apply in the order they were queued: on then off leaves the gate
// closed, and off then on leaves it open at 51.
TEST_F(Keyboard, EventsOfOneSampleApplyInArrivalOrder)
{
    rig.engine->noteOn(50, 100, 5);
    rig.engine->noteOff(50, 0, 5);
    rig.runBlock(16);
    EXPECT_FALSE(voice().gate);
    rig.engine->noteOff(51, 0, 3);
    rig.engine->noteOn(51, 100, 3);
    rig.runBlock(16);
    EXPECT_TRUE(voice().gate);
    EXPECT_EQ(voice().targetPitch, 51.0);
}

// The note at offset 100 of the second 256-sample block starts at sample 356; every sample before
// it must be exact silence, and both channels must match.
TEST_F(Keyboard, NotesPlayOnTheirSample)
{
    rig.engine->setParameter(pid::VcaMode, 0, 0.0);
    rig.runBlock(256);
    rig.engine->noteOn(60, 127, 100);
    rig.runBlock(256);
    for (long i = 256; i < 356; ++i)
        EXPECT_EQ(rig.audioLeft[static_cast<size_t>(i)], 0.0f) << i;
    double energy = 0.0;
    for (long i = 356; i < 512; ++i)
        energy += std::abs(rig.audioLeft[static_cast<size_t>(i)]);
    EXPECT_GT(energy, 0.1);
    EXPECT_EQ(rig.audioLeft, rig.audioRight);
}

// Position -1 puts the host before bar zero. The note-off at offset 10 of the second block is
// sample 138, so the release tail is summed from there.
TEST_F(Keyboard, CountInStillPlaysNotesAndNoteOffs)
{
    rig.hostPlay(true, -1.0);
    rig.engine->noteOn(60, 100, 0);
    rig.runBlock(128);
    EXPECT_TRUE(voice().gate);
    rig.engine->noteOff(60, 0, 10);
    rig.runBlock(128);
    EXPECT_FALSE(voice().gate);
    double tail = 0.0;
    for (size_t i = 138; i < 256; ++i)
        tail += std::abs(rig.audioLeft[i]);
    EXPECT_GT(tail, 0.0); // the release rings on
}

// At 8 lane steps per beat (2756.25 samples each at 120 BPM), beat 1 is step 8, and 2757 more
// samples cross into step 9.
TEST_F(Keyboard, LanesFollowTheHostTransport)
{
    StepLane& cutoff = *rig.engine->activeLaneSet()->lane(2);
    for (int i = 0; i < 32; ++i)
        cutoff.setStepValue(i, i / 31.0);
    cutoff.active = true;
    cutoff.off = false;
    rig.engine->setParameter(pid::CutOff, 1, 0.5);

    rig.render(6000, 64); // host stopped: the lane keeps still
    EXPECT_FLOAT_EQ(rig.engine->params().values[pid::CutOff], 0.5f);

    rig.hostPlay(true, 1.0); // starts at beat 1: lane step 8
    rig.runBlock(64);
    EXPECT_FLOAT_EQ(rig.engine->params().values[pid::CutOff], static_cast<float>(8.0 / 31.0));
    rig.render(2757, 64);
    EXPECT_FLOAT_EQ(rig.engine->params().values[pid::CutOff], static_cast<float>(9.0 / 31.0));

    // Stopping at the current position freezes the lane, so the cutoff stays on step 9's value.
    rig.hostPlay(false, rig.engine->transport().projectTimeMusic);
    rig.render(6000, 64);
    EXPECT_FLOAT_EQ(rig.engine->params().values[pid::CutOff], static_cast<float>(9.0 / 31.0));
}

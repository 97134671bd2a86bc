// The feed between the audio thread and the timer: flags taken once and all at once, the MIDI
// output drained and filtered in order.

#include "engine/EngineFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace r7qx {
namespace {

TEST(EngineFeed, TimerFlagsAreTakenOnceEachWithTheChosenPattern)
{
    auto feed = std::make_unique<EngineFeed>();
    EXPECT_EQ(feed->takeTimerFlags().bits, 0u);

    feed->raise(kTimerPatternData);
    feed->raise(kTimerPresetName);
    feed->raise(kTimerPatternData); // two raises before a take are one report
    feed->choosePatternByNote(7);
    const TimerFlags taken = feed->takeTimerFlags();
    EXPECT_TRUE(taken.has(kTimerPatternData));
    EXPECT_TRUE(taken.has(kTimerPresetName));
    EXPECT_FALSE(taken.has(kTimerNotes));
    EXPECT_EQ(taken.patternTrigger, 7);
    const TimerFlags again = feed->takeTimerFlags();
    EXPECT_EQ(again.bits, 0u);
    EXPECT_EQ(again.patternTrigger, -1);

    // One flag alone leaves the others raised.
    feed->raise(kTimerLaneState);
    feed->raise(kTimerParameters);
    EXPECT_TRUE(feed->takeTimerFlag(kTimerLaneState));
    EXPECT_FALSE(feed->takeTimerFlag(kTimerLaneState));
    EXPECT_TRUE(feed->timerFlagRaised(kTimerParameters));
    EXPECT_EQ(feed->takeTimerFlags().bits, static_cast<uint32_t>(kTimerParameters));
}

TEST(EngineFeed, DisplayNotesArePublishedOnceTheTimerTookTheLastBatch)
{
    auto feed = std::make_unique<EngineFeed>();
    feed->noteForDisplay({NoteEvent::kNoteOn, 60, 0, 100});
    feed->publishDisplayNotes();
    EXPECT_TRUE(feed->takeTimerFlag(kTimerNotes));
    // Gathered while the timer still holds the first batch: kept for the next one.
    feed->noteForDisplay({NoteEvent::kNoteOff, 60, 3, 0});
    feed->publishDisplayNotes();
    EXPECT_FALSE(feed->timerFlagRaised(kTimerNotes));
    NoteEvent out[8];
    ASSERT_EQ(feed->takeDisplayNotes(out, 8), 1);
    EXPECT_EQ(out[0].type, NoteEvent::kNoteOn);
    EXPECT_EQ(feed->takeDisplayNotes(out, 8), 0);
    feed->publishDisplayNotes();
    ASSERT_EQ(feed->takeDisplayNotes(out, 8), 1);
    EXPECT_EQ(out[0].type, NoteEvent::kNoteOff);
    EXPECT_EQ(out[0].sampleOffset, 3);
}

TEST(EngineFeed, MidiOutDrainsInOrderAndKeepsWhatAFilterKeeps)
{
    auto feed = std::make_unique<EngineFeed>();
    feed->queueMidiNote(kMidiStatusNoteOn, 60, 100, 9);
    feed->queueMidiNote(kMidiStatusNoteOn, 62, 90, 2);
    feed->queueMidiNote(kMidiStatusNoteOff, 60, 0, 2);
    feed->orderMidiOut();
    std::vector<int> notes, offsets;
    feed->drainMidiOut([&](const MidiOutEvent& m) {
        notes.push_back(m.outputNote(0));
        offsets.push_back(static_cast<int>(m.sampleOffset));
    });
    EXPECT_EQ(notes, (std::vector<int>{62, 60, 60})) << "stable: one sample's events keep their order";
    EXPECT_EQ(offsets, (std::vector<int>{2, 2, 9}));
    EXPECT_EQ(feed->midiOutCount(), 0);
    EXPECT_TRUE(feed->midiNoteSounding(62));
    EXPECT_FALSE(feed->midiNoteSounding(60));
    EXPECT_FALSE(feed->midiNoteSounding(128));

    feed->queueMidiNote(kMidiStatusNoteOn, 40, 100, 5);
    feed->queueMidiNote(kMidiStatusNoteOff, 62, 0, 7);
    feed->keepMidiOut([](MidiOutEvent& m) {
        m.sampleOffset = 0;
        return m.status() == kMidiStatusNoteOff;
    });
    ASSERT_EQ(feed->midiOutCount(), 1);
    EXPECT_EQ(feed->midiOutEvent(0).outputNote(0), 62);
    EXPECT_EQ(feed->midiOutEvent(0).sampleOffset, 0);

    // An engine whose output is not sent drops its queue and its note-off request.
    feed->requestAllNotesOff();
    feed->discardMidiOut();
    EXPECT_EQ(feed->midiOutCount(), 0);
    feed->releaseRequestedNotes();
    EXPECT_EQ(feed->midiOutCount(), 0);

    // A request releases exactly the notes still sounding, however they got there (a note-on
    // twice, a note-off for a silent note, a transposition change), after the block's events.
    feed->queueMidiNote(kMidiStatusNoteOn, 50, 100, 3);
    feed->queueMidiNote(kMidiStatusNoteOn, 50, 100, 4);
    feed->queueMidiNote(kMidiStatusNoteOff, 51, 0, 4);
    feed->releaseTransposedNotes(0, 0); // releases 40 and 50
    feed->queueMidiNote(kMidiStatusNoteOn, 52, 100, 6);
    feed->clearMidiOut();
    feed->requestAllNotesOff();
    feed->releaseRequestedNotes();
    ASSERT_EQ(feed->midiOutCount(), 1);
    EXPECT_EQ(feed->midiOutEvent(0).outputNote(0), 52);
    EXPECT_EQ(feed->midiOutEvent(0).status(), kMidiStatusNoteOff);
    EXPECT_FALSE(feed->midiNoteSounding(52));
    feed->clearMidiOut();
    feed->requestAllNotesOff();
    feed->releaseRequestedNotes();
    EXPECT_EQ(feed->midiOutCount(), 0) << "nothing sounds: nothing to release";
    EXPECT_FALSE(feed->allNotesOffPending());
}

} // namespace
} // namespace r7qx

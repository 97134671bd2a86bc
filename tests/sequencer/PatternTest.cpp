/*
 * Unit tests for Pattern and PatternBank: a new bank's contents, copying into bank slots, length
 * clamping, setters that ignore out-of-range steps, a table of note edits, shifting chosen fields,
 * pasting across lengths, reversed copies and the random actions. Two helpers turn a note list
 * into a pattern and read the notes back, so most checks compare plain integer vectors. Tests that
 * call random actions seed std::srand first, so each run starts from the same seed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sequencer/Pattern.h"
#include "sequencer/PatternBank.h"

using namespace r7qx;

namespace {

// Builds a pattern whose length is the vector's size and writes each note through setNote, so the
// setter's own effects apply. It then clears changed, so a test can see whether its single edit
// sets the mark.
Pattern makePattern(const std::vector<int>& notes)
{
    Pattern p(static_cast<int>(notes.size()));
    for (int i = 0; i < p.length(); ++i)
        p.setNote(notes[i], i);
    p.changed = false;
    return p;
}

// Reads only the steps below length(), so steps hidden by a shorter length are not part of the
// comparison.
std::vector<int> notesOf(const Pattern& p)
{
    std::vector<int> out;
    for (int i = 0; i < p.length(); ++i)
        out.push_back(p.step(i)->note);
    return out;
}

} // namespace

// A new bank holds 32 slots, and indices outside 0..31 give nullptr. Each default pattern has 16
// steps and is named from its index counted from 1. Every step has note 25, no slide or accent,
// fine values at 0.5, and a position a quarter beat after the one before.
TEST(PatternBank, NewBankHoldsDefaultPatterns)
{
    PatternBank bank;
    EXPECT_EQ(bank.count(), 32);
    EXPECT_EQ(bank.pattern(-1), nullptr);
    EXPECT_EQ(bank.pattern(32), nullptr);
    for (int i = 0; i < 32; ++i) {
        const Pattern* p = bank.pattern(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->length(), 16);
        EXPECT_EQ(p->name, "pattern " + std::to_string(i + 1));
        for (int s = 0; s < 16; ++s) {
            const PatternStep* st = p->step(s);
            EXPECT_EQ(st->note, 25);
            EXPECT_EQ(st->slide, 0);
            EXPECT_EQ(st->accent, 0);
            // Positions are in beats: step 15 sits at 0.25 * 15 = 3.75.
            EXPECT_DOUBLE_EQ(st->position, 0.25 * s);
            EXPECT_EQ(st->fineTime, 0.5);
            EXPECT_EQ(st->fineTune, 0.5);
            EXPECT_EQ(st->pan, 0.5);
        }
        // Step 16 is past the length of 16, so step() returns null for it.
        EXPECT_EQ(p->step(16), nullptr);
    }
}

// setPattern copies into the slot's existing storage, so a pointer taken before the call still
// equals pattern(3) and now shows the new notes and name. Indices 32 and -1 are refused with
// false.
TEST(PatternBank, SetPatternCopiesIntoTheSlotSoPlayingReferencesStayValid)
{
    PatternBank bank;
    const Pattern* slot = bank.pattern(3);
    Pattern fresh = makePattern({1, 2, 3});
    fresh.name = "fresh";
    EXPECT_TRUE(bank.setPattern(3, fresh));
    EXPECT_TRUE(bank.changed);
    EXPECT_EQ(bank.pattern(3), slot); // same storage, new contents
    EXPECT_EQ(notesOf(*slot), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(slot->name, "fresh");
    EXPECT_FALSE(bank.setPattern(32, fresh));
    EXPECT_FALSE(bank.setPattern(-1, fresh));
}

// clearAll restores default notes and renames each slot from its index, so slot 5 becomes "pattern
// 6" again.
TEST(PatternBank, ClearAllResetsAndRenames)
{
    PatternBank bank;
    bank.pattern(5)->setNote(7, 0);
    bank.pattern(5)->name = "x";
    bank.clearAll();
    EXPECT_TRUE(bank.changed);
    EXPECT_EQ(bank.pattern(5)->step(0)->note, 25);
    EXPECT_EQ(bank.pattern(5)->name, "pattern 6");
}

// Hidden steps keep their data: shortening to 4 hides step 10, and lengthening back to 16 shows
// its note 40 again. Both setLength and the constructor clamp the length to 1..64, so 0 and -5
// give 1 and 1000 gives 64.
TEST(Pattern, LengthIsClampedAndRevealsOldSteps)
{
    Pattern p(16);
    p.setNote(40, 10);
    p.setLength(4);
    EXPECT_EQ(p.step(10), nullptr);
    p.setLength(16);
    EXPECT_EQ(p.step(10)->note, 40);
    p.setLength(0);
    EXPECT_EQ(p.length(), 1);
    p.setLength(-5);
    EXPECT_EQ(p.length(), 1);
    p.setLength(1000);
    EXPECT_EQ(p.length(), 64);
    EXPECT_EQ(Pattern(0).length(), 1);
}

// Setters given a step at or past the length, or a negative step, are ignored and leave changed
// false. storage(4) reads the raw slot beyond the length, which still holds the default 25. Only
// the in-range setAccent sets the mark.
TEST(Pattern, SettersIgnoreStepsOutsideTheLengthAndMarkChanges)
{
    Pattern p(4);
    p.setNote(30, 4);
    p.setNote(30, -1);
    p.setAccent(1, 7);
    EXPECT_FALSE(p.changed);
    EXPECT_EQ(p.storage(4)->note, 25);
    p.setAccent(1, 2);
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.step(2)->accent, 1);
    p.setFineTime(1, 0.1f);
    // setFineTime takes a float, so the stored value equals 0.1f widened to double, not the double
    // 0.1.
    EXPECT_EQ(p.step(1)->fineTime, static_cast<double>(0.1f));
}

// Setting note 0 makes a step a rest, but lastNote keeps its previous note, 35 for step 5.
// randomizeSteps may bring rests back, and each restored step must carry its own last note 30 + i.
// At least one must come back, and the action leaves changed false.
TEST(Pattern, RestKeepsLastNoteAndRandomStepBringsItBack)
{
    Pattern p(16);
    for (int i = 0; i < 16; ++i)
        p.setNote(30 + i, i);
    for (int i = 0; i < 16; ++i)
        p.setNote(0, i);
    EXPECT_EQ(p.step(5)->lastNote, 35);
    std::srand(1234);
    p.randomizeSteps();
    int restored = 0;
    for (int i = 0; i < 16; ++i) {
        const int n = p.step(i)->note;
        EXPECT_TRUE(n == 0 || n == 30 + i);
        restored += n != 0;
    }
    EXPECT_GT(restored, 0);
    EXPECT_FALSE(p.changed);
}

// Table of note edits: start notes, the edit, expected notes.
struct NoteEditCase {
    // The name becomes the gtest case name through the generator below, so each one must be unique
    // and use only letters, digits and underscores.
    const char* name;
    std::vector<int> start;
    std::function<void(Pattern&)> edit;
    std::vector<int> expected;
};

class PatternNoteEdits : public ::testing::TestWithParam<NoteEditCase> {};

// Each row builds its start pattern, runs its edit and compares every note within the length.
TEST_P(PatternNoteEdits, GiveExpectedNotes)
{
    const NoteEditCase& c = GetParam();
    Pattern p = makePattern(c.start);
    c.edit(p);
    EXPECT_EQ(notesOf(p), c.expected);
}

// Transposing moves only sounding notes by one, and does nothing at all when any note is already
// at 60 (up) or 1 (down). foldOctaves moves each note by whole octaves into 25..36, for example 1
// to 25, 37 to 25, 60 to 36 and 13 to 25, and leaves rests at 0. Shifts rotate with wrap-around.
// clearNotes sets every note to 25 and clearSteps sets every note to 0, rests included.
INSTANTIATE_TEST_SUITE_P(
    Table, PatternNoteEdits,
    ::testing::Values(
        NoteEditCase{"transposeUp", {1, 0, 30, 59}, [](Pattern& p) { p.transposeUp(); }, {2, 0, 31, 60}},
        NoteEditCase{"transposeUpAtTop", {1, 0, 60}, [](Pattern& p) { p.transposeUp(); }, {1, 0, 60}},
        NoteEditCase{"transposeDown", {2, 0, 60}, [](Pattern& p) { p.transposeDown(); }, {1, 0, 59}},
        NoteEditCase{"transposeDownAtBottom", {1, 0, 30}, [](Pattern& p) { p.transposeDown(); }, {1, 0, 30}},
        NoteEditCase{"transposeRestsOnly",
                     {0, 0},
                     [](Pattern& p) {
                         // With only rests there is nothing to move in either direction.
                         p.transposeDown();
                         p.transposeUp();
                     },
                     {0, 0}},
        NoteEditCase{
            "shiftLeft", {1, 2, 3, 4}, [](Pattern& p) { p.shiftLeft(Pattern::kShiftWholeStep); }, {2, 3, 4, 1}},
        NoteEditCase{"shiftRight", {1, 2, 3, 4}, [](Pattern& p) { p.shiftRight(Pattern::kShiftNote); }, {4, 1, 2, 3}},
        NoteEditCase{"shiftSlideOnlyKeepsNotes",
                     {1, 2, 3, 4},
                     [](Pattern& p) { p.shiftLeft(Pattern::kShiftSlide); },
                     {1, 2, 3, 4}},
        NoteEditCase{"shiftLengthOne",
                     {9},
                     [](Pattern& p) {
                         // With a single step and an empty field mask, neither shift moves the
                         // note 9.
                         p.shiftLeft(0);
                         p.shiftRight(0);
                     },
                     {9}},
        NoteEditCase{"foldOctaves",
                     {1, 12, 37, 60, 25, 36, 0, 13},
                     [](Pattern& p) { p.foldOctaves(); },
                     {25, 36, 25, 36, 25, 36, 0, 25}},
        NoteEditCase{"clearNotes", {0, 7}, [](Pattern& p) { p.clearNotes(); }, {25, 25}},
        NoteEditCase{"clearSteps", {3, 7}, [](Pattern& p) { p.clearSteps(); }, {0, 0}},
        NoteEditCase{"reset", {3, 7}, [](Pattern& p) { p.reset(); }, {25, 25}}),
    [](const ::testing::TestParamInfo<NoteEditCase>& info) { return std::string(info.param.name); });

// The shift mask picks the fields that rotate. kShiftSlide moves the slide from step 0 to step 3
// and leaves the accent on step 1. kShiftAccent to the right then moves that accent to step 2 and
// leaves pan alone. kShiftWholeStep carries pan 0.1 from step 0 to step 3. Under every mask,
// positions stay tied to their step index.
TEST(Pattern, ShiftMovesOnlyTheChosenFields)
{
    Pattern p = makePattern({1, 2, 3, 4});
    p.step(0)->slide = 1;
    p.step(1)->accent = 1;
    p.step(0)->pan = 0.1;
    p.shiftLeft(Pattern::kShiftSlide);
    EXPECT_EQ(p.step(3)->slide, 1);
    EXPECT_EQ(p.step(0)->slide, 0);
    EXPECT_EQ(p.step(1)->accent, 1);
    p.shiftRight(Pattern::kShiftAccent);
    EXPECT_EQ(p.step(2)->accent, 1);
    EXPECT_EQ(p.step(0)->pan, 0.1);
    p.shiftLeft(Pattern::kShiftWholeStep);
    EXPECT_EQ(p.step(3)->pan, 0.1);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(p.step(i)->position, 0.25 * i); // positions never move
}

// Copy and paste across lengths: clipboard of C steps pasted into L steps.
struct PasteCase {
    // Number of steps in the source, which the clipboard takes over.
    int clipLength;
    // The target's own length, which pasting must keep.
    int targetLength;
};

class PatternPaste : public ::testing::TestWithParam<PasteCase> {};

// copyStepsFrom gives the 64-step clipboard the source's length. pasteFrom keeps the target's
// length and repeats the clipboard with a period of min(clip, target). Clip 3 into 16 gives notes
// 1,2,3,1,2,3,..., and clip 16 into 4 gives 1..4. Notes, accents and pan are carried over.
// Positions end on the 0.25 * i grid, without the source's 0.05 offset.
TEST_P(PatternPaste, RepeatsTheClipboardAndKeepsTheTargetLength)
{
    const PasteCase c = GetParam();
    Pattern source(c.clipLength);
    for (int i = 0; i < c.clipLength; ++i) {
        source.setNote(i + 1, i);
        // Accent alternates with the step index, so the repeat period is checked on accents as
        // well as notes.
        source.setAccent(i & 1, i);
        source.setPan(i, 0.25f);
        source.setStepPosition(i, 0.25 * i + 0.05);
    }
    Pattern clipboard(64);
    clipboard.copyStepsFrom(source);
    EXPECT_EQ(clipboard.length(), c.clipLength);

    Pattern target(c.targetLength);
    target.retime(0.09375);
    // Clearing the mark after retime lets the test see that the paste alone sets changed.
    target.changed = false;
    target.pasteFrom(clipboard);
    EXPECT_TRUE(target.changed);
    EXPECT_EQ(target.length(), c.targetLength);
    const int period = std::min(c.clipLength, c.targetLength);
    for (int i = 0; i < c.targetLength; ++i) {
        EXPECT_EQ(target.step(i)->note, i % period + 1) << i;
        EXPECT_EQ(target.step(i)->accent, (i % period) & 1);
        EXPECT_EQ(target.step(i)->pan, 0.25);
        EXPECT_DOUBLE_EQ(target.step(i)->position, 0.25 * i);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PatternPaste,
                         ::testing::Values(PasteCase{3, 16}, PasteCase{16, 4}, PasteCase{1, 64}, PasteCase{64, 1},
                                           PasteCase{16, 16}),
                         [](const ::testing::TestParamInfo<PasteCase>& info) {
                             return "clip" + std::to_string(info.param.clipLength) + "into" +
                                    std::to_string(info.param.targetLength);
                         });

// setLength(0) clamps the clipboard to one step, so its note 9 repeats over all 8 target steps,
// and every step index modulo the clip length is 0.
TEST(Pattern, PasteFromAClampedLengthNeverDividesByZero)
{
    Pattern clipboard(64);
    clipboard.setLength(0); // clamps to 1
    clipboard.step(0)->note = 9;
    Pattern target(8);
    target.pasteFrom(clipboard);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(target.step(i)->note, 9);
}

// buildReversedFrom takes the source's length and runs notes, accents and slides backwards. The
// accent on step 0 lands on step 3 and the slide on step 1 lands on step 2. Pan values stay at
// their own index.
TEST(Pattern, ReversedCopyRunsNotesBackwardsAndKeepsFineValuesInPlace)
{
    Pattern p = makePattern({1, 2, 3, 4});
    const double pans[4] = {0.1, 0.2, 0.3, 0.4};
    for (int i = 0; i < 4; ++i)
        p.step(i)->pan = pans[i];
    p.step(0)->accent = 1;
    p.step(1)->slide = 1;
    Pattern rev(64);
    rev.buildReversedFrom(p);
    EXPECT_EQ(rev.length(), 4);
    EXPECT_EQ(notesOf(rev), (std::vector<int>{4, 3, 2, 1}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rev.step(i)->pan, pans[i]);
    EXPECT_EQ(rev.step(3)->accent, 1);
    EXPECT_EQ(rev.step(2)->slide, 1);
}

// randomizeOctaves keeps rests and keeps every sounding note within 1..60. randomizeNotes keeps
// rests and draws from 13..59. randomizePan clears changed even when it was set before, and keeps
// pan within 0..1.
TEST(Pattern, RandomActionsStayInRangeAndClearTheMark)
{
    std::srand(99);
    Pattern p(64);
    for (int i = 0; i < 64; ++i)
        p.setNote(1 + (i % 60), i);
    p.setNote(0, 3);
    p.randomizeOctaves();
    for (int i = 0; i < 64; ++i) {
        const int n = p.step(i)->note;
        EXPECT_TRUE(i == 3 ? n == 0 : (n >= 1 && n <= 60)) << n;
    }
    p.randomizeNotes();
    EXPECT_EQ(p.step(3)->note, 0);
    for (int i = 0; i < 64; ++i) {
        if (i == 3)
            continue;
        EXPECT_TRUE(p.step(i)->note >= 13 && p.step(i)->note <= 59) << p.step(i)->note;
    }
    p.changed = true;
    p.randomizePan();
    EXPECT_FALSE(p.changed);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(p.step(i)->pan >= 0.0 && p.step(i)->pan <= 1.0);
    p.randomizeSlides();
    p.randomizeAccents();
    int slides = 0, accents = 0;
    for (int i = 0; i < 64; ++i) {
        slides += p.step(i)->slide;
        accents += p.step(i)->accent;
    }
    // 28 % of 64 steps is about 18 slides and 36 % is about 23 accents, and the wide bands leave
    // room for a single seeded run.
    EXPECT_GT(slides, 2); // about 28 %
    EXPECT_LT(slides, 40);
    EXPECT_GT(accents, 5); // about 36 %
    EXPECT_LT(accents, 45);
}

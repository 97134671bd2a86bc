// The sequencer page: pattern bar, length, step pages, step cells, pattern commands and the
// randomiser row, clicked and dragged through the frame.
#include "PageTestRig.h"

namespace r7qx::editor::test {
namespace {

// Centre of the cell of column c in a row (0 octave, 1 note, 2 on/off).
ui::Point cell(int32_t column, int32_t row)
{
    // Rows are 24 pixels apart and columns 60, so cell(3, 1) is (121 + 180 + 27, 564 + 10) = (328,
    // 574); the row index is not checked and must be 0, 1 or 2.
    static const double kRowTops[3]{540, 564, 588};
    return {121 + 60.0 * column + 27, kRowTops[row] + 10};
}

// One decoded SetPatternNote message, fields in the order they sit in the message bytes.
struct StepSent {
    int32_t pattern, step, note;
};

// Keeps only SetPatternNote messages of exactly 12 bytes, reading pattern, step and note from byte
// offsets 0, 4 and 8; any other message is skipped, so a malformed one counts as not sent.
std::vector<StepSent> stepEdits(const RecordingController& c)
{
    std::vector<StepSent> out;
    for (const Recorded* m : c.messages())
        if (m->key == "SetPatternNote" && m->bytes.size() == 12)
            out.push_back({static_cast<int32_t>(u32At(m->bytes, 0)), static_cast<int32_t>(u32At(m->bytes, 4)),
                           static_cast<int32_t>(u32At(m->bytes, 8))});
    return out;
}

// Arp mode with pattern 4 of 16 steps on screen; clear() comes last so each test sees only what
// its own clicks send.
class SequencerPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.arpMode();
        rig.showPattern(4, 16);
        rig.clear();
    }
    PageRig rig;
};

// note is the step's value before the click, row picks octave, note or on/off, right selects a
// right click, and expected is the note that must be sent.
struct StepCase {
    const char* name;
    uint32_t note;
    int32_t row;
    bool right;
    uint32_t expected;
};

// One click on a cell of step 1: the note it sends.
const StepCase kStepClicks[]{
    {"OnOffRestSwitchesOn", 0, 2, false, 25},
    {"OnOffSoundingGoesToRest", 13, 2, false, 0},
    {"OnOffRightToggles", 30, 2, true, 0},
    {"NoteUp", 25, 1, false, 26},
    {"NoteDown", 25, 1, true, 24},
    {"NoteOfRestStartsAtOne", 0, 1, false, 2},
    {"NoteTopStays", 60, 1, false, 60},
    {"OctaveUp", 25, 0, false, 37},
    {"OctaveDownClampsAtOne", 5, 0, true, 1},
    {"OctaveUpClampsAt60", 55, 0, false, 60},
    // Notes 61..71 come from the randomiser: a click moves them its own way, never down to 60.
    {"RandomNoteUp", 65, 1, false, 66},
    {"RandomNoteDown", 65, 1, true, 64},
    {"RandomNoteOctaveUpStopsAt71", 65, 0, false, 71},
    {"RandomNoteOctaveDown", 70, 0, true, 58},
    {"RandomTopNoteUpStays", 71, 1, false, 71},
};

class StepClicks : public ::testing::TestWithParam<StepCase> {};

// Each case gets a fresh rig with pattern 5 and step 1 set to the case's note, so one click must
// send exactly one edit for pattern 5, step 0, and also update the panel's own pattern record.
TEST_P(StepClicks, SendTheNewNoteWithThePatternShown)
{
    const StepCase& c = GetParam();
    PageRig rig;
    rig.arpMode();
    rig.showPattern(5, 16, {c.note});
    rig.clear();
    const ui::Point at = cell(0, c.row);
    rig.click(at.x, at.y, c.right);
    const auto sent = stepEdits(rig.controller);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].pattern, 5);
    EXPECT_EQ(sent[0].step, 0);
    EXPECT_EQ(sent[0].note, static_cast<int32_t>(c.expected));
    EXPECT_EQ(rig.panel->patternRecord().steps[0].note, c.expected);
    EXPECT_TRUE(rig.controller.performed().empty()); // a step is no parameter
}

// Each case's name becomes the test name, so names must stay unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Cells, StepClicks, ::testing::ValuesIn(kStepClicks),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixture showed pattern 4; the edit must follow the pattern most recently shown, and column 3
// is step index 3.
TEST_F(SequencerPage, StepEditCarriesThePatternOnScreenAfterASwitch)
{
    // The processor switched to pattern 6 and said so; the click goes with pattern 6.
    rig.showPattern(6, 16, {25});
    const ui::Point at = cell(3, 1);
    rig.click(at.x, at.y);
    const auto sent = stepEdits(rig.controller);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].pattern, 6);
    EXPECT_EQ(sent[0].step, 3);
}

// Eight drag units make one note step: the press itself sends 26, 20 up gives two steps with 4
// left over, 4 more completes a third, and 1 back down is short of a step, so three edits in all.
TEST_F(SequencerPage, StepDragMovesEightUnitsPerStep)
{
    const ui::Point at = cell(2, 1);
    rig.press(at.x, at.y);       // 25 -> 26
    rig.moveTo(at.x, at.y - 20); // +2 -> 28, 4 units carried
    rig.moveTo(at.x, at.y - 24); // +1 -> 29
    rig.moveTo(at.x, at.y - 23); // nothing
    rig.release(at.x, at.y - 23);
    const auto sent = stepEdits(rig.controller);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].note, 26);
    EXPECT_EQ(sent[1].note, 28);
    EXPECT_EQ(sent[2].note, 29);
}

// A drag of 8 units up or down is one step on the on/off row, toggling between a rest (0) and the
// note 25.
TEST_F(SequencerPage, OnOffDragUpRestoresANoteAndDownMakesARest)
{
    rig.showPattern(4, 16, {13});
    const ui::Point at = cell(0, 2);
    rig.press(at.x, at.y);      // click: 13 -> rest
    rig.moveTo(at.x, at.y - 8); // up: rest -> 25
    rig.moveTo(at.x, at.y + 8); // down: rest
    rig.release(at.x, at.y + 8);
    const auto sent = stepEdits(rig.controller);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].note, 0);
    EXPECT_EQ(sent[1].note, 25);
    EXPECT_EQ(sent[2].note, 0);
}

// The click at (735, 505) moves to step page 2, where column c is step index 16 + c; with length
// 20, column 3 is index 19 and column 4 is past the end. The later page clicks are cleared first
// so only cell clicks would be logged.
TEST_F(SequencerPage, StepsBeyondTheLengthCannotBeClicked)
{
    rig.showPattern(4, 20);
    rig.click(735, 505); // page 17 - 32
    EXPECT_EQ(PanelTestAccess::sequencer(*rig.panel).stepPage(), 1);
    rig.clear();
    // Steps 17 to 20 are in range, 21 onwards are not.
    rig.click(cell(3, 1).x, cell(3, 1).y);
    rig.click(cell(4, 1).x, cell(4, 1).y);
    rig.click(cell(15, 2).x, cell(15, 2).y);
    const auto sent = stepEdits(rig.controller);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].step, 19);

    // Pages 3 and 4 of a 16-step pattern show nothing to click at all.
    rig.showPattern(4, 16);
    for (double page : {850.0, 970.0}) {
        rig.click(page, 505);
        rig.clear();
        for (int32_t c : {0, 7, 15})
            for (int32_t r = 0; r < 3; ++r)
                rig.click(cell(c, r).x, cell(c, r).y);
        EXPECT_TRUE(rig.controller.log.empty());
    }
}

// The press alone lengthens 16 to 17; the value sent is (length - 1) / 64, so 17 sends 16/64 and
// 19 sends 18/64, both inside one begin/end pair. The right click then takes 19 to 18, sending
// 17/64.
TEST_F(SequencerPage, LengthLeftDragsUpInOneEditRightShortens)
{
    rig.press(550, 507);
    EXPECT_EQ(rig.panel->patternRecord().length, 17u);
    rig.moveTo(550, 487); // 20 up: +2
    EXPECT_EQ(rig.panel->patternRecord().length, 19u);
    rig.release(550, 487);
    const auto edits = rig.controller.performed();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0], std::make_pair(int32_t(pid::NbStep), 16.0 / 64.0));
    EXPECT_EQ(edits[1], std::make_pair(int32_t(pid::NbStep), 18.0 / 64.0));
    EXPECT_EQ(rig.controller.log.front().kind, Recorded::Begin);
    EXPECT_EQ(rig.controller.log.back().kind, Recorded::End);
    EXPECT_TRUE(rig.controller.editsBalanced());

    rig.clear();
    rig.click(550, 507, true);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    EXPECT_EQ(rig.controller.performed()[0], std::make_pair(int32_t(pid::NbStep), 17.0 / 64.0));
    EXPECT_TRUE(rig.controller.editsBalanced());
}

// At 64 a left click resends 63/64, and at 1 a right click resends 0.0, so neither end moves past
// its bound.
TEST_F(SequencerPage, LengthStaysWithinOneToSixtyFour)
{
    rig.showPattern(4, 64);
    rig.click(550, 507);
    EXPECT_EQ(rig.controller.performed().back().second, 63.0 / 64.0);
    rig.showPattern(4, 1);
    rig.clear();
    rig.click(550, 507, true);
    EXPECT_EQ(rig.controller.performed().back().second, 0.0);
    EXPECT_EQ(rig.panel->patternRecord().length, 1u);
}

// x = 302 hits the seventh button (index 6); the trigger is normalised over 31, giving 6/31, and
// is followed by a needUpdateDisplay message.
TEST_F(SequencerPage, PatternButtonTriggersAndAsksForTheDisplay)
{
    rig.click(100 + 32 * 6 + 10, 507); // pattern 7
    const auto edits = rig.controller.performed();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, pid::PatternTrigger);
    EXPECT_DOUBLE_EQ(edits[0].second, 6.0 / 31.0);
    const auto messages = rig.controller.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->key, "needUpdateDisplay");
    EXPECT_EQ(messages[0]->bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
}

// Buttons sit 134 pixels apart from x = 29, clicked 60 in (89 to 1027); each sends its key with
// the shown pattern, 4, then needUpdateDisplay.
TEST_F(SequencerPage, EditButtonsSendTheirCommandForTheShownPattern)
{
    const char* const keys[8]{"copy",          "paste",       "shiftleft", "shiftright",
                              "transposedown", "transposeup", "random",    "clear"};
    for (int32_t k = 0; k < 8; ++k) {
        rig.clear();
        rig.click(29 + 134 * k + 60, 631);
        const auto messages = rig.controller.messages();
        ASSERT_EQ(messages.size(), 2u) << keys[k];
        EXPECT_EQ(messages[0]->kind, Recorded::Int);
        EXPECT_EQ(messages[0]->key, keys[k]);
        EXPECT_EQ(messages[0]->integer, 4);
        EXPECT_EQ(messages[1]->key, "needUpdateDisplay");
    }
}

// SCALE toggles 0x200, so 0x401 becomes 0x601; NOTES then clears 0x001, leaving 0x600. The word is
// sent whole and the controller keeps it.
TEST_F(SequencerPage, RandomFlagsToggleTheirBitAndSendTheWord)
{
    rig.controller.flags = 0x401;
    rig.click(600, 663); // SCALE
    ASSERT_EQ(rig.controller.messages().size(), 1u);
    EXPECT_EQ(rig.controller.messages()[0]->key, "SetRandomFlags");
    EXPECT_EQ(rig.controller.messages()[0]->integer, 0x601);
    EXPECT_EQ(rig.controller.flags, 0x601);
    rig.click(200, 663); // NOTES
    EXPECT_EQ(rig.controller.flags, 0x600);
}

// RANGE moves in quarters and wraps from 1.0 to 0.0; ROOT moves in twelfths of 1/11 each and wraps
// the same way.
TEST_F(SequencerPage, RandomiserButtonsCycle)
{
    struct Case {
        int32_t id;
        double before;
        double x;
        double after;
    };
    const Case cases[]{
        {pid::RndRange, 1.0, 330, 0.0},       // RANGE 5 -> 1
        {pid::RndRange, 0.25, 330, 0.5},      // RANGE 2 -> 3
        {pid::RndRoot, 1.0, 470, 0.0},        // ROOT B -> C
        {pid::RndRoot, 0.0, 470, 1.0 / 11.0}, // ROOT C -> C#
    };
    for (const Case& c : cases) {
        rig.setParam(c.id, c.before);
        rig.clear();
        rig.click(c.x, 698);
        ASSERT_EQ(rig.controller.performed().size(), 1u);
        EXPECT_EQ(rig.controller.performed()[0].first, c.id);
        EXPECT_NEAR(rig.controller.performed()[0].second, c.after, 1e-12);
    }
    rig.clear();
    // A press and release on the rack value must make a single edit, to 0.5.
    rig.press(554 + 8 + 55, 690); // EMPTY PROB rack value
    rig.release(554 + 8 + 55, 690);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    EXPECT_NEAR(rig.controller.performed()[0].second, 0.5, 1e-12);
}

// The scale value is index / 21, so 7/21 opens the menu at entry 7; anchored near y = 698, its 22
// entries place it above, ending at 677.
TEST_F(SequencerPage, ScaleButtonOpensTheScaleMenuAtTheCurrentScale)
{
    rig.setParam(pid::RndScale, 7.0 / 21.0);
    rig.click(100, 698);
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    EXPECT_EQ(PanelTestAccess::scaleMenu(*rig.panel)->currentIndex(), 7);
    // 22 entries anchored at the bottom: it opens above its anchor.
    EXPECT_EQ(menuRect(*rig.panel), ui::Rect(29, 357, 262, 677));
}

// Step 1 sounds (25) and step 2 rests (0), with step index 1 as the current step; on/off cells are
// sampled 5 and 3 pixels inside their corners.
TEST_F(SequencerPage, CurrentStepAndSoundingCellsPaintInTheirColours)
{
    rig.showPattern(4, 16, {25, 0}, 1);
    const ui::Image image = rig.paint();
    EXPECT_EQ(image.pixel(121 + 5, 588 + 3), ui::Color(36, 112, 156)); // step 1 ON
    EXPECT_EQ(image.pixel(181 + 5, 588 + 3), ui::Color(10, 24, 34));   // step 2 OFF
    // The header of the current step (2) is amber, the others are not.
    const auto amberIn = [&image](int left) {
        for (int y = 522; y < 538; ++y)
            for (int x = left; x < left + 54; ++x) {
                const ui::Color p = image.pixel(x, y);
                if (p.r > 180 && p.r - p.b > 90)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(amberIn(181));
    EXPECT_FALSE(amberIn(121));
}

} // namespace
} // namespace r7qx::editor::test

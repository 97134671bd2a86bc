// The panel core: hit regions, the mouse rules, edits through the controller, the internal
// menu's opening and scrolling, the native controls' changes and the pattern display.
#include "EditorFakes.h"
#include "PanelTestAccess.h"

#include "editor/PanelQ44M.h"
#include "editor/PresetNames.h"
#include "ui/Frame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace r7qx;
using namespace r7qx::editor;
using namespace r7qx::editor::test;
using ui::Point;
using ui::Rect;
namespace buttons = ui::buttons;

namespace {

// A panel whose paint registers the regions a test asks for instead of the pages.
class ScriptedPanel : public PanelQ44M {
public:
    using PanelQ44M::PanelQ44M;
    // One region to register: its rect, the parameter its handler sets (-1 for none) and the name
    // written to calls.
    struct Spec {
        Rect rect;
        int32_t paramId;
        std::string name;
    };
    std::vector<Spec> specs;
    std::vector<KeyRegion> keys;
    std::vector<std::string> calls; // "name x,y R" per handler call

    // Rebuilds the regions from specs and keys on every paint, so a change to specs takes effect
    // only after the next paint.
    void draw(ui::DrawContext&) override
    {
        PanelPainter& painter = PanelTestAccess::painter(*this);
        painter.clearRegions();
        for (const auto& s : specs) {
            const std::string name = s.name;
            // The handler captures copies of the spec's fields, so it does not read specs when it
            // runs.
            const int32_t id = s.paramId;
            const double top = s.rect.top, height = s.rect.height();
            painter.addRegion(
                s.rect,
                [this, name, id, top, height](const Point& p, bool right) {
                    calls.push_back(name + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) +
                                    (right ? " R" : ""));
                    // Maps y to a value from 1 at the rect's top to 0 at its bottom. In Rect(100,
                    // 100, 150, 200), y 150 gives (100 + 100 - 150) / 100 = 0.5.
                    if (id >= 0)
                        messenger().setValue(id, (top + height - p.y) / height);
                },
                id);
        }
        for (const auto& k : keys)
            painter.addKeyRegion(k.rect, k.note);
    }
};

struct PanelRig {
    FakeController controller;
    ui::Frame frame{Rect(0, 0, 1120, 752)};
    ScriptedPanel* panel;
    uint64_t clock = 10000;

    PanelRig() { panel = frame.emplaceView<ScriptedPanel>(&controller); }
    void paint() { frame.render(); }
    // Paints first so the regions match the current specs. It also adds 1000 to clock before each
    // press, so no two presses form a double-click.
    void down(Point p, uint32_t b)
    {
        paint();
        frame.mouseDown(p, b, clock += 1000);
    }
    void move(Point p, uint32_t b) { frame.mouseMoved(p, b); }
    void up(Point p, uint32_t b) { frame.mouseUp(p, b); }
};

using Log = std::vector<std::string>;

} // namespace

TEST(PanelCore, DragEditIsOneBracketWithAValuePerMove)
{
    PanelRig rig;
    rig.panel->specs = {{Rect(100, 100, 150, 200), 3, "cutoff"}};
    rig.down({120, 150}, buttons::kLeft);
    rig.move({120, 125}, buttons::kLeft);
    // y 400 gives (200 - 400) / 100 = -2, which the messenger clamps to 0.000; the earlier y 125
    // gave 0.75.
    rig.move({120, 400}, buttons::kLeft); // past the end: clamped
    rig.up({120, 400}, buttons::kLeft);
    EXPECT_EQ(rig.controller.edits, (Log{"begin 3", "set 3 0.500", "perform 3 0.500", "set 3 0.750", "perform 3 0.750",
                                         "set 3 0.000", "perform 3 0.000", "end 3"}));
    // After the release, no parameter counts as dragged.
    EXPECT_EQ(PanelTestAccess::draggedParameter(*rig.panel), -1);
}

TEST(PanelCore, RightPressCallsTheHandlerOnceAndDoesNotDrag)
{
    PanelRig rig;
    rig.panel->specs = {{Rect(100, 100, 150, 200), 4, "peak"}};
    // The right press at y 180 calls the handler once with R. The move afterwards sets nothing,
    // yet the press still opens and closes one edit.
    rig.down({110, 180}, buttons::kRight);
    rig.move({110, 120}, buttons::kRight);
    rig.up({110, 120}, buttons::kRight);
    EXPECT_EQ(rig.panel->calls, (Log{"peak 110,180 R"}));
    EXPECT_EQ(rig.controller.editsOf("begin"), (Log{"begin 4"}));
    EXPECT_EQ(rig.controller.editsOf("end"), (Log{"end 4"}));
}

TEST(PanelCore, PressesThatAreNotOneButtonAreNotHandled)
{
    PanelRig rig;
    rig.panel->specs = {{Rect(0, 0, 1120, 752), 3, "all"}};
    // The middle button, left and right together, and buttons 4 and 5 are each refused before any
    // handler runs.
    for (uint32_t b : {buttons::kMiddle, buttons::kLeft | buttons::kRight, buttons::kButton4, buttons::kButton5}) {
        rig.paint();
        EXPECT_EQ(rig.panel->onMouseDown({10, 10}, b), ui::MouseResult::NotHandled) << b;
    }
    EXPECT_TRUE(rig.panel->calls.empty());
    EXPECT_TRUE(rig.controller.edits.empty());
}

TEST(PanelCore, LaterRegionsWinAndEmptySpaceIsConsumed)
{
    PanelRig rig;
    rig.panel->specs = {{Rect(0, 0, 200, 200), -1, "under"}, {Rect(50, 50, 100, 100), -1, "over"}};
    // (60, 60) lies in both rects; over was added last and wins.
    rig.down({60, 60}, buttons::kLeft);
    rig.up({60, 60}, buttons::kLeft);
    rig.down({10, 10}, buttons::kLeft);
    rig.up({10, 10}, buttons::kLeft);
    // Edges: left/top inside, right/bottom outside.
    rig.down({100, 50}, buttons::kLeft);
    rig.up({100, 50}, buttons::kLeft);
    // (100, 50) is on the right edge of over, which counts as outside, so under takes it.
    EXPECT_EQ(rig.panel->calls, (Log{"over 60,60", "under 10,10", "under 100,50"}));
    rig.paint();
    // A press that hits no region is still reported as Handled, and it calls no handler.
    EXPECT_EQ(rig.panel->onMouseDown({500, 500}, buttons::kLeft), ui::MouseResult::Handled);
    EXPECT_EQ(rig.panel->calls.size(), 3u);
    EXPECT_TRUE(rig.controller.edits.empty());
}

TEST(PanelCore, DoubleOrControlClickResetsTuningOnly)
{
    // extra is ORed onto the left button. resets says whether the press sets the parameter
    // straight to 0.5 instead of calling the handler.
    struct Case {
        const char* name;
        int32_t param;
        uint32_t extra;
        bool resets;
    } cases[] = {
        {"double-click on Tuning", PanelQ44M::kTuningParam, buttons::kDoubleClick, true},
        {"control-click on Tuning", PanelQ44M::kTuningParam, buttons::kControl, true},
        {"plain click on Tuning", PanelQ44M::kTuningParam, 0, false},
        {"double-click on another fader", 3, buttons::kDoubleClick, false},
    };
    for (const auto& c : cases) {
        PanelRig rig;
        rig.panel->specs = {{Rect(100, 100, 150, 200), c.param, "fader"}};
        rig.controller.values[c.param] = 0.9;
        rig.paint();
        // Without a reset, the handler maps y 190 to (200 - 190) / 100 = 0.1, which the else
        // branch checks. With a reset, the handler is skipped and 0.9 becomes 0.5.
        rig.panel->onMouseDown({120, 190}, buttons::kLeft | c.extra);
        rig.panel->onMouseUp({120, 190}, buttons::kLeft);
        const std::string id = std::to_string(c.param);
        if (c.resets) {
            EXPECT_EQ(rig.controller.edits,
                      (Log{"begin " + id, "set " + id + " 0.500", "perform " + id + " 0.500", "end " + id}))
                << c.name;
            EXPECT_TRUE(rig.panel->calls.empty()) << c.name << ": the fader does not jump";
        } else {
            EXPECT_EQ(rig.panel->calls.size(), 1u) << c.name;
            EXPECT_EQ(rig.controller.values[c.param], 0.1) << c.name;
        }
    }
    // Through the frame: the second of two quick clicks is the double-click.
    PanelRig rig;
    rig.panel->specs = {{Rect(100, 100, 150, 200), PanelQ44M::kTuningParam, "tune"}};
    rig.paint();
    // The two presses are 200 ms apart, and the frame marks the second as a double-click. The
    // first click alone already sets (200 - 150) / 100 = 0.5, so the two begin/end pairs are what
    // show that both presses made an edit.
    rig.frame.mouseDown({120, 150}, buttons::kLeft, 1000);
    rig.frame.mouseUp({120, 150}, buttons::kLeft);
    rig.paint();
    rig.frame.mouseDown({121, 150}, buttons::kLeft, 1200);
    rig.frame.mouseUp({121, 150}, buttons::kLeft);
    EXPECT_EQ(rig.controller.values[PanelQ44M::kTuningParam], 0.5);
    EXPECT_EQ(rig.controller.editsOf("begin").size(), 2u);
    EXPECT_EQ(rig.controller.editsOf("end").size(), 2u);
}

TEST(PanelCore, AnEditLeftOpenIsEndedBeforeTheNextBegins)
{
    PanelRig rig;
    rig.panel->specs = {{Rect(0, 0, 100, 100), 3, "a"}, {Rect(200, 0, 300, 100), 4, "b"}};
    rig.paint();
    rig.panel->onMouseDown({50, 50}, buttons::kLeft);
    // The release never arrives; the next press opens another edit.
    rig.paint();
    rig.panel->onMouseDown({250, 50}, buttons::kLeft);
    rig.panel->onMouseUp({250, 50}, buttons::kLeft);
    EXPECT_EQ(rig.controller.editsOf("begin"), (Log{"begin 3", "begin 4"}));
    EXPECT_EQ(rig.controller.editsOf("end"), (Log{"end 3", "end 4"}));
    const auto& e = rig.controller.edits;
    // end 3 must come before begin 4 in the log, so edits never nest.
    EXPECT_LT(std::find(e.begin(), e.end(), "end 3"), std::find(e.begin(), e.end(), "begin 4"));
}

TEST(PanelCore, CancelEndsTheEditAndReleasesTheNote)
{
    PanelRig rig;
    rig.panel->specs = {{Rect(0, 0, 100, 100), 3, "a"}};
    rig.down({50, 50}, buttons::kLeft);
    // A key is held during the drag, so the cancel must end the edit and also send a release for
    // the key.
    rig.panel->pressKey(60);
    rig.frame.mouseCancel();
    EXPECT_EQ(rig.controller.editsOf("end"), (Log{"end 3"}));
    const auto notes = rig.controller.messagesWithKey("midiFromUI");
    ASSERT_EQ(notes.size(), 2u);
    // The second message's word 0 is 0x80, the release word, and its word 1 is the note.
    EXPECT_EQ(notes[1].u32(0), 0x80u);
    EXPECT_EQ(notes[1].u32(1), 60u);
    EXPECT_EQ(rig.panel->heldNote(), -1);
    // Moves after the cancel drag nothing.
    rig.move({50, 10}, buttons::kLeft);
    // The only set is the one from the press at y 50.
    EXPECT_EQ(rig.controller.editsOf("set").size(), 1u);
}

TEST(PanelCore, KeyboardGlideNeedsTheLeftButtonAloneWithoutShiftOrControl)
{
    PanelRig rig;
    rig.panel->keys = {{Rect(0, 600, 20, 700), 48}, {Rect(20, 600, 40, 700), 49}};
    rig.paint();
    // Sets keyboardHeld directly, which is the state in which moves over the keys are judged for a
    // glide.
    panelState(*rig.panel).keyboardHeld = true;
    rig.panel->pressKey(48);
    // (30, 650) is inside key 49, but Shift blocks the glide.
    rig.panel->onMouseMoved({30, 650}, buttons::kLeft | buttons::kShift); // no glide
    EXPECT_EQ(rig.panel->heldNote(), 48);
    rig.panel->onMouseMoved({30, 650}, buttons::kLeft | buttons::kAlt); // Alt is not counted
    EXPECT_EQ(rig.panel->heldNote(), 49);
    rig.panel->onMouseMoved({10, 650}, buttons::kLeft | buttons::kControl); // no glide
    EXPECT_EQ(rig.panel->heldNote(), 49);
    // Leaving the keys releases the held note instead of gliding.
    rig.panel->onMouseMoved({500, 650}, buttons::kLeft); // off the keys: released
    EXPECT_EQ(rig.panel->heldNote(), -1);
    std::vector<std::pair<uint32_t, uint32_t>> notes;
    for (const auto& m : rig.controller.messagesWithKey("midiFromUI")) {
        ASSERT_EQ(m.bytes.size(), 16u);
        notes.push_back({m.u32(0), m.u32(1)});
        // Each payload is 16 bytes. Word 2 is 100 with the 0x90 press word and 0 with the 0x80
        // release word.
        EXPECT_EQ(m.u32(2), m.u32(0) == 0x90 ? 100u : 0u);
    }
    EXPECT_EQ(notes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x90, 48}, {0x80, 48}, {0x90, 49}, {0x80, 49}}));
}

TEST(PanelCore, InternalMenuPlacementClosingAndWheel)
{
    PanelRig rig;
    rig.panel->createNativeControls();
    ui::OptionMenu* scale = PanelTestAccess::scaleMenu(*rig.panel);
    ASSERT_NE(scale, nullptr);
    ASSERT_EQ(scale->count(), 22);
    rig.panel->openInternalMenu(scale, "SCALE");
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    // Anchored at the bottom: opens above (height 22 x 12 + 56).
    EXPECT_EQ(menuRect(*rig.panel), Rect(29, 357, 262, 677));
    const Point inside{100, 500};
    // Each wheel event moves three rows, so -1 takes the scroll from 0 to 3.
    EXPECT_TRUE(rig.panel->onWheel(inside, ui::WheelAxis::Vertical, -1, 0));
    EXPECT_EQ(menuScroll(*rig.panel), 3);
    for (int i = 0; i < 5; ++i)
        rig.panel->onWheel(inside, ui::WheelAxis::Vertical, -1, 0);
    // Six notches would reach 18, but the scroll stops at 22 entries minus 12 visible rows, which
    // is 10.
    EXPECT_EQ(menuScroll(*rig.panel), 10); // n - 12
    rig.panel->onWheel(inside, ui::WheelAxis::Vertical, 2, 0);
    // A delta of +2 still moves three rows, from 10 back to 7; five more events stop at 0.
    EXPECT_EQ(menuScroll(*rig.panel), 7);
    for (int i = 0; i < 5; ++i)
        rig.panel->onWheel(inside, ui::WheelAxis::Vertical, 2, 0);
    EXPECT_EQ(menuScroll(*rig.panel), 0);
    // A wheel outside the menu's rect is not consumed.
    EXPECT_FALSE(rig.panel->onWheel({600, 100}, ui::WheelAxis::Vertical, -1, 0));

    // A short menu opens below its anchor and never scrolls.
    rig.panel->openInternalMenu(PanelTestAccess::arpSpeedMenu(*rig.panel), "ARP SPEED");
    // Seven entries of 22 each plus 28 give a height of 182, from 488 down to 670.
    EXPECT_EQ(menuRect(*rig.panel), Rect(769, 488, 970, 488 + 22 * 7 + 28));
    EXPECT_TRUE(rig.panel->onWheel({800, 500}, ui::WheelAxis::Vertical, -1, 0));
    EXPECT_EQ(menuScroll(*rig.panel), 0);

    // A click outside only closes it.
    rig.panel->specs = {{Rect(0, 0, 1120, 752), -1, "canvas"}};
    rig.paint();
    // The canvas covers the whole panel, so its empty calls show that the press did nothing beyond
    // closing the menu.
    EXPECT_EQ(rig.panel->onMouseDown({10, 10}, buttons::kLeft), ui::MouseResult::Handled);
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());
    EXPECT_TRUE(rig.panel->calls.empty());
    // With the menu closed, a wheel at the same place is no longer consumed.
    EXPECT_FALSE(rig.panel->onWheel({800, 500}, ui::WheelAxis::Vertical, -1, 0));
}

TEST(PanelCore, MenuChoicesSetTheirParameters)
{
    struct Case {
        int32_t tag;
        int32_t index;
        int32_t param;
        // The expected values fit index / (entries - 1). For example, the scale menu has 22
        // entries, so index 21 gives 21 / 21 = 1.0.
        double value;
    } cases[] = {
        {PanelQ44M::kScaleMenuTag, 21, 92, 1.0},
        {PanelQ44M::kDistortionMenuTag, 3, 23, 3.0 / 7},
        {PanelQ44M::kSubOctaveMenuTag, 1, 192, 0.25},
        {PanelQ44M::kArpSpeedMenuTag, 6, 84, 1.0},
    };
    for (const auto& c : cases) {
        PanelRig rig;
        rig.panel->createNativeControls();
        ui::OptionMenu* menu = nullptr;
        for (auto* m : {PanelTestAccess::scaleMenu(*rig.panel), PanelTestAccess::distortionMenu(*rig.panel),
                        PanelTestAccess::subOctaveMenu(*rig.panel), PanelTestAccess::arpSpeedMenu(*rig.panel)})
            if (m->tag() == c.tag)
                menu = m;
        ASSERT_NE(menu, nullptr);
        menu->setCurrent(c.index);
        // valueChanged is called as the control would call it. The choice must arrive as one
        // complete begin, set, perform, end edit.
        rig.panel->valueChanged(menu);
        const std::string id = std::to_string(c.param);
        EXPECT_EQ(rig.controller.edits, (Log{"begin " + id, "set " + id + " " + FakeController::format(c.value),
                                             "perform " + id + " " + FakeController::format(c.value), "end " + id}));
    }
}

TEST(PanelCore, NameFieldKeepsTheOldNameForEmptyInputAndCleansTypedNames)
{
    struct Case {
        std::string typed;
        std::string name;
    } cases[] = {
        {"   ", "Acid Line"},
        {"", "Acid Line"},
        {"  Bass: \"Low\"/Sub...  ", "Bass LowSub"},
        {"?*<>|", "Acid Line"},
    };
    // Input that is blank, or that cleaning leaves empty (as with ?*<>|), keeps the old name.
    // Otherwise outer spaces, trailing dots and characters such as : " / are dropped, so the third
    // case gives Bass LowSub.
    for (const auto& c : cases) {
        PanelRig rig;
        rig.controller.displayedName = "Acid Line";
        // Drops the rig's own panel pointer. A second panel is added after displayedName is set,
        // so its field starts from that name.
        rig.panel = nullptr;
        auto* panel = rig.frame.emplaceView<ScriptedPanel>(&rig.controller);
        panel->createNativeControls();
        ui::TextEdit* field = panel->nameField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "Acid Line");
        field->beginEditing();
        field->setText(c.typed);
        field->beginEditing();
        field->commit();
        EXPECT_EQ(panel->presetName(), c.name) << c.typed;
        EXPECT_EQ(field->text(), c.name) << c.typed;
        // Each commit sends the resulting name once under setskinname and stores it as the
        // controller's displayed name.
        const auto sent = rig.controller.messagesWithKey("setskinname");
        ASSERT_EQ(sent.size(), 1u) << c.typed;
        EXPECT_EQ(std::string(sent[0].bytes.begin(), sent[0].bytes.end()), c.name);
        EXPECT_EQ(rig.controller.displayedName, c.name);
    }
}

TEST(PanelCore, ADisplayedNameFromOutsideIsCleanedBeforeItLeavesTheDisplay)
{
    PanelRig rig;
    rig.controller.displayedName = "../../etc/pass\x01wd ";
    auto* panel = rig.frame.emplaceView<ScriptedPanel>(&rig.controller);
    panel->createNativeControls();
    // The slashes, the control byte and the trailing space are dropped but the dots stay, giving
    // ....etcpasswd.
    EXPECT_EQ(panel->presetFileName(), "....etcpasswd");
    // An empty edit sends the old name: the cleaned one.
    panel->nameField()->beginEditing();
    panel->nameField()->setText("");
    panel->nameField()->beginEditing();
    panel->nameField()->commit();
    const auto sent = rig.controller.messagesWithKey("setskinname");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string(sent[0].bytes.begin(), sent[0].bytes.end()), "....etcpasswd");
    // Leading dots stay while trailing dots and spaces go, so " .a.b. . " becomes .a.b.
    EXPECT_EQ(sanitizePresetFileName(" .a.b. . "), ".a.b");
}

TEST(PanelCore, PatternNameIsReadWithinThePayloadAndBounded)
{
    struct Case {
        const char* name;
        std::string tail;
        std::string expect;
    } cases[] = {
        {"plain", "Acid 1", "Acid 1"},
        {"stops at zero", std::string("Acid\0junk", 9), "Acid"},
        {"no name", "", ""},
        {"too long", std::string(300, 'x'), std::string(127, 'x')},
    };
    // The name is read from the bytes after the record. Reading stops at a zero byte or the
    // payload end, and at most 127 characters are kept, so 300 x's give 127.
    for (const auto& c : cases) {
        PanelRig rig;
        PatternDataRecord record;
        record.patternIndex = 5;
        record.length = 12;
        record.steps[2].note = 40;
        record.steps[2].accent = 1;
        std::vector<uint8_t> payload = record.serialize();
        // Resizing to kSize makes the name tail start exactly at kSize, whatever length serialize
        // returned.
        payload.resize(PatternDataRecord::kSize);
        payload.insert(payload.end(), c.tail.begin(), c.tail.end());
        rig.panel->showPatternData(payload.data(), static_cast<uint32_t>(payload.size()));
        EXPECT_EQ(rig.panel->patternName(), c.expect) << c.name;
        EXPECT_EQ(rig.panel->patternRecord().patternIndex, 5u) << c.name;
        EXPECT_EQ(rig.panel->patternRecord().length, 12u) << c.name;
        EXPECT_EQ(rig.panel->patternRecord().steps[2].note, 40u) << c.name;
        EXPECT_EQ(rig.panel->patternRecord().steps[2].accent, 1u) << c.name;
    }
    // A short payload changes nothing; the neutral pattern stays.
    PanelRig rig;
    // The payload is one byte short of a full record, so it is ignored. The default pattern stays:
    // 16 steps, note 25 and pan 0.5.
    std::vector<uint8_t> shortPayload(PatternDataRecord::kSize - 1, 0);
    rig.panel->showPatternData(shortPayload.data(), static_cast<uint32_t>(shortPayload.size()));
    EXPECT_EQ(rig.panel->patternRecord().length, 16u);
    EXPECT_EQ(rig.panel->patternRecord().steps[0].note, 25u);
    EXPECT_DOUBLE_EQ(rig.panel->patternRecord().steps[63].pan, 0.5);
}

TEST(PanelCore, DestructionReleasesTheNoteAndEndsTheEdit)
{
    FakeController controller;
    {
        ui::Frame frame(Rect(0, 0, 1120, 752));
        auto* panel = frame.emplaceView<ScriptedPanel>(&controller);
        panel->specs = {{Rect(0, 0, 100, 100), 7, "a"}};
        frame.render();
        // Opens edit 7 and holds note 50; neither is closed before the block ends.
        frame.mouseDown({50, 50}, buttons::kLeft, 0);
        panel->pressKey(50);
    }
    // Leaving the block destroys the frame and the panel with it, which must end edit 7 and send a
    // release for note 50.
    EXPECT_EQ(controller.editsOf("end"), (Log{"end 7"}));
    const auto notes = controller.messagesWithKey("midiFromUI");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].u32(0), 0x80u);
}

TEST(PanelCore, WithoutAControllerNothingIsSent)
{
    // A messenger without a controller reads 0.0 and reports each send as failed.
    UiMessenger none;
    EXPECT_EQ(none.getValue(3), 0.0);
    EXPECT_FALSE(none.setValue(3, 0.5));
    EXPECT_FALSE(none.sendInt("GetRandomFlags", 0));
    ui::Frame frame(Rect(0, 0, 1120, 752));
    // A panel with a null controller. Each call below must return without sending anything, and
    // reaching SUCCEED is the check.
    auto* panel = frame.emplaceView<PanelQ44M>(nullptr);
    panel->editParameter(3, 0.5);
    panel->pressKey(60);
    panel->requestProcessorState();
    frame.render();
    SUCCEED();
}

TEST(PanelCore, MessengerClampsAndRefusesNonFiniteValues)
{
    FakeController controller;
    UiMessenger m(&controller);
    // Out-of-range values are clamped, so 1.7 becomes 1.000 and -2 becomes 0.000. NaN is refused
    // and leaves no entry.
    EXPECT_TRUE(m.setValue(3, 1.7));
    EXPECT_TRUE(m.setValue(3, -2));
    EXPECT_FALSE(m.setValue(3, std::nan("")));
    EXPECT_EQ(controller.edits, (Log{"set 3 1.000", "perform 3 1.000", "set 3 0.000", "perform 3 0.000"}));
    EXPECT_TRUE(m.sendU32("needUpdateDisplay", 1));
    // sendU32 sends four bytes, low byte first, so 1 becomes 1, 0, 0, 0.
    EXPECT_EQ(controller.messages.back().bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(m.sendFloat("play", 1.0f));
    EXPECT_EQ(controller.messages.back().type, "FloatMessage");
}

// The frame's input path, the option-menu model and the text field.
#include "ui/Frame.h"
#include "ui/OptionMenu.h"
#include "ui/TextEdit.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

using namespace r7qx::ui;

namespace {

// Records what reaches it.
class RecordingView : public View {
public:
    // When handles is false, onMouseDown reports NotHandled and onWheel returns false, so the
    // frame tries the view below. Up, move and cancel are always accepted.
    explicit RecordingView(const Rect& r, bool handles = true) : View(r), handles_(handles) {}
    // One record per call received. Only wheel sets distance, and cancel records an empty point
    // with no buttons.
    struct Event {
        std::string kind;
        Point where;
        uint32_t buttons;
        double distance;
    };
    std::vector<Event> events;

    MouseResult onMouseDown(Point p, uint32_t b) override
    {
        events.push_back({"down", p, b, 0});
        return handles_ ? MouseResult::Handled : MouseResult::NotHandled;
    }
    MouseResult onMouseUp(Point p, uint32_t b) override
    {
        events.push_back({"up", p, b, 0});
        return MouseResult::Handled;
    }
    MouseResult onMouseMoved(Point p, uint32_t b) override
    {
        events.push_back({"moved", p, b, 0});
        return MouseResult::Handled;
    }
    void onMouseCancel() override { events.push_back({"cancel", {}, 0, 0}); }
    bool onWheel(Point p, WheelAxis, double d, uint32_t b) override
    {
        events.push_back({"wheel", p, b, d});
        return handles_;
    }

private:
    bool handles_;
};

struct Listener : IControlListener {
    std::vector<std::pair<int32_t, std::string>> calls;
    void valueChanged(Control* c) override
    {
        auto* edit = dynamic_cast<TextEdit*>(c);
        // Records the control's tag plus either a TextEdit's text or the normalised value as a
        // string, so both kinds of control share one list.
        calls.push_back({c->tag(), edit ? edit->text() : std::to_string(c->valueNormalized())});
    }
};

} // namespace

TEST(UiInput, DeviceCoordinatesAreDividedByTheZoom)
{
    Frame frame(Rect(0, 0, 1120, 752));
    auto* v = frame.emplaceView<RecordingView>(frame.size());
    // Every device coordinate is divided by 1.5: (150, 300) arrives as (100, 200) and (30, 45) as
    // (20, 30). Button flags and the wheel distance pass through unchanged.
    frame.setZoom(1.5);
    frame.mouseDown({150, 300}, buttons::kLeft | buttons::kShift, 0);
    frame.mouseMoved({165, 315}, buttons::kLeft);
    frame.mouseUp({180, 330}, buttons::kLeft);
    frame.wheel({30, 45}, WheelAxis::Vertical, -1.0, buttons::kControl);
    ASSERT_EQ(v->events.size(), 4u);
    EXPECT_EQ(v->events[0].where, Point(100, 200));
    EXPECT_EQ(v->events[0].buttons, buttons::kLeft | buttons::kShift);
    EXPECT_EQ(v->events[1].where, Point(110, 210));
    EXPECT_EQ(v->events[2].where, Point(120, 220));
    EXPECT_EQ(v->events[3].where, Point(20, 30));
    EXPECT_EQ(v->events[3].distance, -1.0);
    EXPECT_EQ(v->events[3].buttons, buttons::kControl);
}

TEST(UiInput, DoubleClicksAreSynthesised)
{
    // Each case follows a left click at 1000 ms at (100, 100) with a second press. A double-click
    // needs the same button, at most 400 ms between presses, and a small offset: 3 pixels on each
    // axis still counts, but 5 on one axis does not.
    struct Case {
        const char* name;
        uint32_t secondButton;
        uint64_t secondMs;
        Point secondAt;
        bool isDouble;
    } cases[] = {
        {"quick and close", buttons::kLeft, 300, {103, 97}, true},
        {"at the time limit", buttons::kLeft, 400, {100, 100}, true},
        {"too slow", buttons::kLeft, 401, {100, 100}, false},
        {"too far", buttons::kLeft, 100, {105, 100}, false},
        {"other button", buttons::kRight, 100, {100, 100}, false},
    };
    for (const auto& c : cases) {
        Frame frame(Rect(0, 0, 200, 200));
        auto* v = frame.emplaceView<RecordingView>(frame.size());
        frame.mouseDown({100, 100}, buttons::kLeft, 1000);
        frame.mouseUp({100, 100}, buttons::kLeft);
        frame.mouseDown(c.secondAt, c.secondButton, 1000 + c.secondMs);
        frame.mouseUp(c.secondAt, c.secondButton);
        ASSERT_EQ(v->events.size(), 4u) << c.name;
        // Events 0 and 2 are the two presses; the first press of a pair never carries the
        // double-click flag.
        EXPECT_EQ((v->events[0].buttons & buttons::kDoubleClick) != 0, false) << c.name;
        EXPECT_EQ((v->events[2].buttons & buttons::kDoubleClick) != 0, c.isDouble) << c.name;
    }
    // A third quick click starts a new pair.
    Frame frame(Rect(0, 0, 200, 200));
    auto* v = frame.emplaceView<RecordingView>(frame.size());
    // Presses come at 0, 100, 200 and 300 ms. The second pairs with the first, the third starts a
    // new pair instead of pairing with a flagged press, and the fourth pairs with the third.
    for (uint64_t t : {0, 100, 200, 300})
        frame.mouseDown({10, 10}, buttons::kLeft, t), frame.mouseUp({10, 10}, buttons::kLeft);
    std::vector<bool> doubles;
    for (const auto& e : v->events)
        if (e.kind == "down")
            doubles.push_back((e.buttons & buttons::kDoubleClick) != 0);
    EXPECT_EQ(doubles, (std::vector<bool>{false, true, false, true}));
}

TEST(UiInput, PressGoesToTheTopViewAndStaysWithIt)
{
    Frame frame(Rect(0, 0, 200, 200));
    // Views added later are tried first where they overlap: at (10, 10), passes is asked before
    // below.
    auto* below = frame.emplaceView<RecordingView>(Rect(0, 0, 200, 200));
    auto* passes = frame.emplaceView<RecordingView>(Rect(0, 0, 50, 50), false);
    auto* top = frame.emplaceView<RecordingView>(Rect(100, 100, 150, 150));
    // A press on the top view; moves and the release outside it still go to it.
    frame.mouseDown({120, 120}, buttons::kLeft, 0);
    frame.mouseMoved({10, 10}, buttons::kLeft);
    frame.mouseUp({10, 10}, buttons::kLeft);
    EXPECT_EQ(top->events.size(), 3u);
    EXPECT_TRUE(below->events.empty());
    // A view that does not handle the press lets the one below have it.
    frame.mouseDown({10, 10}, buttons::kLeft, 5000);
    EXPECT_EQ(passes->events.size(), 1u);
    ASSERT_EQ(below->events.size(), 1u);
    EXPECT_EQ(below->events[0].kind, "down");
    // A cancel ends the press; a later release goes nowhere.
    EXPECT_TRUE(frame.isMousePressed());
    frame.mouseCancel();
    EXPECT_FALSE(frame.isMousePressed());
    EXPECT_EQ(below->events.back().kind, "cancel");
    // After the cancel, a release is not handled, and a second cancel records nothing, leaving
    // below with just the down and the cancel.
    EXPECT_EQ(frame.mouseUp({10, 10}, buttons::kLeft), MouseResult::NotHandled);
    frame.mouseCancel(); // nothing pressed: nothing happens
    EXPECT_EQ(below->events.size(), 2u);
}

TEST(UiInput, RemovingThePressedViewCancelsItsPress)
{
    Frame frame(Rect(0, 0, 200, 200));
    auto* v = frame.emplaceView<RecordingView>(frame.size());
    frame.mouseDown({1, 1}, buttons::kLeft, 0);
    // removeView returns true for a view the frame holds and false once it is gone. Removing the
    // pressed view clears the press, so the release goes nowhere.
    EXPECT_TRUE(frame.removeView(v));
    EXPECT_FALSE(frame.isMousePressed());
    EXPECT_EQ(frame.mouseUp({1, 1}, buttons::kLeft), MouseResult::NotHandled);
    EXPECT_FALSE(frame.removeView(v));
}

TEST(UiOptionMenu, ValueIsIndexOverCountMinusOneWithNearestRounding)
{
    OptionMenu menu(Rect(0, 0, 10, 10), nullptr, 1014);
    // A new menu starts hidden.
    EXPECT_FALSE(menu.isVisible());
    for (const char* name :
         {"OVERDRIVE", "CLIPPER", "VALVE", "CRUNCH", "BITREDUCE", "TURBOFUZZ", "RAGECLIP", "SINREMAP"})
        menu.addEntry(name);
    struct Case {
        double value;
        int32_t index;
    } cases[] = {{0.0, 0},     {1.0 / 7, 1}, {0.5, 4}, {0.5 / 7, 1}, {0.49 / 7, 0},
                 {6.5 / 7, 7}, {1.0, 7},     {-3, 0},  {7, 7}};
    for (const auto& c : cases) {
        menu.setValueNormalized(c.value);
        EXPECT_EQ(menu.currentIndex(), c.index) << c.value;
        EXPECT_DOUBLE_EQ(menu.valueNormalized(), c.index / 7.0) << c.value;
    }
    menu.setValueNormalized(std::nan(""));
    // After NaN, the index is still 7, the value left by the last case.
    EXPECT_EQ(menu.currentIndex(), 7);
    menu.setCurrent(2);
    EXPECT_DOUBLE_EQ(menu.valueNormalized(), 2.0 / 7);
}

TEST(UiOptionMenu, ItemsCarryTagsPathsAndSubMenus)
{
    OptionMenu menu(Rect(), nullptr, 1007);
    auto sub = std::make_shared<OptionMenu>(Rect(), nullptr, -1);
    sub->addEntry("Acid Lead", 7, "/p/Acid Lead.vstpreset");
    // Each add call returns the new item's index, so the separator and the title take indices just
    // like entries do.
    EXPECT_EQ(menu.addEntry("Init", 3, "/p/Init.vstpreset"), 0);
    EXPECT_EQ(menu.addSeparator(), 1);
    EXPECT_EQ(menu.addSubMenu("Leads", sub), 2);
    EXPECT_EQ(menu.addTitle("User"), 3);
    EXPECT_EQ(menu.count(), 4);
    EXPECT_EQ(menu.entry(0)->path, "/p/Init.vstpreset");
    EXPECT_TRUE(menu.entry(1)->separator);
    EXPECT_EQ(menu.subMenu(2)->entry(0)->tag, 7);
    EXPECT_TRUE(menu.checkEntry(0, true));
    EXPECT_TRUE(menu.entry(0)->checked);
    // Indices outside 0..count-1 give a null entry, and checkEntry returns false for them.
    EXPECT_EQ(menu.entry(4), nullptr);
    EXPECT_EQ(menu.entry(-1), nullptr);
    EXPECT_FALSE(menu.checkEntry(9, true));
    menu.removeAllEntries();
    EXPECT_EQ(menu.count(), 0);
    menu.setValueNormalized(0.7);
    // With no entries, any value leaves the index at 0.
    EXPECT_EQ(menu.currentIndex(), 0);
}

TEST(UiTextEdit, EditsUtf8AndCommitsOnReturn)
{
    Frame frame(Rect(0, 0, 300, 100));
    Listener listener;
    auto* edit = frame.emplaceView<TextEdit>(Rect(10, 10, 200, 40), &listener, 1006, "B\xC3\xA4ss");
    // With double-click editing on, the single click at 0 ms does not open the field, but the
    // second click at 200 ms does and takes the focus.
    edit->setDoubleClickToEdit(true);
    // A single click does not open the edit; a double-click does and takes the focus.
    frame.mouseDown({50, 20}, buttons::kLeft, 0);
    frame.mouseUp({50, 20}, buttons::kLeft);
    EXPECT_FALSE(edit->isEditing());
    frame.mouseDown({50, 20}, buttons::kLeft, 200);
    frame.mouseUp({50, 20}, buttons::kLeft);
    ASSERT_TRUE(edit->isEditing());
    EXPECT_EQ(frame.focusView(), edit);

    auto key = [&](VirtualKey k, uint32_t ch = 0) { return frame.keyDown(KeyEvent{ch, k, 0}); };
    EXPECT_TRUE(key(VirtualKey::End));       // the caret after the text, nothing selected
    // Backspace removes the whole last character, and each Left steps over a whole character,
    // including the two-byte one, so the caret ends after "B".
    EXPECT_TRUE(key(VirtualKey::Backspace)); // "Bäs"
    EXPECT_TRUE(key(VirtualKey::Left));
    EXPECT_TRUE(key(VirtualKey::Left));         // caret after "B"
    EXPECT_TRUE(key(VirtualKey::Delete));       // "Bs"
    // Character codes are inserted as UTF-8: 0x00E9 becomes two bytes and 0x266A becomes three.
    EXPECT_TRUE(key(VirtualKey::None, 0x00E9)); // "Bés"
    EXPECT_TRUE(key(VirtualKey::Home));
    EXPECT_TRUE(key(VirtualKey::None, '!'));
    EXPECT_TRUE(key(VirtualKey::End));
    EXPECT_TRUE(key(VirtualKey::None, 'c'));
    EXPECT_TRUE(key(VirtualKey::None, 0x266A));
    EXPECT_EQ(edit->text(), "!B\xC3\xA9sc\xE2\x99\xAA");
    EXPECT_TRUE(listener.calls.empty());
    // Return commits: editing ends, the focus is cleared, and the listener gets exactly one call
    // with tag 1006 and the new text.
    EXPECT_TRUE(key(VirtualKey::Return));
    EXPECT_FALSE(edit->isEditing());
    EXPECT_EQ(frame.focusView(), nullptr);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].first, 1006);
    EXPECT_EQ(listener.calls[0].second, "!B\xC3\xA9sc\xE2\x99\xAA");
    // Keys without an edit are not taken.
    EXPECT_FALSE(key(VirtualKey::None, 'x'));
}

TEST(UiTextEdit, AnEditOpensSelectedCtrlASelectsAllAndAClickPlacesTheCaret)
{
    Frame frame(Rect(0, 0, 300, 100));
    Listener listener;
    auto* edit = frame.emplaceView<TextEdit>(Rect(10, 10, 290, 40), &listener, 1006, "Init R7QX");
    edit->setDoubleClickToEdit(true);
    // The third KeyEvent field carries the modifier flags, here buttons::kControl.
    auto key = [&](VirtualKey k, uint32_t ch = 0, uint32_t mods = 0) { return frame.keyDown(KeyEvent{ch, k, mods}); };
    auto clickAt = [&](double x, uint32_t time) {
        frame.mouseDown({x, 25}, buttons::kLeft, time);
        frame.mouseUp({x, 25}, buttons::kLeft);
    };

    // The double-click that opens the edit selects everything: typing replaces the name.
    clickAt(150, 0);
    clickAt(150, 200);
    // The opening double-click selects all 9 bytes, so the first typed character replaces the
    // whole text.
    ASSERT_TRUE(edit->isEditing());
    EXPECT_EQ(edit->selectionStart(), 0u);
    EXPECT_EQ(edit->selectionEnd(), 9u);
    key(VirtualKey::None, 'M');
    key(VirtualKey::None, 'y');
    EXPECT_EQ(edit->text(), "My");
    EXPECT_FALSE(edit->hasSelection());

    // Ctrl+A selects all again; Backspace then empties the field, Left collapses a selection.
    EXPECT_TRUE(key(VirtualKey::None, 'a', buttons::kControl));
    EXPECT_TRUE(edit->hasSelection());
    key(VirtualKey::Left);
    EXPECT_FALSE(edit->hasSelection());
    EXPECT_EQ(edit->caret(), 0u);
    EXPECT_TRUE(key(VirtualKey::None, 'A', buttons::kControl));
    key(VirtualKey::Backspace);
    EXPECT_EQ(edit->text(), "");
    for (char c : std::string("Acid Line"))
        key(VirtualKey::None, static_cast<uint32_t>(c));

    // A click places the caret where it lands (the field was drawn, the text centred).
    frame.render();
    // Rendering first lets the click map x to a caret position. x = 12 is near the field's left
    // edge and gives caret 0, x = 288 near the right edge gives the end, and 150 lands inside the
    // text.
    clickAt(12, 1000);
    EXPECT_FALSE(edit->hasSelection());
    EXPECT_EQ(edit->caret(), 0u);
    key(VirtualKey::None, '!');
    frame.render();
    clickAt(288, 2000);
    EXPECT_EQ(edit->caret(), edit->text().size());
    key(VirtualKey::None, '?');
    EXPECT_EQ(edit->text(), "!Acid Line?");
    frame.render();
    clickAt(150, 3000);
    EXPECT_GT(edit->caret(), 2u);
    EXPECT_LT(edit->caret(), edit->text().size() - 2);
    key(VirtualKey::Return);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].second, "!Acid Line?");
}

TEST(UiTextEdit, EscapeRestoresAndFocusLossCommits)
{
    Frame frame(Rect(0, 0, 300, 100));
    Listener listener;
    auto* edit = frame.emplaceView<TextEdit>(Rect(10, 10, 200, 40), &listener, 1006, "Init");
    // beginEditing opens the field without a click. Escape restores the text held before the edit,
    // calls no listener and releases the focus.
    edit->beginEditing();
    frame.keyDown(KeyEvent{'X', VirtualKey::None, 0});
    frame.keyDown(KeyEvent{0, VirtualKey::Escape, 0});
    EXPECT_EQ(edit->text(), "Init");
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_EQ(frame.focusView(), nullptr);

    edit->beginEditing();
    frame.keyDown(KeyEvent{0, VirtualKey::End, 0});
    frame.keyDown(KeyEvent{'2', VirtualKey::None, 0});
    // A click elsewhere on the canvas ends the edit with a commit.
    frame.mouseDown({250, 80}, buttons::kLeft, 0);
    // A press outside the field at (250, 80) ends the edit with a commit of "Init2".
    EXPECT_FALSE(edit->isEditing());
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].second, "Init2");
}

TEST(UiTextEdit, BadBytesAndLengthAreBounded)
{
    TextEdit edit(Rect(0, 0, 100, 20), nullptr, 1,
                  "a\xFF"
                  "b");
    // The constructor cleans invalid bytes the same way sanitizeUtf8 does.
    EXPECT_EQ(edit.text(), "a\xEF\xBF\xBD"
                           "b");
    edit.setMaxBytes(4);
    edit.setText("\xE2\x99\xAA\xE2\x99\xAA");
    // With a 4-byte limit, two three-byte characters (6 bytes) are cut back to the first one (3
    // bytes), never partway through a character.
    EXPECT_EQ(edit.text(), "\xE2\x99\xAA"); // cut on a character boundary
    edit.beginEditing();
    EXPECT_TRUE(edit.onKeyDown(KeyEvent{0, VirtualKey::End, 0}));
    EXPECT_TRUE(edit.onKeyDown(KeyEvent{'z', VirtualKey::None, 0}));
    // 'z' fills the field to exactly 4 bytes. The extra 'y' and the control code 0x07 are not
    // inserted, yet onKeyDown still reports each key as taken.
    EXPECT_TRUE(edit.onKeyDown(KeyEvent{'y', VirtualKey::None, 0}));  // full: ignored
    EXPECT_TRUE(edit.onKeyDown(KeyEvent{0x07, VirtualKey::None, 0})); // control character: ignored
    EXPECT_EQ(edit.text(), "\xE2\x99\xAAz");
}

// The settings page (modal, three tabs) and the internal menu (rows, paging, wheel, picks,
// sub-menus).
#include "PageTestRig.h"

#include <memory>

namespace r7qx::editor::test {
namespace {

class SettingsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with the settings page open on tab 0, the MIDI tab. Tab 1 is graphics,
        // tab 2 is about, and -1 means closed, as the X test shows.
        panelState(*rig.panel).settingsTab = 0;
        // Clears after the tab is set, so the records the tests inspect hold only what their own
        // clicks cause.
        rig.clear();
    }
    PageRig rig;
};

// Clicks on controls that lie under the open page or under the dimmed top bar must not reach them.
// No edit is logged and the page stays on the same tab.
TEST_F(SettingsPage, IsModal)
{
    rig.setParam(pid::Power, 1.0);
    rig.click(1035, 340); // POWER, under the page
    rig.click(70, 43);    // MIDI IN, under the dimmed top bar
    EXPECT_TRUE(rig.controller.log.empty());
    EXPECT_EQ(panelState(*rig.panel).settingsTab, 0);
}

TEST_F(SettingsPage, MidiTabTogglesAndCyclesThePitchBendRange)
{
    struct Case {
        int32_t id;
        double before;
        double x, y;
        double after;
    };
    const Case cases[]{
        {pid::MidiAssign, 0.0, 400, 319, 1.0},
        {pid::MidiAssign, 1.0, 400, 319, 0.0},
        {pid::NoMidiTrig, 0.5, 700, 319, 1.0},
        {pid::PitchbendRange, 1.0, 700, 425, 0.0},
        {pid::PitchbendRange, 0.5, 700, 425, 7.0 / 12.0},
    };
    // Each case must cause exactly one performed edit, on the clicked parameter, with the expected
    // new value.
    for (const Case& c : cases) {
        rig.setParam(c.id, c.before);
        // Clears after setting the starting value, so performed() holds only the edit made by the
        // click.
        rig.clear();
        rig.click(c.x, c.y);
        ASSERT_EQ(rig.controller.performed().size(), 1u);
        EXPECT_EQ(rig.controller.performed()[0].first, c.id);
        EXPECT_NEAR(rig.controller.performed()[0].second, c.after, 1e-12);
        EXPECT_TRUE(rig.controller.editsBalanced());
    }
}

TEST_F(SettingsPage, GraphicsTabAsksTheViewForASize)
{
    // (480, 255) is the graphics tab header.
    rig.click(480, 255);
    EXPECT_EQ(panelState(*rig.panel).settingsTab, 1);
    std::vector<double> asked;
    bool accept = true;
    // The callback reports whether the host accepted the requested scale. Its result alone picks
    // the status text.
    panelState(*rig.panel).interfaceScaleCallback = [&](double scale) {
        asked.push_back(scale);
        return accept;
    };
    // Size buttons start at x = 280 and repeat every 112 units, and +50 lands inside one. So 280 +
    // 336 + 50 = 666 hits the fourth button, 150%.
    rig.click(280 + 112 * 3 + 50, 377); // 150%
    EXPECT_EQ(asked, std::vector<double>{1.5});
    EXPECT_EQ(panelState(*rig.panel).settingsStatus, "Interface size updated");
    accept = false;
    rig.click(280 + 50, 377); // 75%
    EXPECT_EQ(panelState(*rig.panel).settingsStatus, "This host did not accept the new size");
    // With no callback set, the click counts as refused and shows the same status as a false
    // return.
    panelState(*rig.panel).interfaceScaleCallback = nullptr;
    rig.click(280 + 112 + 50, 377);
    EXPECT_EQ(panelState(*rig.panel).settingsStatus, "This host did not accept the new size");
    // Another tab clears the status.
    rig.click(340, 255);
    EXPECT_TRUE(panelState(*rig.panel).settingsStatus.empty());
}

TEST_F(SettingsPage, OnlyTheSizeOfTheFrameIsActive)
{
    // Size buttons step by 25% from 75% at index 0, so index 2 is 125%, the zoom set below.
    panelState(*rig.panel).settingsTab = 1;
    ASSERT_TRUE(rig.frame.setZoom(1.25));
    const ui::Image image = rig.paint();
    for (int k = 0; k < 5; ++k) {
        // Page coordinates are multiplied by the zoom of 1.25, because the painted image is in
        // pixels.
        const ui::Color fill = image.pixel(static_cast<int>((285 + 112 * k) * 1.25), static_cast<int>(362 * 1.25));
        EXPECT_EQ(fill, k == 2 ? ui::Color(40, 118, 162) : ui::Color(24, 46, 60)) << k;
    }
}

TEST_F(SettingsPage, AboutLinkOpensTheManualAndXCloses)
{
    rig.click(620, 255);
    EXPECT_EQ(panelState(*rig.panel).settingsTab, 2);
    rig.click(300, 495);
    EXPECT_EQ(rig.manualOpened, 1);
    // The status is set by hand so the check below shows that closing clears it.
    panelState(*rig.panel).settingsStatus = "something";
    // (830, 205) is the page's X. Closing sets the tab to -1 and leaves the name field visible.
    rig.click(830, 205);
    EXPECT_EQ(panelState(*rig.panel).settingsTab, -1);
    EXPECT_TRUE(panelState(*rig.panel).settingsStatus.empty());
    EXPECT_TRUE(rig.panel->nameField()->isVisible());
}

//--- internal menu -------------------------------------------------------------------------

class InternalMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.arpMode();
        rig.clear();
    }
    // Centre of visible row r of the open menu.
    ui::Point row(int32_t r) const
    {
        const ui::Rect m = menuRect(*rig.panel);
        // Rows sit 27 units below the menu top and 22 apart, and +10 lands near the middle of a
        // row. For r = 10 the point is top + 257.
        return {m.center().x, m.top + 27 + 22.0 * r + 10};
    }
    PageRig rig;
};

TEST_F(InternalMenu, ScaleMenuPagesTwelveRowsAtATime)
{
    rig.click(100, 698); // SCALE
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    const ui::Rect m = menuRect(*rig.panel);
    // Twelve rows of 22 units plus 56. Unpaged menus add only 28 (see the arp-speed menu), and the
    // extra 28 hold the UP/DOWN row at the bottom.
    EXPECT_EQ(m.height(), 22 * 12 + 56);
    rig.click(m.right - 20, m.bottom - 14); // DOWN
    // The menu has 22 entries, and the last pick is entry 21 at 20/21 steps. So the scroll can
    // reach at most 22 - 12 = 10, and a full page down from 0 clamps to 10.
    EXPECT_EQ(menuScroll(*rig.panel), 10);
    rig.click(m.right - 20, m.bottom - 14); // DOWN again: stays on the last page
    EXPECT_EQ(menuScroll(*rig.panel), 10);
    rig.click(m.left + 20, m.bottom - 14); // UP
    EXPECT_EQ(menuScroll(*rig.panel), 0);

    // Wheel over the menu: 3 rows per step, within 0 .. n - 12.
    const ui::Point over = m.center();
    // A negative vertical delta scrolls down by 3 rows. The call returns true because the point
    // lies over the menu.
    EXPECT_TRUE(rig.frame.wheel(over, ui::WheelAxis::Vertical, -1.0, 0));
    EXPECT_EQ(menuScroll(*rig.panel), 3);
    rig.frame.wheel(over, ui::WheelAxis::Vertical, 1.0, 0);
    rig.frame.wheel(over, ui::WheelAxis::Vertical, 1.0, 0);
    // The first step brings the scroll from 3 to 0, and the second is clamped at 0.
    EXPECT_EQ(menuScroll(*rig.panel), 0);
    EXPECT_FALSE(rig.frame.wheel({900, 100}, ui::WheelAxis::Vertical, -1.0, 0));

    // A pick on the second page: "Harmonic minor" is entry 20 = row 10 of scroll 10.
    rig.click(m.right - 20, m.bottom - 14);
    rig.clear();
    // Scroll 10 plus row 10 gives entry 20. The value 20/21 follows because 22 entries spread over
    // 0..1 in steps of 1/21.
    const ui::Point at = row(10);
    rig.click(at.x, at.y);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    EXPECT_EQ(rig.controller.performed()[0].first, pid::RndScale);
    EXPECT_NEAR(rig.controller.performed()[0].second, 20.0 / 21.0, 1e-12);
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());
}

TEST_F(InternalMenu, ArpSpeedPickSetsTheParameter)
{
    rig.click(850, 470);
    const ui::Rect m = menuRect(*rig.panel);
    // The menu is as wide as its anchor, but never narrower than 200 (see the SUB OCTAVE test).
    EXPECT_EQ(m.width(), 201); // the anchor is wider than 200
    // Seven entries fit without paging, so only the 28 units of header and margin are added.
    EXPECT_EQ(m.height(), 22 * 7 + 28);
    const ui::Point x2 = row(5);
    rig.click(x2.x, x2.y);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    EXPECT_EQ(rig.controller.performed()[0].first, pid::SeqSpeedSelect);
    // Row 5 of 7 entries maps to 5/6, as entries spread over 0..1 in steps of 1/(n - 1).
    EXPECT_NEAR(rig.controller.performed()[0].second, 5.0 / 6.0, 1e-12);
}

TEST_F(InternalMenu, CurrentRowIsTheNearestItem)
{
    rig.setParam(pid::SeqSpeedSelect, 0.75); // 4.5 rows: nearest is 5, halves away from zero
    rig.click(850, 470);
    const ui::Image image = rig.paint();
    const ui::Rect m = menuRect(*rig.panel);
    for (int r = 0; r < 7; ++r) {
        // Each row is sampled 8 units in from the left and 4 below its top. Only the current row
        // has the highlight fill.
        const ui::Color fill = image.pixel(static_cast<int>(m.left + 8), static_cast<int>(m.top + 27 + 22 * r + 4));
        EXPECT_EQ(fill, r == 5 ? ui::Color(40, 118, 162) : ui::Color(24, 46, 60)) << r;
    }
}

TEST_F(InternalMenu, NarrowAnchorsGetTwoHundredUnitsAndXCloses)
{
    panelState(*rig.panel).bottomPage = 1;
    rig.click(740, 525); // SUB OCTAVE, anchor 148 wide
    const ui::Rect m = menuRect(*rig.panel);
    EXPECT_EQ(m.width(), 200);
    EXPECT_EQ(m.height(), 22 * 5 + 28);
    // The X sits 15 units in from the right edge, inside the 27-unit header.
    rig.click(m.right - 15, m.top + 12); // X
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());
    // Closing with X performs no edit.
    EXPECT_TRUE(rig.controller.performed().empty());
}

TEST_F(InternalMenu, ClickBetweenRowsDoesNothingAndOutsideOnlyCloses)
{
    rig.click(850, 470);
    const ui::Rect m = menuRect(*rig.panel);
    // A point 2 units inside the left edge is outside every row. The click picks nothing, and the
    // menu stays open.
    rig.click(m.left + 2, m.top + 27 + 21.5); // the gap left of a row
    EXPECT_TRUE(rig.panel->isInternalMenuOpen());
    rig.click(330, 470); // PLAY lies outside: the click only closes the menu
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());
    EXPECT_TRUE(rig.controller.log.empty());
}

// The presets menu gets "Save As", the "Bass" folder and "Lead" as rows 0, 1 and 2. Inside the
// folder, rows 0, 1 and 2 are "Acid Line", the separator and "Deep".
TEST_F(InternalMenu, SubMenuPickHandsOverTheItemItself)
{
    ui::OptionMenu* presets = rig.panel->presetMenu();
    ASSERT_NE(presets, nullptr);
    presets->addEntry("Save As", -3);
    auto folder = std::make_shared<ui::OptionMenu>(ui::Rect(), nullptr, -1);
    folder->addEntry("Acid Line", 7, "/presets/Bass/Acid Line.vstpreset");
    folder->addSeparator();
    folder->addEntry("Deep", 8, "/presets/Bass/Deep.vstpreset");
    presets->addSubMenu("Bass", folder);
    presets->addEntry("Lead", 9, "/presets/Lead.vstpreset");
    presets->setCurrent(0);

    std::vector<std::pair<int32_t, std::string>> chosen;
    // The hook receives the top-level menu as its anchor, even for an item taken from the folder.
    panelState(*rig.panel).presetHooks.menuItemChosen = [&](ui::OptionMenu* anchor, const ui::MenuItem& item) {
        EXPECT_EQ(anchor, presets);
        chosen.emplace_back(item.tag, item.path);
    };
    rig.panel->openInternalMenu(presets, "PRESETS");
    EXPECT_EQ(menuRect(*rig.panel).width(), 360);
    rig.click(row(1).x, row(1).y); // "Bass  >"
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    // The separator ignores the click and the folder stays open; otherwise the next click could
    // not pick "Deep".
    rig.click(row(1).x, row(1).y); // the separator: nothing
    rig.click(row(2).x, row(2).y); // "Deep"
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::make_pair(8, std::string("/presets/Bass/Deep.vstpreset")));
    EXPECT_EQ(presets->currentIndex(), 0); // the top level's item is untouched
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());

    // "<" goes back to the top level.
    rig.panel->openInternalMenu(presets, "PRESETS");
    rig.click(row(1).x, row(1).y);
    const ui::Rect m = menuRect(*rig.panel);
    // The "<" sits 15 units in from the left, in the header, and it returns to the top level.
    rig.click(m.left + 15, m.top + 12);
    rig.click(row(2).x, row(2).y); // "Lead" on the top level now
    // A top-level pick sets the current index instead of calling menuItemChosen, so chosen still
    // holds one entry.
    EXPECT_EQ(presets->currentIndex(), 2);
    EXPECT_EQ(chosen.size(), 1u);
}

} // namespace
} // namespace r7qx::editor::test

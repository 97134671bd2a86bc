// The main panel: every kind of widget edits its parameter in one complete edit, the bottom
// bar follows the play mode, and the paint lands at the panel's colours.
#include "PageTestRig.h"

#include "editor/PanelTables.h"
#include "ui/DrawContext.h"

namespace r7qx::editor::test {
namespace {

using ui::Color;

struct ClickCase {
    const char* name;
    bool arp;
    int32_t presetId; // -1 none
    double presetValue;
    double x, y;
    bool right;
    int32_t id; // the edit expected
    double value;
};

// One click each: the edit it makes, as a complete begin / perform / end.
const ClickCase kClicks[]{
    {"MidiInButton", true, -1, 0, 70, 43, false, pid::SyncType, 2.0 / 3.0},
    {"ArpButton", false, -1, 0, 160, 43, false, pid::SyncType, 1.0},
    {"EnvModeWrapsToFirst", true, pid::EnvIMode, 1.0, 75, 150, false, pid::EnvIMode, 0.0},
    {"EnvModeRightGoesBack", true, pid::EnvIMode, 1.0, 75, 150, true, pid::EnvIMode, 0.5},
    {"TrigSelector", true, pid::EnvTrigger, 0.0, 230, 150, false, pid::EnvTrigger, 1.0},
    {"AudioBelowOffsetToNoise", true, pid::AudioSource, 0.0, 670, 170, false, pid::AudioSource, 1.0},
    {"AudioNoiseToVco", true, pid::AudioSource, 1.0, 670, 170, false, pid::AudioSource, 0.5},
    {"RangeKnobLeftUp", true, pid::VcoRange, 0.0, 490, 178, false, pid::VcoRange, 1.0 / 6.0},
    {"RangeKnobRightWraps", true, pid::VcoRange, 0.0, 490, 178, true, pid::VcoRange, 1.0},
    {"PowerOff", true, pid::Power, 1.0, 1035, 340, false, pid::Power, 0.0},
    {"PowerOn", true, pid::Power, 0.0, 1035, 340, false, pid::Power, 1.0},
    {"VcaModeSelector", true, pid::VcaMode, 0.0, 940, 310, false, pid::VcaMode, 1.0},
    {"LfoWaveRightWraps", true, pid::LfoWave, 0.0, 370, 310, true, pid::LfoWave, 1.0},
};

class MainPanelClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(MainPanelClicks, MakeOneCompleteEdit)
{
    const ClickCase& c = GetParam();
    PageRig rig;
    if (c.arp)
        rig.arpMode();
    else
        rig.midiInMode();
    if (c.presetId >= 0)
        rig.setParam(c.presetId, c.presetValue);
    rig.clear();
    rig.click(c.x, c.y, c.right);
    const auto edits = rig.controller.performed();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, c.id);
    EXPECT_NEAR(edits[0].second, c.value, 1e-12);
    EXPECT_TRUE(rig.controller.editsBalanced());
    EXPECT_NEAR(rig.controller.values[c.id], c.value, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Widgets, MainPanelClicks, ::testing::ValuesIn(kClicks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainPanel, SliderJumpsToPointerAndDragsWithinItsTravel)
{
    PageRig rig;
    rig.clear();
    // "HIGH" (Tuning) fader at (549, 120): the handle's travel runs from y 200 (0) to 145 (1).
    rig.press(570, 172.5);
    EXPECT_NEAR(rig.controller.values[pid::Tuning], 0.5, 1e-12);
    EXPECT_EQ(PanelTestAccess::draggedParameter(*rig.panel), pid::Tuning);
    rig.moveTo(570, 125); // 20 units above the top tick
    EXPECT_DOUBLE_EQ(rig.controller.values[pid::Tuning], 1.0);
    rig.moveTo(570, 260); // below the slot
    EXPECT_DOUBLE_EQ(rig.controller.values[pid::Tuning], 0.0);
    rig.release(570, 260);
    EXPECT_EQ(PanelTestAccess::draggedParameter(*rig.panel), -1);
    EXPECT_TRUE(rig.controller.editsBalanced());
    EXPECT_EQ(rig.controller.log.front().kind, Recorded::Begin);
    EXPECT_EQ(rig.controller.log.back().kind, Recorded::End);
}

TEST(MainPanel, TuningDoubleClickCentresWithoutJumping)
{
    PageRig rig;
    rig.setParam(pid::Tuning, 0.9);
    rig.clear();
    rig.doubleClick(570, 190);
    // The first press is an ordinary press; the second puts the fader back to the centre
    // without moving it to the pointer.
    const auto edits = rig.controller.performed();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[1], std::make_pair(int32_t(pid::Tuning), 0.5));
    EXPECT_EQ(rig.controller.values[pid::Tuning], 0.5);
    EXPECT_TRUE(rig.controller.editsBalanced());

    // Control-click does the same at once.
    rig.setParam(pid::Tuning, 0.9);
    rig.clear();
    rig.press(570, 190, false, ui::buttons::kControl);
    rig.release(570, 190);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    EXPECT_EQ(rig.controller.performed()[0], std::make_pair(int32_t(pid::Tuning), 0.5));
}

TEST(MainPanel, GateBoxDragsAndShowsWholePercent)
{
    PageRig rig;
    rig.arpMode();
    rig.clear();
    rig.press(460 + 8 + 37.5, 470);
    EXPECT_NEAR(rig.controller.values[pid::Gate], 0.5, 1e-12);
    rig.moveTo(460 + 8 + 75 + 30, 470);
    EXPECT_DOUBLE_EQ(rig.controller.values[pid::Gate], 1.0);
    rig.release(600, 470);
    EXPECT_TRUE(rig.controller.editsBalanced());
}

TEST(MainPanel, BottomBarFollowsThePlayMode)
{
    PageRig rig;
    rig.arpMode();
    rig.clear();
    rig.click(330, 470);
    rig.click(400, 470);
    auto messages = rig.controller.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->key, "play");
    EXPECT_EQ(messages[0]->kind, Recorded::Float);
    EXPECT_EQ(messages[0]->value, 1.0);
    EXPECT_EQ(messages[1]->key, "stop");

    // In "MIDI In" the transport, GATE, GROOVE and ARP SPEED are gone.
    rig.midiInMode();
    rig.clear();
    for (double x : {320.0, 400.0, 500.0, 600.0, 850.0})
        rig.click(x, 470);
    EXPECT_TRUE(rig.controller.log.empty());
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());
}

TEST(MainPanel, ModeButtonsSwitchThePageShown)
{
    PageRig rig;
    rig.midiInMode();
    rig.paint();
    EXPECT_EQ(PanelTestAccess::painter(*rig.panel).keyRegions().size(), 56u);
    rig.click(160, 43); // ARP: the sequencer takes the page
    EXPECT_TRUE(PanelTestAccess::painter(*rig.panel).keyRegions().empty());
    rig.clear();
    rig.click(121 + 27, 598); // step 1's ON / OFF cell
    ASSERT_EQ(rig.controller.messages().size(), 1u);
    EXPECT_EQ(rig.controller.messages()[0]->key, "SetPatternNote");
    rig.click(70, 43); // MIDI IN: the keyboard comes back
    EXPECT_EQ(PanelTestAccess::painter(*rig.panel).keyRegions().size(), 56u);
}

TEST(MainPanel, EffectsButtonSwitchesTheBottomPage)
{
    PageRig rig;
    rig.arpMode();
    rig.click(230, 470);
    EXPECT_EQ(panelState(*rig.panel).bottomPage, 1);
    rig.click(100, 470);
    EXPECT_EQ(panelState(*rig.panel).bottomPage, 0);
}

TEST(MainPanel, VcfListChoosesAModelOverTheModulationRow)
{
    PageRig rig;
    rig.click(800, 270);
    EXPECT_TRUE(panelState(*rig.panel).vcfDropDownOpen);
    rig.clear();
    // Row 2 (282 + 46) lies over the FM fader; the list is registered later and wins.
    rig.click(760, 334);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    EXPECT_EQ(rig.controller.performed()[0].first, pid::VcfModel);
    EXPECT_NEAR(rig.controller.performed()[0].second, 2.0 / 3.0, 1e-12);
    EXPECT_FALSE(panelState(*rig.panel).vcfDropDownOpen);
}

TEST(MainPanel, MenuButtonOpensTheSettingsPage)
{
    PageRig rig;
    rig.click(1060, 40);
    EXPECT_TRUE(panelState(*rig.panel).dropDownOpen);
    rig.click(950, 77);
    EXPECT_EQ(panelState(*rig.panel).settingsTab, 0);
    EXPECT_FALSE(panelState(*rig.panel).dropDownOpen);
    EXPECT_FALSE(rig.panel->nameField()->isVisible());
}

TEST(MainPanel, ArpSpeedOpensItsMenuAtTheCurrentItem)
{
    PageRig rig;
    rig.arpMode();
    rig.setParam(pid::SeqSpeedSelect, 0.5);
    rig.click(850, 470);
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    EXPECT_EQ(PanelTestAccess::arpSpeedMenu(*rig.panel)->currentIndex(), 3);
}

//--- paint ---------------------------------------------------------------------------------

void expectPixel(const ui::Image& image, int x, int y, Color expected)
{
    const Color got = image.pixel(x, y);
    EXPECT_EQ(got, expected) << "at (" << x << ", " << y << "): got (" << int(got.r) << ", " << int(got.g) << ", "
                             << int(got.b) << ")";
}

TEST(MainPanelPaint, BackgroundsLampAndActiveButtonAtTheirColours)
{
    PageRig rig;
    rig.midiInMode();
    rig.setParam(pid::Power, 1.0);
    const ui::Image image = rig.paint();
    ASSERT_EQ(image.width, 1120);
    expectPixel(image, 5, 5, {17, 19, 20});       // top bar
    expectPixel(image, 600, 745, {24, 25, 25});   // background below the footer
    expectPixel(image, 40, 73, {32, 33, 33});     // synthesizer panel between two brushed lines
    expectPixel(image, 40, 72, {31, 33, 33});     // a brushed line
    expectPixel(image, 1035, 292, {209, 27, 29}); // POWER lamp lit
    expectPixel(image, 35, 35, {40, 118, 162});   // MIDI IN active
    expectPixel(image, 130, 35, {24, 46, 60});    // ARP inactive
    rig.setParam(pid::Power, 0.0);
    expectPixel(rig.paint(), 1035, 292, {57, 24, 25});
}

// Leftmost and rightmost columns in a row band whose pixels differ from `background`.
std::pair<int, int> inkColumns(const ui::Image& image, const ui::Rect& r, Color background)
{
    int left = 100000, right = -1;
    for (int y = static_cast<int>(r.top) + 2; y < static_cast<int>(r.bottom) - 2; ++y)
        for (int x = static_cast<int>(r.left) + 2; x < static_cast<int>(r.right) - 2; ++x) {
            const Color p = image.pixel(x, y);
            if (std::abs(p.r - background.r) + std::abs(p.g - background.g) + std::abs(p.b - background.b) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return {left, right + 1};
}

TEST(MainPanelPaint, LabelsAreCentredAtTheirPangoWidth)
{
    PageRig rig;
    rig.arpMode();
    const ui::Image image = rig.paint();
    struct Label {
        const char* text;
        ui::Rect rect;
        Color fill;
    };
    const Label labels[]{
        {"ARP SEQUENCER", {29, 456, 178, 485}, {40, 118, 162}},
        {"EFFECTS", {186, 456, 286, 485}, {24, 46, 60}},
        {"STOP", {376, 456, 444, 485}, {24, 46, 60}},
    };
    for (const Label& l : labels) {
        ui::Font font;
        font.size = 11;
        const double width = ui::measureStringWidth(l.text, font);
        const auto [left, right] = inkColumns(image, l.rect, l.fill);
        ASSERT_GT(right, left) << l.text;
        // Ink lies inside the advance width, short of it by the glyphs' side bearings only.
        EXPECT_LE(right - left, width + 1.0) << l.text;
        EXPECT_GE(right - left, width - 2.0) << l.text;
        EXPECT_NEAR((left + right) * 0.5, l.rect.center().x, 1.0) << l.text;
    }
}

} // namespace
} // namespace r7qx::editor::test

// The effects page: distortion and sub-oscillator controls, the three rack slots, the delay
// binding of slot 1 and the type lists.
#include "PageTestRig.h"

namespace r7qx::editor::test {
namespace {

// A parameter value set before the click.
struct Preset {
    int32_t id;
    double value;
};

// `name` becomes the test-name suffix, and `edits` is compared against performed() in order.
struct EffectsCase {
    const char* name;
    std::vector<Preset> before;
    double x, y;
    std::vector<std::pair<int32_t, double>> edits; // what the click performs, in order
};

// Slot 2 coordinates are slot 1 coordinates shifted by 360, so slot 1's 29 + 298 becomes kSlot2 +
// 298 = 687.
const double kSlot2 = 29 + 360; // left of FX 2

const std::vector<EffectsCase>& effectsCases()
{
    // The vector is static, so it is built once and the references ValuesIn takes stay valid. Type
    // values step by 0.2 per list row: 0.2 is DELAY and 0.4 is PHASER. DriveBar at 264 + 8 + 55
    // gives 0.5 and VolumeBar at 965 + 8 + 110 gives 1.0, which fits a 110-wide travel starting 8
    // in from each box.
    static const std::vector<EffectsCase> cases{
        {"DistortionOn", {{pid::Disto, 0.0}}, 60, 525, {{pid::Disto, 1.0}}},
        {"DistortionOff", {{pid::Disto, 1.0}}, 60, 525, {{pid::Disto, 0.0}}},
        {"SubPre", {{pid::SubPostFilter, 1.0}}, 560, 533, {{pid::SubPostFilter, 0.0}}},
        {"SubPost", {{pid::SubPostFilter, 0.0}}, 630, 533, {{pid::SubPostFilter, 1.0}}},
        {"DriveBar", {}, 264 + 8 + 55, 525, {{pid::DistoParam1, 0.5}}},
        {"VolumeBar", {}, 965 + 8 + 110, 525, {{pid::Volume, 1.0}}},
        // Slot 1 on DELAY drives the older delay parameters.
        {"Slot1DelayBypassedGoesOn",
         {{pid::Fx1Type, 0.2}, {pid::Fx1Type + 1, 0.0}, {pid::Delay, 0.0}},
         320,
         600,
         {{pid::Delay, 1.0}, {pid::Fx1Type + 1, 0.0}}},
        {"Slot1DelayOnGoesOff",
         {{pid::Fx1Type, 0.2}, {pid::Fx1Type + 1, 0.0}, {pid::Delay, 1.0}},
         320,
         600,
         {{pid::Delay, 0.0}, {pid::Fx1Type + 1, 0.0}}},
        {"Slot1DelaySync", {{pid::Fx1Type, 0.2}, {pid::DelaySync, 0.0}}, 29 + 298, 652, {{pid::DelaySync, 1.0}}},
        {"Slot1DelayPingPong",
         {{pid::Fx1Type, 0.2}, {pid::DelayPingPong, 1.0}},
         29 + 298,
         690,
         {{pid::DelayPingPong, 0.0}}},
        {"Slot2DelayOwnSync",
         {{pid::Fx2Type, 0.2}, {pid::Fx2Type + 7, 0.0}},
         kSlot2 + 298,
         652,
         {{pid::Fx2Type + 7, 1.0}}},
        {"Slot2OffBypassClears",
         {{pid::Fx2Type, 0.0}, {pid::Fx2Type + 1, 1.0}},
         kSlot2 + 290,
         600,
         {{pid::Fx2Type + 1, 0.0}}},
        {"Slot2PhaserOnGoesBypass",
         {{pid::Fx2Type, 0.4}, {pid::Fx2Type + 1, 0.0}},
         kSlot2 + 290,
         600,
         {{pid::Fx2Type + 1, 1.0}}},
    };
    return cases;
}

class EffectsClicks : public ::testing::TestWithParam<EffectsCase> {};

TEST_P(EffectsClicks, EditTheBoundParameters)
{
    const EffectsCase& c = GetParam();
    PageRig rig;
    // The effects page must be shown before the click, otherwise the coordinates hit other
    // widgets.
    panelState(*rig.panel).bottomPage = 1;
    for (const Preset& p : c.before)
        rig.setParam(p.id, p.value);
    // Drops the setup's set records, so performed() holds only the click's edits.
    rig.clear();
    rig.click(c.x, c.y);
    // Vector equality, so both the order and the count of performed edits must match.
    EXPECT_EQ(rig.controller.performed(), c.edits);
    EXPECT_TRUE(rig.controller.editsBalanced());
}

// The case name is the generated test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Effects, EffectsClicks, ::testing::ValuesIn(effectsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class EffectsPage : public ::testing::Test {
protected:
    // Slots 1 and 3 are at type 0.0 and slot 2 is on PHASER, so the FX 1 list sees PHASER as taken
    // by another slot.
    void SetUp() override
    {
        panelState(*rig.panel).bottomPage = 1;
        rig.setParam(pid::Fx1Type, 0.0);
        rig.setParam(pid::Fx2Type, 0.4); // PHASER
        rig.setParam(pid::Fx3Type, 0.0);
        rig.clear();
    }
    PageRig rig;
};

TEST_F(EffectsPage, TypeListShowsTypesInUseAndChoosesTheOthers)
{
    rig.click(120, 600); // FX 1 type button
    // openTypeList gives the slot whose list is open, with 0 for FX 1 and -1 for none.
    EXPECT_EQ(PanelTestAccess::effects(*rig.panel).openTypeList(), 0);
    // PHASER (row 2) is in use by slot 2: the row swallows the click and the list stays open.
    rig.click(100, 463 + 42 + 10);
    EXPECT_TRUE(rig.controller.performed().empty());
    EXPECT_EQ(PanelTestAccess::effects(*rig.panel).openTypeList(), 0);
    // FLANGER (row 5) is free.
    rig.click(100, 463 + 105 + 10);
    ASSERT_EQ(rig.controller.performed().size(), 1u);
    // Row 5 performs 5 × 0.2 = 1.0.
    EXPECT_EQ(rig.controller.performed()[0], std::make_pair(int32_t(pid::Fx1Type), 1.0));
    EXPECT_EQ(PanelTestAccess::effects(*rig.panel).openTypeList(), -1);
}

TEST_F(EffectsPage, TypeButtonAgainClosesTheList)
{
    rig.click(120, 600);
    rig.click(120, 600);
    EXPECT_EQ(PanelTestAccess::effects(*rig.panel).openTypeList(), -1);
    EXPECT_TRUE(rig.controller.performed().empty());
}

TEST_F(EffectsPage, SlotFadersDragTheirOwnParameters)
{
    // FX 2 on PHASER: fader j drives 165 + 9 + j; "RATE" is j = 1 at x + 77.
    rig.press(kSlot2 + 77 + 23, 613 + 80 - 55 * 0.25);
    rig.moveTo(kSlot2 + 77 + 23, 613 + 80 - 55 * 0.75);
    // Releasing at the bottom adds no edit, since only the press and the move perform.
    rig.release(kSlot2 + 77 + 23, 613 + 80);
    const auto edits = rig.controller.performed();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].first, pid::Fx2Type + 3);
    EXPECT_NEAR(edits[0].second, 0.25, 1e-12);
    EXPECT_NEAR(edits[1].second, 0.75, 1e-12);
    EXPECT_TRUE(rig.controller.editsBalanced());
}

TEST_F(EffectsPage, MenusOpenAtTheirParameter)
{
    // The menu index is the value times its step count: 5/7 opens at 5 and, below, 0.75 opens at
    // 3.
    rig.setParam(pid::DistoSelect, 5.0 / 7.0);
    rig.click(190, 525);
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    EXPECT_EQ(PanelTestAccess::distortionMenu(*rig.panel)->currentIndex(), 5);
    rig.click(5, 5); // outside: closes only
    EXPECT_FALSE(rig.panel->isInternalMenuOpen());
    rig.setParam(pid::SubOctave, 0.75);
    rig.click(740, 525);
    ASSERT_TRUE(rig.panel->isInternalMenuOpen());
    EXPECT_EQ(PanelTestAccess::subOctaveMenu(*rig.panel)->currentIndex(), 3);
    // Opening and closing menus performs no edits.
    EXPECT_TRUE(rig.controller.performed().empty());
}

TEST_F(EffectsPage, ActiveButtonsAndBoxesPaintInTheirColours)
{
    rig.setParam(pid::Disto, 1.0);
    const ui::Image image = rig.paint();
    // 40,118,162 is the active fill and 24,46,60 the inactive one, here and on the FX 2 ON button.
    EXPECT_EQ(image.pixel(35, 512), ui::Color(40, 118, 162));           // DISTORTION on
    EXPECT_EQ(image.pixel(140, 512), ui::Color(24, 46, 60));            // type button, never active
    EXPECT_EQ(image.pixel(270, 540), ui::Color(25, 30, 32));            // DRIVE box
    EXPECT_EQ(image.pixel(kSlot2 + 250, 592), ui::Color(40, 118, 162)); // FX 2 ON
}

} // namespace
} // namespace r7qx::editor::test

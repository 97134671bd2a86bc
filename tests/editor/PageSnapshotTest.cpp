// PNGs of every page at scale 1.0, written by the test run for people to look at (they are
// build outputs, never checked in): $R7QX_SNAPSHOT_DIR, else editor-snapshots/ in the working
// folder (the build folder under ctest).
#include "PageTestRig.h"

#include "params/ParamTable.h"

#include <cstdlib>
#include <filesystem>

namespace r7qx::editor::test {
namespace {

// Reads R7QX_SNAPSHOT_DIR and treats an unset or empty value alike, falling back to the relative
// editor-snapshots folder. A folder that cannot be made is swallowed in ec and shows up later as a
// failed writePng assertion naming the file.
std::filesystem::path snapshotFolder()
{
    const char* env = std::getenv("R7QX_SNAPSHOT_DIR");
    std::filesystem::path folder = env && *env ? env : "editor-snapshots";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// One named picture. setUp puts a fresh PageRig into the state to draw; it is a plain function
// pointer, so the lambdas below must capture nothing.
struct Snapshot {
    const char* name;
    void (*setUp)(PageRig&);
};

const Snapshot kSnapshots[]{
    {"sequencer",
     [](PageRig& r) {
         r.arpMode();
         // Pattern 2 is 24 steps long, with notes for its first ten steps and step 3 as the
         // current one.
         r.showPattern(2, 24, {25, 0, 37, 13, 0, 30, 66, 25, 1, 60}, 3);
     }},
    {"sequencer-page2-short",
     [](PageRig& r) {
         r.arpMode();
         r.showPattern(0, 20, {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 49, 0, 50, 51});
         // Twenty steps with the step page switched to index 1, so the second page shows only the
         // tail of the pattern.
         PanelTestAccess::sequencer(*r.panel).showStepPage(1);
     }},
    {"keyboard",
     [](PageRig& r) {
         r.midiInMode();
         r.controller.held[62] = 1;
         r.panel->pressKey(48);
         r.panel->pressKey(61);
     }},
    {"effects",
     [](PageRig& r) {
         r.arpMode();
         panelState(*r.panel).bottomPage = 1;
         r.setParam(pid::Disto, 1.0);
         r.setParam(pid::Fx1Type, 0.2);
         r.setParam(pid::Delay, 1.0);
         r.setParam(pid::Fx2Type, 0.4);
         r.setParam(pid::SubOctave, 0.75);
     }},
    {"effects-typelist",
     [](PageRig& r) {
         panelState(*r.panel).bottomPage = 1;
         r.setParam(pid::Fx2Type, 0.4);
         PanelTestAccess::effects(*r.panel).showTypeList(0);
     }},
    {"settings-midi", [](PageRig& r) { panelState(*r.panel).settingsTab = 0; }},
    {"settings-graphics",
     [](PageRig& r) {
         panelState(*r.panel).settingsTab = 1;
         panelState(*r.panel).settingsStatus = "Interface size updated";
     }},
    {"settings-about", [](PageRig& r) { panelState(*r.panel).settingsTab = 2; }},
    {"menu-scale",
     [](PageRig& r) {
         r.arpMode();
         // 5/21 is index 5 of the scale menu's 22 entries, mapped onto 0..1. The click paints
         // first, so its regions match this state.
         r.setParam(pid::RndScale, 5.0 / 21.0);
         r.click(100, 698);
     }},
    {"dropdowns",
     [](PageRig& r) {
         r.arpMode();
         panelState(*r.panel).vcfDropDownOpen = true;
         panelState(*r.panel).dropDownOpen = true;
     }},
};

TEST(PageSnapshots, EveryPageIsWrittenAtScaleOne)
{
    const std::filesystem::path folder = snapshotFolder();
    for (const Snapshot& s : kSnapshots) {
        // Each snapshot gets a fresh rig, so no state carries from one picture into the next.
        PageRig rig;
        s.setUp(rig);
        rig.paint();
        const std::filesystem::path file = folder / (std::string(s.name) + ".png");
        ASSERT_TRUE(rig.frame.writePng(file.string())) << file;
        // A size above 10000 bytes checks that a page was really drawn, not just that a file
        // exists.
        EXPECT_GT(std::filesystem::file_size(file), 10000u) << file;
    }
}

} // namespace
} // namespace r7qx::editor::test

// The editor's way into the real controller and processor: edits reach the host's component
// handler, messages reach the processor and its replies the editor's callback, and the pattern
// display goes to the newest open view.
#include "tests/plugin/MessageRig.h"

#include "editor/PanelQ44M.h"
#include "plugin/ControllerEditorLink.h"
#include "formats/PatternDataRecord.h"
#include "ui/Frame.h"

#include <gtest/gtest.h>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::host::RecordingComponentHandler;

// The value set through the link is 0.9, but the controller's rule turns it into 1.0 before
// anything reaches the host, and each of begin, perform and end must reach the host's handler
// exactly once.
TEST(EditorLink, EditsReachTheHostThroughTheControllerRules)
{
    r7qx::test::MessageRig rig;
    ControllerEditorLink link(*rig.controller);
    // Clearing here keeps any calls made while the rig and link were built out of the counts
    // checked below.
    rig.handler->clear();
    EXPECT_TRUE(link.beginEdit(26));
    EXPECT_TRUE(link.setParamNormalized(26, 0.9));
    // performEdit is handed the value read back after the controller's rule, so the host records
    // 1.0 rather than the 0.9 that was set.
    EXPECT_TRUE(link.performEdit(26, link.getParamNormalized(26)));
    EXPECT_TRUE(link.endEdit(26));
    EXPECT_DOUBLE_EQ(link.getParamNormalized(26), 1.0) << "the controller's SyncType rule";
    const auto performed = rig.handler->callsOf(RecordingComponentHandler::Kind::PerformEdit);
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].id, 26u);
    EXPECT_DOUBLE_EQ(performed[0].value, 1.0);
    EXPECT_EQ(rig.handler->callsOf(RecordingComponentHandler::Kind::BeginEdit).size(), 1u);
    EXPECT_EQ(rig.handler->callsOf(RecordingComponentHandler::Kind::EndEdit).size(), 1u);
    // Both refusals happen before the host hears anything: an unregistered id, and a NaN value on
    // an id that exists.
    EXPECT_FALSE(link.setParamNormalized(13, 0.5)) << "not registered";
    EXPECT_FALSE(link.setParamNormalized(3, std::nan("")));
}

// Installing a view replaces the current display, and clearing it brings back the one before.
// Clearing a view that was never installed changes nothing. Traced: a sees the first update, b the
// second and third, a the fourth after b is cleared. Once a is cleared, the fifth update reaches
// no view.
TEST(EditorLink, PatternDataReachesTheNewestOpenView)
{
    r7qx::test::MessageRig rig;
    ControllerEditorLink link(*rig.controller);
    std::vector<std::string> seen;
    int a = 0, b = 0, never = 0;
    // Each callback first parses the processor's reply as a pattern record, so a malformed reply
    // fails the test before the view is counted as having seen it.
    auto display = [&seen](const char* who) {
        return [&seen, who](const uint8_t* payload, uint32_t size) {
            r7qx::PatternDataRecord record;
            ASSERT_TRUE(r7qx::PatternDataRecord::parse(payload, size, record));
            seen.push_back(who);
        };
    };
    link.installPatternDisplay(&a, display("a"));
    const uint32_t one = 1;
    ASSERT_TRUE(link.sendBinaryMessage("needUpdateDisplay", &one, 4));
    link.installPatternDisplay(&b, display("b"));
    link.sendBinaryMessage("needUpdateDisplay", &one, 4);
    link.clearPatternDisplay(&never); // a view that never opened
    link.sendBinaryMessage("needUpdateDisplay", &one, 4);
    link.clearPatternDisplay(&b);
    link.sendBinaryMessage("needUpdateDisplay", &one, 4);
    link.clearPatternDisplay(&a);
    // No view is installed at this point, so this reply must be dropped and seen stays at four
    // entries.
    link.sendBinaryMessage("needUpdateDisplay", &one, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b", "a"}));
    EXPECT_FALSE(rig.controller->hasPatternDisplay());
}

// The -7 set on the controller must already be replaced when sendIntMessage returns, which shows
// the processor's reply is delivered inside the send itself.
TEST(EditorLink, IdleRequestsAreAnsweredBeforeTheSendReturns)
{
    r7qx::test::MessageRig rig;
    ControllerEditorLink link(*rig.controller);
    rig.controller->setRandomFlags(-7);
    ASSERT_TRUE(link.sendIntMessage("GetRandomFlags", 0));
    EXPECT_NE(link.randomFlags(), -7);
    const uint32_t one = 1;
    // Emptying the tap means last() can only find a keyboard state that answers this request.
    rig.tap->sent.clear();
    ASSERT_TRUE(link.sendBinaryMessage("KeyboardRequestQ44M", &one, 4));
    EXPECT_NE(rig.tap->last("KeyboardStateQ44M"), nullptr);
    EXPECT_FALSE(link.sendBinaryMessage("KeyboardRequestQ44M", &one, 0)) << "no empty blocks";
}

// The real panel, hosted in a frame, receives the processor's pattern through its own
// showPatternData, and its preset name comes back to the controller through the link.
TEST(EditorLink, ThePanelShowsTheProcessorsPatternAndSendsItsName)
{
    r7qx::test::MessageRig rig;
    ControllerEditorLink link(*rig.controller);
    r7qx::ui::Frame frame(r7qx::ui::Rect(0, 0, 1120, 752));
    auto* panel = frame.emplaceView<r7qx::editor::PanelQ44M>(&link);
    link.installPatternDisplay(panel, [panel](const uint8_t* p, uint32_t n) { panel->showPatternData(p, n); });
    const uint32_t one = 1;
    link.sendBinaryMessage("needUpdateDisplay", &one, 4);
    EXPECT_GT(panel->patternRecord().length, 0u);
    panel->sendPresetName("Rubber Bass");
    EXPECT_EQ(rig.controller->displayedPresetName(), "Rubber Bass");
    // The panel's callback is removed while the panel still exists; the frame that holds the panel
    // is destroyed at scope end.
    link.clearPatternDisplay(panel);
}

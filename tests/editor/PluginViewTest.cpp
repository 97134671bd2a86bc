// The plug-in view with a host frame, a run loop in virtual time, a headless window and a
// recording controller: opening and closing, the interface scale, the idle tick, the pattern
// display and the host's resize notifications.
#include "EditorFakes.h"
#include "PanelTestAccess.h"

#include "editor/VectorQ44MEditor.h"
#include "host/PlugFrame.h"
#include "host/RunLoop.h"
#include "platform/vst3/Timer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Steinberg;
using namespace r7qx;
using namespace r7qx::editor;
using namespace r7qx::editor::test;

namespace {

// Everything one editor view needs, built per test: a recording controller, a scale store seeded
// with the stored scale, a window log, and a host frame that shares the rig's virtual-time run
// loop. Members are built in declaration order, so the run loop exists before the frame that takes
// it.
struct ViewRig {
    FakeController controller;
    CountingScaleStore store;
    WindowLog windows;
    IPtr<host::RunLoop> runLoop = owned(new host::RunLoop);
    IPtr<host::PlugFrame> plugFrame = owned(new host::PlugFrame(runLoop));
    // Set before an attach to make the window factory return null. This is how a test makes
    // opening fail.
    bool failWindow = false;
    IPtr<VectorQ44MEditor> view;
    int parent = 0; // any non-null handle stands for the host's window

    // Seeds the store with the scale the view reads at open. Values outside the accepted range are
    // opened as 1.0, as the stored-scale test shows.
    explicit ViewRig(double storedScale = 1.0) : store(storedScale)
    {
        // The processor answers "needUpdateDisplay" at once with "PatternData".
        controller.onMessage = [this](const SentMessage& m) {
            // Answers only while a view has installed its pattern callback. After the view is
            // removed the callback is empty, so a late request gets no reply.
            if (m.key != "needUpdateDisplay" || !controller.patternDisplay)
                return;
            // A fixed record, so tests can check that opening shows index 3, length 24 and this
            // name.
            PatternDataRecord record;
            record.patternIndex = 3;
            record.length = 24;
            record.name = "Acid Walk";
            const std::vector<uint8_t> payload = record.serialize();
            controller.patternDisplay(payload.data(), static_cast<uint32_t>(payload.size()));
        };
        // The rig's own view, built with the constructor so the reply hook above is already in
        // place.
        view = makeView();
    }
    // Builds a fresh view over the same controller, store and host frame. Tests use it to make a
    // second view that competes for the controller's single pattern callback.
    IPtr<VectorQ44MEditor> makeView()
    {
        // The factory makes a headless window that logs its sizes, paints and lifetime into
        // windows, or returns nothing when failWindow is set.
        auto v = owned(new VectorQ44MEditor(&controller, nullptr, &store,
                                            [this](ui::Frame& f, void*) -> std::unique_ptr<ui::PlatformWindow> {
                                                if (failWindow)
                                                    return nullptr;
                                                return std::make_unique<HeadlessWindow>(f, windows);
                                            }));
        v->setFrame(plugFrame);
        return v;
    }
    // Attaches the given view, or the rig's own when none is given, to the fake parent handle as
    // an X11 embed.
    tresult attach(VectorQ44MEditor* v = nullptr)
    {
        return (v ? v : view.get())->attached(&parent, kPlatformTypeX11EmbedWindowID);
    }
    ViewRect size()
    {
        ViewRect r;
        view->getSize(&r);
        return r;
    }
};

} // namespace

// Only X11 embedding is accepted. A wrong type or a null parent fails, free resizing is refused,
// and a second attach on an open view returns false.
TEST(PluginView, OpensOnlyForX11Embedding)
{
    ViewRig rig;
    EXPECT_EQ(rig.view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    for (FIDString other : {kPlatformTypeHWND, kPlatformTypeNSView, kPlatformTypeHIView})
        EXPECT_EQ(rig.view->isPlatformTypeSupported(other), kResultFalse);
    EXPECT_EQ(rig.view->attached(&rig.parent, kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(rig.view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(rig.view->canResize(), kResultFalse);
    EXPECT_EQ(rig.attach(), kResultTrue);
    EXPECT_EQ(rig.attach(), kResultFalse) << "already attached";
    EXPECT_EQ(rig.view->removed(), kResultOk);
}

// At scale 1.0 the base canvas of 1120 by 752 is already right, so the host gets no resize
// request.
TEST(PluginView, ScaleOneOpensWithoutAResize)
{
    ViewRig rig(1.0);
    ASSERT_EQ(rig.attach(), kResultTrue);
    EXPECT_TRUE(rig.plugFrame->resizeRequests().empty());
    EXPECT_EQ(rig.size().getWidth(), 1120);
    EXPECT_EQ(rig.size().getHeight(), 752);
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.0);
    rig.view->removed();
}

TEST(PluginView, StoredScaleSizesTheHostWindowTruncated)
{
    // Each expected size is the base 1120 by 752 times the scale. For example, 1.5 gives 1680 by
    // 1128, 0.75 gives 840 by 564 and 2.0 gives 2240 by 1504.
    struct Case {
        double scale;
        int32 width, height;
    } cases[] = {{1.5, 1680, 1128}, {1.25, 1400, 940}, {0.75, 840, 564}, {2.0, 2240, 1504}};
    for (const auto& c : cases) {
        ViewRig rig(c.scale);
        ASSERT_EQ(rig.attach(), kResultTrue);
        // Exactly one request per open. The view asks the host once, then zooms the frame and
        // sizes the window to match.
        ASSERT_EQ(rig.plugFrame->resizeRequests().size(), 1u) << c.scale;
        EXPECT_EQ(rig.plugFrame->resizeRequests()[0].getWidth(), c.width);
        EXPECT_EQ(rig.plugFrame->resizeRequests()[0].getHeight(), c.height);
        EXPECT_EQ(rig.size().getWidth(), c.width);
        EXPECT_EQ(rig.size().getHeight(), c.height);
        EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), c.scale);
        ASSERT_FALSE(rig.windows.sizes.empty());
        EXPECT_EQ(rig.windows.sizes.back(), std::make_pair(int(c.width), int(c.height)));
        rig.view->removed();
    }
    // A stored value out of range reads as 1.0.
    for (double bad : {0.25, 3.0, std::nan("")}) {
        // Each out-of-range value is treated like 1.0, so no resize request is made.
        ViewRig rig(bad);
        ASSERT_EQ(rig.attach(), kResultTrue);
        EXPECT_TRUE(rig.plugFrame->resizeRequests().empty()) << bad;
        rig.view->removed();
    }
}

TEST(PluginView, ScaleAlreadyAppliedIsANoOp)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    // This is the panel callback the settings page calls. It returns whether the asked scale is
    // now in effect.
    auto& callback = panelState(*rig.view->panel()).interfaceScaleCallback;
    ASSERT_TRUE(callback);
    // 1.0009 and 0.9991 are both within a thousandth of the current 1.0. They count as already
    // applied: the callback returns true and the host is not asked.
    EXPECT_TRUE(callback(1.0009));
    EXPECT_TRUE(callback(0.9991));
    EXPECT_TRUE(rig.plugFrame->resizeRequests().empty());
    EXPECT_TRUE(callback(1.25));
    EXPECT_EQ(rig.plugFrame->resizeRequests().size(), 1u);
    // 1.2491 is 0.0009 from the applied 1.25, so the request count stays at one.
    EXPECT_TRUE(callback(1.2491));
    EXPECT_EQ(rig.plugFrame->resizeRequests().size(), 1u);
    rig.view->removed();
}

TEST(PluginView, HostResizeDuringOurOwnResizeOnlyStoresTheSize)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    // PlugFrame calls onSize inside resizeView, as hosts do.
    ASSERT_TRUE(panelState(*rig.view->panel()).interfaceScaleCallback(1.5));
    // The window was sized once, by the scale change, not by the nested onSize.
    EXPECT_EQ(rig.windows.sizes, (std::vector<std::pair<int, int>>{{1680, 1128}}));
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.5);
    // A resize the host starts on its own sizes the window and keeps the zoom.
    ViewRect hostSize(0, 0, 1700, 1130);
    // A resize the host starts itself, outside any scale change, sizes the window to 1700 by 1130.
    // The frame zoom stays 1.5 and the reported view width follows the host.
    EXPECT_EQ(rig.view->onSize(&hostSize), kResultTrue);
    EXPECT_EQ(rig.windows.sizes.back(), std::make_pair(1700, 1130));
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.5);
    EXPECT_EQ(rig.size().getWidth(), 1700);
    rig.view->removed();
}

TEST(PluginView, RefusedResizeKeepsTheZoomAndTheStoredScale)
{
    ViewRig rig(1.5);
    // The host frame will refuse, so the single request made at open fails.
    rig.plugFrame->setAcceptResize(false);
    ASSERT_EQ(rig.attach(), kResultTrue);
    EXPECT_EQ(rig.plugFrame->resizeRequests().size(), 1u);
    // After the refusal the view stays at zoom 1.0 and 1120 wide, and a later scale change also
    // reports failure.
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.0);
    EXPECT_EQ(rig.size().getWidth(), 1120);
    EXPECT_FALSE(panelState(*rig.view->panel()).interfaceScaleCallback(1.25));
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.0);
    rig.view->removed();
    // The host that refused must not cost the user the size they chose.
    EXPECT_EQ(rig.store.writes, 1);
    // The close writes the stored 1.5, not the 1.0 that was in effect.
    EXPECT_DOUBLE_EQ(rig.store.stored, 1.5);
}

TEST(PluginView, FailedZoomAfterAnAcceptedResizeAsksForTheOldSizeAgain)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    // 5.0 passes the host but not the frame.
    EXPECT_FALSE(panelState(*rig.view->panel()).interfaceScaleCallback(5.0));
    const auto& asked = rig.plugFrame->resizeRequests();
    ASSERT_EQ(asked.size(), 2u);
    // 5.0 asks the host for 5600 wide, which it accepts, but the frame then rejects that zoom. The
    // view asks again for the old 1120 by 752 and keeps zoom 1.0.
    EXPECT_EQ(asked[0].getWidth(), 5600);
    EXPECT_EQ(asked[1].getWidth(), 1120);
    EXPECT_EQ(asked[1].getHeight(), 752);
    EXPECT_EQ(rig.size().getWidth(), 1120);
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.0);
    rig.view->removed();
    // The failed scale is never stored; the close writes the 1.0 in effect.
    EXPECT_DOUBLE_EQ(rig.store.stored, 1.0);
}

TEST(PluginView, NoHostFrameMeansNoScaleChange)
{
    ViewRig rig;
    // With no host frame there is no one to ask for a resize, so the scale callback reports
    // failure.
    rig.view->setFrame(nullptr);
    ASSERT_EQ(rig.attach(), kResultTrue);
    EXPECT_FALSE(panelState(*rig.view->panel()).interfaceScaleCallback(1.5));
    rig.view->removed();
}

TEST(PluginView, OpenSendsNeedUpdateDisplayAndShowsThePattern)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    const auto asked = rig.controller.messagesWithKey("needUpdateDisplay");
    // Exactly one request goes out at open. The rig's controller replies synchronously, so the
    // pattern is already shown when attach returns.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(rig.view->panel()->patternRecord().patternIndex, 3u);
    EXPECT_EQ(rig.view->panel()->patternRecord().length, 24u);
    EXPECT_EQ(rig.view->panel()->patternName(), "Acid Walk");
    // "PatternData" later reaches the panel through the controller's callback.
    PatternDataRecord record;
    record.patternIndex = 9;
    record.length = 8;
    record.name = "Next";
    const auto payload = record.serialize();
    rig.controller.patternDisplay(payload.data(), static_cast<uint32_t>(payload.size()));
    EXPECT_EQ(rig.view->panel()->patternRecord().patternIndex, 9u);
    EXPECT_EQ(rig.view->panel()->patternName(), "Next");
    rig.view->removed();
    // Closing clears the controller's pattern callback, so no later pattern message can reach the
    // removed panel.
    EXPECT_FALSE(rig.controller.patternDisplay);
}

TEST(PluginView, IdleTickAsksTheProcessorAndRepaints)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    // The view's timer must run on the host's run loop, which the platform timer reports as its
    // active loop.
    ASSERT_EQ(TimerRunLoop::active(), rig.runLoop.get());
    rig.controller.messages.clear();
    const int paintsBefore = rig.windows.paints;
    // The tick period is 33 ms: 32 ms of virtual time fire nothing, and the next millisecond fires
    // the first tick.
    rig.runLoop->advance(32);
    EXPECT_TRUE(rig.controller.messages.empty());
    rig.runLoop->advance(1);
    // Each tick sends the keyboard request, then an IntMessage for the random flags with value 0,
    // and paints once.
    ASSERT_EQ(rig.controller.messages.size(), 2u);
    EXPECT_EQ(rig.controller.messages[0].key, "KeyboardRequestQ44M");
    EXPECT_EQ(rig.controller.messages[0].bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(rig.controller.messages[1].type, "IntMessage");
    EXPECT_EQ(rig.controller.messages[1].key, "GetRandomFlags");
    EXPECT_EQ(rig.controller.messages[1].number, 0.0);
    EXPECT_EQ(rig.windows.paints, paintsBefore + 1);
    // Nine more periods give nine more ticks, ten keyboard requests in all.
    rig.runLoop->advance(33 * 9);
    EXPECT_EQ(rig.controller.messagesWithKey("KeyboardRequestQ44M").size(), 10u);
    rig.view->removed();
    // Closed: the tick stops.
    rig.controller.messages.clear();
    // After removal, ten periods pass with no messages and no platform timer left running.
    rig.runLoop->advance(330);
    EXPECT_TRUE(rig.controller.messages.empty());
    EXPECT_EQ(TimerRunLoop::runningTimerCount(), 0);
}

TEST(PluginView, NameFieldFollowsTheDisplayedNameWithinOneTick)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    ui::TextEdit* field = rig.view->panel()->nameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Init R7QX");
    // A name containing non-ASCII UTF-8 bytes. One 33 ms tick later the field shows it byte for
    // byte.
    rig.controller.displayedName = "Squelch B\xC3\xA4ss";
    rig.runLoop->advance(33);
    EXPECT_EQ(field->text(), "Squelch B\xC3\xA4ss");
    // An edit in progress is not overwritten by the tick.
    field->beginEditing();
    rig.controller.displayedName = "Other";
    rig.runLoop->advance(33);
    // While the field is being edited the tick leaves its text alone, so the host's name does not
    // replace the user's typing.
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->text(), "Squelch B\xC3\xA4ss");
    rig.view->removed();
}

// (The preset index across close and reopen is the preset browser's: PresetWiringTest.)
TEST(PluginView, CloseWritesTheScaleOnce)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    ASSERT_TRUE(panelState(*rig.view->panel()).interfaceScaleCallback(1.25));
    // The first close writes the 1.25 applied during this open.
    rig.view->removed();
    EXPECT_EQ(rig.store.writes, 1);
    EXPECT_DOUBLE_EQ(rig.store.stored, 1.25);
    // Closing again, or a close without an open, writes nothing.
    rig.view->close();
    rig.view->removed();
    // Calling close on a closed view and removing it again leave the store untouched.
    EXPECT_EQ(rig.store.writes, 1);
    // Reopened: the stored size.
    ASSERT_EQ(rig.attach(), kResultTrue);
    // Reopening the same view reads 1.25 back from the store; its close is the second write.
    EXPECT_DOUBLE_EQ(rig.view->frame()->zoom(), 1.25);
    rig.view->removed();
    EXPECT_EQ(rig.store.writes, 2);
}

TEST(PluginView, FailedOpenSendsNothingAndKeepsTheStoredScale)
{
    ViewRig rig(1.5);
    rig.failWindow = true;
    // The null window makes attach fail before any message, pattern callback or timer is set up.
    // Removing the view afterwards writes nothing, so the stored 1.5 survives.
    EXPECT_EQ(rig.attach(), kResultFalse);
    EXPECT_FALSE(rig.view->isOpen());
    EXPECT_TRUE(rig.controller.messages.empty());
    EXPECT_FALSE(rig.controller.patternDisplay);
    EXPECT_EQ(TimerRunLoop::runningTimerCount(), 0);
    rig.view->removed();
    EXPECT_EQ(rig.store.writes, 0);
    EXPECT_DOUBLE_EQ(rig.store.stored, 1.5);
}

TEST(PluginView, ASecondViewClosingLeavesTheOpenViewsPatternDisplay)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    // Sends a record with only the index set through whichever pattern callback the controller
    // holds, and fails the test if none is installed.
    auto showIndex = [&](uint32_t index) {
        PatternDataRecord record;
        record.patternIndex = index;
        const auto payload = record.serialize();
        ASSERT_TRUE(rig.controller.patternDisplay);
        rig.controller.patternDisplay(payload.data(), static_cast<uint32_t>(payload.size()));
    };
    // A view the host creates and destroys without opening it.
    {
        IPtr<VectorQ44MEditor> never = rig.makeView();
        // A view removed without ever being attached must not clear the callback the open view
        // installed.
        never->removed();
    }
    showIndex(11);
    EXPECT_EQ(rig.view->panel()->patternRecord().patternIndex, 11u);
    // A second view opened and closed while the first stays open.
    {
        IPtr<VectorQ44MEditor> second = rig.makeView();
        ASSERT_EQ(rig.attach(second), kResultTrue);
        // While the second view is open the callback delivers to it. After it closes, delivery
        // returns to the first view.
        showIndex(12);
        EXPECT_EQ(second->panel()->patternRecord().patternIndex, 12u);
        second->removed();
    }
    showIndex(13);
    EXPECT_EQ(rig.view->panel()->patternRecord().patternIndex, 13u);
    rig.view->removed();
    EXPECT_FALSE(rig.controller.patternDisplay);
}

TEST(PluginView, RemovedDuringADragEndsTheEdit)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    ui::Frame* frame = rig.view->frame();
    // Rendering first lays out the panel so the press hit-tests the fader.
    frame->render();
    // The VOLUME fader of the panel.
    ASSERT_EQ(frame->mouseDown({96, 340}, ui::buttons::kLeft, 0), ui::MouseResult::Handled);
    // A non-negative dragged parameter means the press started a host edit.
    ASSERT_GE(PanelTestAccess::draggedParameter(*rig.view->panel()), 0);
    // Removing mid-drag must close that edit, giving exactly one begin and one end.
    rig.view->removed();
    EXPECT_EQ(rig.controller.editsOf("begin").size(), 1u);
    EXPECT_EQ(rig.controller.editsOf("end").size(), 1u);
}

TEST(PluginView, HostKeysAndWheelReachTheFrame)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    ui::TextEdit* field = rig.view->panel()->nameField();
    // Keys reach the frame only while a text field is editing; otherwise the host keeps them.
    EXPECT_EQ(rig.view->onKeyDown('a', 0, 0), kResultFalse) << "no field is editing";
    field->beginEditing();
    EXPECT_EQ(rig.view->onKeyDown(0, 9 /* end */, 0), kResultTrue);
    EXPECT_EQ(rig.view->onKeyDown(0, 1 /* back */, 0), kResultTrue);
    EXPECT_EQ(rig.view->onKeyDown('Z', 0, 1 /* shift */), kResultTrue);
    EXPECT_EQ(rig.view->onKeyDown(0, 4 /* return */, 0), kResultTrue);
    // End, Backspace and a shifted Z turn "Init R7QX" into "Init R7QZ", and Return commits it as
    // the preset name.
    EXPECT_EQ(rig.view->panel()->presetName(), "Init R7QZ");
    EXPECT_EQ(rig.view->onWheel(1.0f), kResultFalse) << "only an open menu scrolls";
    rig.view->removed();
    // Once removed, the view has no open frame to pass keys to.
    EXPECT_EQ(rig.view->onKeyDown('a', 0, 0), kResultFalse);
}

TEST(PluginView, FiftyOpenCloseCyclesLeaveNothingBehind)
{
    // At 1.25 each open sends a resize and each close writes the scale.
    ViewRig rig(1.25);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(rig.attach(), kResultTrue) << i;
        // Two tick periods per open, so the timer fires before each close.
        rig.runLoop->advance(66);
        ASSERT_EQ(rig.view->removed(), kResultOk);
    }
    // Every window made was destroyed, no timer remains on either loop, and each of the fifty
    // closes wrote the scale once.
    EXPECT_EQ(rig.windows.windowsMade, 50);
    EXPECT_EQ(rig.windows.windowsAlive, 0);
    EXPECT_EQ(rig.runLoop->timerCount(), 0);
    EXPECT_EQ(TimerRunLoop::runningTimerCount(), 0);
    EXPECT_EQ(rig.store.writes, 50);
    EXPECT_DOUBLE_EQ(rig.store.stored, 1.25);
}

TEST(PluginView, RenderAtOnePointFiveIsTheUnzoomedRenderScaled)
{
    ViewRig rig;
    ASSERT_EQ(rig.attach(), kResultTrue);
    // Renders once at 1.0, then at 1.5, which gives 1680 by 1128.
    const ui::Image one = rig.view->frame()->render();
    ASSERT_TRUE(panelState(*rig.view->panel()).interfaceScaleCallback(1.5));
    const ui::Image big = rig.view->frame()->render();
    ASSERT_EQ(one.width, 1120);
    ASSERT_EQ(big.width, 1680);
    ASSERT_EQ(big.height, 1128);
    // Compared with the big render box-filtered back down (each unit covers 1.5 pixels), so thin
    // lines and glyph edges that antialias differently at the two sizes average out.
    const auto boxed = [&big](int x, int y, int channel) {
        // Unit x covers device pixels floor(1.5x) and the next, one fully and one half.
        const int x0 = static_cast<int>(x * 1.5), y0 = static_cast<int>(y * 1.5);
        // An even x starts on a pixel edge, so its first pixel counts whole and the second half.
        // An odd x starts mid-pixel: x = 3 covers 4.5 to 6.0, so pixel 4 counts half and pixel 5
        // whole.
        const double wx[2]{x % 2 ? 0.5 : 1.0, x % 2 ? 1.0 : 0.5};
        const double wy[2]{y % 2 ? 0.5 : 1.0, y % 2 ? 1.0 : 0.5};
        double sum = 0;
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 2; ++bx) {
                const ui::Color q = big.pixel(x0 + bx, y0 + by);
                sum += wx[bx] * wy[by] * (channel == 0 ? q.r : channel == 1 ? q.g : q.b);
            }
        // The weights sum to 1.5 × 1.5 = 2.25, so dividing by it gives the weighted mean over the
        // unit's area.
        return sum / 2.25;
    };
    // Glyphs antialias differently at the two sizes; everything else must agree closely.
    int far = 0;
    double total = 0;
    for (int y = 1; y < one.height - 1; ++y)
        for (int x = 1; x < one.width - 1; ++x) {
            const ui::Color p = one.pixel(x, y);
            // d adds the absolute differences of the three channels, so it ranges from 0 to 765.
            // Above 96 counts as far.
            const double d =
                std::abs(p.r - boxed(x, y, 0)) + std::abs(p.g - boxed(x, y, 1)) + std::abs(p.b - boxed(x, y, 2));
            total += d;
            far += d > 96 ? 1 : 0;
        }
    const double pixels = double(one.width) * one.height;
    // Both limits are checked per unit: a mean difference under 6, and fewer than 2% of units far
    // apart.
    EXPECT_LT(total / pixels, 6.0);
    EXPECT_LT(far / pixels, 0.02);
    // Flat areas agree exactly: the top bar and the panel background.
    EXPECT_EQ(one.pixel(300, 60), big.pixel(450, 90));
    EXPECT_EQ(one.pixel(700, 300), big.pixel(1050, 450));
    rig.view->removed();
}

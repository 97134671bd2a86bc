// The retained paint: the back buffer that redraws only changed tiles shows exactly what a whole
// paint shows, on every page, at several zooms and across page changes; a tick that changes
// nothing redraws nothing, and one moved control redraws a small area around it.
#include "PageTestRig.h"

#include "params/ParamTable.h"
#include "ui/RetainedCanvas.h"

#include <cairo.h>

namespace r7qx::editor::test {
namespace {

struct PageState {
    const char* name;
    void (*setUp)(PageRig&);
};

const PageState kPages[]{
    {"keyboard",
     [](PageRig& r) {
         r.midiInMode();
         r.controller.held[62] = 1;
         r.panel->pressKey(48);
     }},
    {"sequencer",
     [](PageRig& r) {
         r.arpMode();
         r.showPattern(2, 24, {25, 0, 37, 13, 0, 30, 66, 25, 1, 60}, 3);
     }},
    {"sequencer-page2",
     [](PageRig& r) {
         r.arpMode();
         r.showPattern(0, 20, {25, 25, 25, 25, 49, 0, 50, 51});
         PanelTestAccess::sequencer(*r.panel).showStepPage(1);
     }},
    {"effects",
     [](PageRig& r) {
         panelState(*r.panel).bottomPage = 1;
         r.setParam(pid::Disto, 1.0);
         r.setParam(pid::Fx1Type, 0.2);
         r.setParam(pid::Fx2Type, 0.4);
     }},
    {"effects-typelist",
     [](PageRig& r) {
         panelState(*r.panel).bottomPage = 1;
         PanelTestAccess::effects(*r.panel).showTypeList(1);
     }},
    {"settings-midi", [](PageRig& r) { panelState(*r.panel).settingsTab = 0; }},
    {"settings-graphics", [](PageRig& r) { panelState(*r.panel).settingsTab = 1; }},
    {"settings-about", [](PageRig& r) { panelState(*r.panel).settingsTab = 2; }},
    {"menu-scale",
     [](PageRig& r) {
         r.arpMode();
         r.click(100, 698);
     }},
    {"dropdowns",
     [](PageRig& r) {
         panelState(*r.panel).vcfDropDownOpen = true;
         panelState(*r.panel).dropDownOpen = true;
     }},
    {"name-editing",
     [](PageRig& r) {
         r.doubleClick(600, 43);
         r.frame.keyDown(ui::KeyEvent{'x', ui::VirtualKey::None, 0});
     }},
};

const double kZooms[]{0.75, 1.0, 1.25, 2.0};

// The frame painted whole, directly, as the editor painted every time before.
struct WholePaint {
    explicit WholePaint(ui::Frame& frame)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.deviceWidth(), frame.deviceHeight()))
    {
        cairo_t* cr = cairo_create(surface);
        frame.paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    ~WholePaint() { cairo_surface_destroy(surface); }
    cairo_surface_t* surface;
};

// The number of pixels of the back buffer that differ from the whole paint, and the first one.
std::string difference(const ui::RetainedCanvas& canvas, ui::Frame& frame)
{
    const WholePaint whole(frame);
    cairo_surface_t* a = canvas.surface();
    cairo_surface_t* b = whole.surface;
    if (!a || canvas.width() != cairo_image_surface_get_width(b) ||
        canvas.height() != cairo_image_surface_get_height(b))
        return "sizes differ";
    cairo_surface_flush(a);
    size_t count = 0;
    std::string first;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) +
                                                           static_cast<size_t>(y) * cairo_image_surface_get_stride(a));
        const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) +
                                                           static_cast<size_t>(y) * cairo_image_surface_get_stride(b));
        for (int x = 0; x < canvas.width(); ++x)
            if (((ra[x] ^ rb[x]) & 0xFFFFFF) != 0 && count++ == 0)
                first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ" + first;
}

uint64_t areaPixels(const std::vector<ui::PixelRect>& areas)
{
    uint64_t n = 0;
    for (const auto& a : areas)
        n += static_cast<uint64_t>(a.width) * static_cast<uint64_t>(a.height);
    return n;
}

bool covers(const std::vector<ui::PixelRect>& areas, int x, int y)
{
    for (const auto& a : areas)
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height)
            return true;
    return false;
}

TEST(RetainedPaint, EveryPageAtEveryZoomMatchesAWholePaintFreshAndAfterAChange)
{
    for (double zoom : kZooms)
        for (const PageState& page : kPages) {
            SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(zoom));
            PageRig rig;
            ASSERT_TRUE(rig.frame.setZoom(zoom));
            ui::RetainedCanvas canvas;
            canvas.update(rig.frame); // the opening page, whole

            // Into the page by redrawing only what changed.
            page.setUp(rig);
            canvas.update(rig.frame);
            EXPECT_EQ(difference(canvas, rig.frame), "");

            // The page drawn whole into a fresh buffer.
            ui::RetainedCanvas fresh;
            fresh.update(rig.frame);
            EXPECT_EQ(difference(fresh, rig.frame), "");

            // And back out of it (overlays closed, the other play mode).
            panelState(*rig.panel).settingsTab = -1;
            rig.panel->closeInternalMenu();
            panelState(*rig.panel).dropDownOpen = panelState(*rig.panel).vcfDropDownOpen = false;
            panelState(*rig.panel).bottomPage = 0;
            rig.setParam(pid::SyncType, PanelTestAccess::playMode(*rig.panel) == PanelQ44M::kModeArp ? 2.0 / 3.0 : 1.0);
            rig.frame.setFocusView(nullptr);
            canvas.update(rig.frame);
            EXPECT_EQ(difference(canvas, rig.frame), "");
        }
}

TEST(RetainedPaint, ATickThatChangesNothingRedrawsNothing)
{
    for (double zoom : {1.0, 2.0}) {
        PageRig rig;
        rig.arpMode();
        ASSERT_TRUE(rig.frame.setZoom(zoom));
        ui::RetainedCanvas canvas;
        const uint64_t whole = areaPixels(canvas.update(rig.frame));
        EXPECT_EQ(whole, static_cast<uint64_t>(rig.frame.deviceWidth()) * rig.frame.deviceHeight());
        for (int tick = 0; tick < 3; ++tick) {
            // Asks for the processor's state; nothing it shows changed, so nothing is recorded.
            rig.panel->requestProcessorState();
            EXPECT_FALSE(rig.frame.isDirty());
            EXPECT_EQ(rig.controller.messages().size(), 2u * (tick + 1));
            // A repaint forced all the same (an expose) finds nothing to redraw.
            rig.frame.invalidate();
            EXPECT_TRUE(canvas.update(rig.frame).empty());
            EXPECT_EQ(canvas.opsDrawn(), 0u);
        }
        // The hit regions are built anew by every update.
        EXPECT_FALSE(PanelTestAccess::painter(*rig.panel).hitRegions().empty());
    }
}

// The idle tick repaints when anything the panel shows from the controller changed since the
// last paint, whichever way it changed (the host's automation, the processor's replies, the
// preset browser's fields), and the repaint shows it.
TEST(RetainedPaint, TheIdleTickRepaintsWhenWhatThePanelShowsChanged)
{
    struct Case {
        const char* what;
        void (*change)(RecordingController&);
    };
    const Case cases[]{
        {"a slider's value", [](RecordingController& c) { c.values[pid::CutOff] = 0.2; }},
        {"the last parameter", [](RecordingController& c) { c.values[kNumParams - 1] = 0.75; }},
        {"the play mode", [](RecordingController& c) { c.values[pid::SyncType] = 2.0 / 3.0; }},
        {"a held key", [](RecordingController& c) { c.held[127] = 1; }},
        {"the random flags", [](RecordingController& c) { c.flags = 0; }},
        {"the saved preset index", [](RecordingController& c) { c.presetIndex = 3; }},
        {"the displayed name", [](RecordingController& c) { c.presetName = "Acid Rain"; }},
        {"the preset path", [](RecordingController& c) { c.presetPath = "/tmp/a.vstpreset"; }},
        {"the save folder", [](RecordingController& c) { c.saveFolder = "/tmp"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageRig rig;
        rig.arpMode();
        ui::RetainedCanvas canvas;
        canvas.update(rig.frame);
        rig.panel->requestProcessorState();
        ASSERT_FALSE(rig.frame.isDirty());

        c.change(rig.controller);
        rig.panel->requestProcessorState();
        EXPECT_TRUE(rig.frame.isDirty());
        canvas.update(rig.frame);
        EXPECT_EQ(difference(canvas, rig.frame), "");

        // Shown once, it is not repainted again.
        rig.panel->requestProcessorState();
        EXPECT_FALSE(rig.frame.isDirty());
    }
}

// What reaches the panel other than through the controller repaints at once, without a tick.
TEST(RetainedPaint, WhatThePanelIsToldRepaintsAtOnce)
{
    struct Case {
        const char* what;
        void (*tell)(PageRig&);
    };
    const Case cases[]{
        {"a pattern",
         [](PageRig& r) {
             r.showPattern(1, 12, {30, 31}, 2);
         }},
        {"the status line", [](PageRig& r) { r.panel->showStatus("Saved"); }},
        {"the preset list", [](PageRig& r) { r.panel->showPresetBrowser({"/tmp/a.vstpreset"}, 0, "", "/tmp"); }},
        {"the preset name", [](PageRig& r) { r.panel->showPresetName("Acid Rain"); }},
        {"the bottom page", [](PageRig& r) { r.panel->showBottomPage(1); }},
        {"a settings tab", [](PageRig& r) { r.panel->openSettingsTab(1); }},
        {"the top bar menu closed",
         [](PageRig& r) {
             panelState(*r.panel).dropDownOpen = true;
             r.paint();
             r.panel->closeTopBarMenu();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageRig rig;
        rig.arpMode();
        ui::RetainedCanvas canvas;
        canvas.update(rig.frame);
        c.tell(rig);
        EXPECT_TRUE(rig.frame.isDirty());
        canvas.update(rig.frame);
        EXPECT_EQ(difference(canvas, rig.frame), "");
    }
}

TEST(RetainedPaint, AMovedControlRedrawsASmallAreaAroundIt)
{
    struct Case {
        const char* what;
        void (*change)(PageRig&);
        int x, y; // a pixel that must be redrawn (at zoom 1)
    };
    const Case cases[]{
        {"cut-off slider", [](PageRig& r) { r.setParam(pid::CutOff, 0.2); }, 764, 180},
        {"power lamp", [](PageRig& r) { r.setParam(pid::Power, 0.0); }, 1035, 292},
        {"step highlight",
         [](PageRig& r) {
             r.showPattern(0, 16, {25, 25, 25, 25}, 5);
         },
         121 + 60 * 5 + 27, 530},
        {"held key", [](PageRig& r) { r.controller.held[60] = 1; }, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageRig rig;
        if (c.x < 0)
            rig.midiInMode();
        else
            rig.arpMode();
        rig.showPattern(0, 16, {25, 25, 25, 25}, 4);
        ui::RetainedCanvas canvas;
        canvas.update(rig.frame);
        c.change(rig);
        rig.frame.invalidate();
        const auto& areas = canvas.update(rig.frame);
        const uint64_t pixels = areaPixels(areas);
        EXPECT_GT(pixels, 0u);
        EXPECT_LT(pixels, 1120u * 752u / 20u); // under 5 % of the window (a key is 3 %)
        if (c.x >= 0) {
            EXPECT_TRUE(covers(areas, c.x, c.y));
        }
        EXPECT_EQ(difference(canvas, rig.frame), "");
    }
}

} // namespace
} // namespace r7qx::editor::test

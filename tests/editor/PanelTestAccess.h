#pragma once

#include "editor/PanelQ44M.h"

namespace r7qx::editor {

// Test-only: the panel's page state, pages, painter and internal menu, writable, for tests that
// put the panel on a page or read back what a click changed. The editor reaches them through the
// panel's own operations.
struct PanelTestAccess {
    static PanelState& state(PanelQ44M& panel) { return panel.state_; }
    static SequencerPage& sequencer(PanelQ44M& panel) { return panel.sequencer_; }
    static EffectsPage& effects(PanelQ44M& panel) { return panel.effects_; }
    static PanelPainter& painter(PanelQ44M& panel) { return panel.painter_; }
    static const InternalMenu& menu(const PanelQ44M& panel) { return panel.menu_; }
    static int32_t draggedParameter(const PanelQ44M& panel) { return panel.draggedParam_; }
    static int32_t playMode(const PanelQ44M& panel) { return panel.playMode(); }
    static ui::OptionMenu* scaleMenu(const PanelQ44M& panel) { return panel.scaleMenu_; }
    static ui::OptionMenu* arpSpeedMenu(const PanelQ44M& panel) { return panel.arpSpeedMenu_; }
    static ui::OptionMenu* distortionMenu(const PanelQ44M& panel) { return panel.distortionMenu_; }
    static ui::OptionMenu* subOctaveMenu(const PanelQ44M& panel) { return panel.subOctaveMenu_; }
};

inline PanelState& panelState(PanelQ44M& panel)
{
    return PanelTestAccess::state(panel);
}

inline const ui::Rect& menuRect(const PanelQ44M& panel)
{
    return PanelTestAccess::menu(panel).rect();
}

inline int32_t menuScroll(const PanelQ44M& panel)
{
    return PanelTestAccess::menu(panel).scroll();
}

} // namespace r7qx::editor

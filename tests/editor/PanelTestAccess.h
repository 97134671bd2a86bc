#pragma once

#include "editor/PanelQ44M.h"

namespace r7qx::editor {

// Test-only: the panel's page state and pages, writable, for tests that put the panel on a page or read
// back what a click changed. The editor reaches it through the panel's own operations.
struct PanelTestAccess {
    static PanelState& state(PanelQ44M& panel) { return panel.state_; }
    static SequencerPage& sequencer(PanelQ44M& panel) { return panel.sequencer_; }
    static EffectsPage& effects(PanelQ44M& panel) { return panel.effects_; }
};

inline PanelState& panelState(PanelQ44M& panel)
{
    return PanelTestAccess::state(panel);
}

} // namespace r7qx::editor

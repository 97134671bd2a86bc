// The settings page: a modal overlay with three tabs (MIDI and pattern options, interface
// size, about). The open tab and the status line are in the panel's state, which the main
// panel reads too (the top bar's drop-down opens a tab, the name field hides under the page).
#pragma once

#include "editor/PanelState.h"
#include "ui/View.h"

#include <cstdint>

namespace r7qx::editor {

class PanelPainter;
class PanelQ44M;

class SettingsPage {
public:
    SettingsPage(PanelQ44M& panel, PanelPainter& painter, PanelState& state);

    // Paints the open tab over everything and leaves only its own regions (valid inside the
    // panel's draw).
    void draw();

private:
    void settingToggle(int32_t paramId, const char* label, const ui::Rect& rect);

    PanelQ44M& panel_;
    PanelPainter& painter_;
    PanelState& state_;
};

} // namespace r7qx::editor

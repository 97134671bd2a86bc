// The keyboard page ("MIDI In" mode): 56 keys that play the synthesizer with the mouse and
// light up while the mouse or the host's MIDI holds them.
#pragma once

#include "editor/PanelState.h"
#include "ui/View.h"

#include <cstdint>

namespace r7qx::editor {

class PanelPainter;
class PanelQ44M;

class KeyboardPage {
public:
    KeyboardPage(PanelQ44M& panel, PanelPainter& painter, PanelState& state);

    // Paints the keys and adds their key and hit regions (valid inside the panel's draw).
    void draw();

private:
    void key(int32_t note, bool black, const ui::Rect& rect);

    PanelQ44M& panel_;
    PanelPainter& painter_;
    PanelState& state_;
};

} // namespace r7qx::editor

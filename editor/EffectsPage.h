// The effects page: distortion, sub-oscillator routing and level, output volume, and the three
// slots of the effects rack with their type lists. Everything here is a parameter edit.
#pragma once

#include <cstdint>

namespace r7qx::editor {

class PanelPainter;
class PanelQ44M;

class EffectsPage {
public:
    EffectsPage(PanelQ44M& panel, PanelPainter& painter);

    // Paints the page and adds its regions (valid inside the panel's draw).
    void draw();
    // The type shown in a rack slot (0 OFF .. 5 FLANGER).
    int32_t fxSlotType(int32_t slot) const;
    // The slot whose type list is open, -1 for none.
    int32_t openTypeList() const { return openTypeList_; }
    void showTypeList(int32_t slot) { openTypeList_ = slot; }

private:
    void toggleParameter(int32_t id);

    PanelQ44M& panel_;
    PanelPainter& painter_;
    int32_t openTypeList_ = -1;
};

} // namespace r7qx::editor

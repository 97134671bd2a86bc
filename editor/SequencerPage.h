// The sequencer page ("Arp" mode): the pattern bar, the pattern length, the step pages, the
// step grid of the pattern on screen, the pattern commands and the randomiser row. It keeps
// the panel's copy of the processor's pattern record.
#pragma once

#include "formats/PatternDataRecord.h"
#include "ui/View.h"

#include <cstdint>
#include <string>

namespace r7qx::editor {

class PanelPainter;
class PanelQ44M;

class SequencerPage {
public:
    // Step-grid rows as editStep receives them.
    static constexpr int32_t kStepOnOff = 0;
    static constexpr int32_t kStepNote = 1;
    static constexpr int32_t kStepOctave = 2;
    static constexpr size_t kMaxPatternNameBytes = 127;

    SequencerPage(PanelQ44M& panel, PanelPainter& painter);

    // Paints the page and adds its regions (valid inside the panel's draw).
    void draw();
    // Changes one step of the shown pattern (kind kStepOnOff, kStepNote or kStepOctave) and
    // sends it with the pattern's index ("SetPatternNote").
    void editStep(int32_t step, int32_t kind, int32_t delta, bool fromDrag);
    // A "PatternData" payload: the record, then the pattern's name (read up to a zero byte,
    // within the payload, at most kMaxPatternNameBytes). Shorter payloads are ignored.
    void showPatternData(const uint8_t* payload, uint32_t size);

    const PatternDataRecord& patternRecord() const { return patternRecord_; }
    const std::string& patternName() const { return patternName_; }
    // The shown 16-step page (0 to 3).
    int32_t stepPage() const { return stepPage_; }
    void showStepPage(int32_t page) { stepPage_ = page; }

private:
    void patternBar();
    void randomControls();
    void lengthPressed(const ui::Point& where, bool right);
    int32_t shownLength() const;

    PanelQ44M& panel_;
    PanelPainter& painter_;
    PatternDataRecord patternRecord_;
    std::string patternName_;
    int32_t stepPage_ = 0;
};

} // namespace r7qx::editor

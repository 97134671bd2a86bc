// The sequencer page ("Arp" mode): the pattern bar, the pattern length, the step pages, the
// 16-column step grid of the pattern on screen, the pattern commands and the randomiser row.
// It edits the panel's copy of the processor's pattern record and sends each step edit with
// the pattern it was made on, so an edit never lands in a pattern the user is not looking at.
#include "editor/SequencerPage.h"

#include "editor/PanelPainter.h"
#include "editor/PanelQ44M.h"
#include "formats/MessageKeys.h"

#include "editor/PanelTables.h"
#include "params/ParamTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace r7qx::editor {

using ui::Color;
using ui::Point;
using ui::Rect;

namespace {

// Indexed by (note - 1) % 12 for the grid and by the root index for the ROOT button.
const char* const kNoteNames[12]{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

struct EditButton {
    const char* label;
    const char* key;
};

// Each command sends its key with the shown pattern's index, then asks for a display update.
const EditButton kEditButtons[8]{
    {"COPY", msg::kCopy},
    {"PASTE", msg::kPaste},
    {"SHIFT <", msg::kShiftLeft},
    {"SHIFT >", msg::kShiftRight},
    {"TRANSPOSE -", msg::kTransposeDown},
    {"TRANSPOSE +", msg::kTransposeUp},
    {"RANDOM", msg::kRandom},
    {"CLEAR", msg::kClear},
};

struct StepRow {
    double top;
    const char* label;
    int32_t kind;
};

// The y of each row's cells; the grid adds 20 for the cell bottom.
const StepRow kStepRows[3]{
    {540, "OCTAVE", SequencerPage::kStepOctave},
    {564, "NOTE", SequencerPage::kStepNote},
    {588, "ON / OFF", SequencerPage::kStepOnOff},
};

struct RandomFlag {
    const char* label;
    int32_t bit;
    Rect rect;
};

// Each bit is toggled in the controller's random-flags word, together with the button's fixed
// rectangle.
const RandomFlag kRandomFlags[3]{
    {"NOTES", 1 << 0, {103, 651, 425, 675}},
    {"SCALE", 1 << 9, {433, 651, 755, 675}},
    {"LENGTH", 1 << 10, {763, 651, 1085, 675}},
};

// The grid indexes steps 0 to 63, four pages of kStepsPerPage.
constexpr int32_t kMaxSteps = 64;
constexpr int32_t kStepsPerPage = 16;
constexpr int32_t kDefaultNote = 25; // C, octave 3: what a step gets when switched on
// Clicks and drags on NOTE or OCTAVE stop here unless the step already holds a higher note.
constexpr int32_t kHighestGridNote = 60;
constexpr int32_t kHighestRandomNote = 71; // the randomiser writes up to here
constexpr double kDragUnitsPerStep = 8.0;

// Little-endian: 0x01020304 becomes bytes 04 03 02 01.
void putI32(uint8_t* out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
    out[2] = static_cast<uint8_t>(u >> 16);
    out[3] = static_cast<uint8_t>(u >> 24);
}

// Notes are 1-based and 0 means silent: note 25 shows octave (24 / 12) + 1 = 3 and name
// kNoteNames[0] = "C".
std::string cellText(int32_t kind, bool sounding, int32_t note)
{
    if (kind == SequencerPage::kStepOnOff)
        return sounding ? "ON" : "OFF";
    if (!sounding)
        return "-";
    if (kind == SequencerPage::kStepOctave)
        return std::to_string((note - 1) / 12 + 1);
    return kNoteNames[(note - 1) % 12];
}

// One drag handler for the length and the steps: every 8 units of vertical travel is one step
// of `apply` (up is positive); the rest carries over to the next move.
std::function<void(const Point&, bool)> verticalSteps(double pressY, std::function<void(int32_t)> apply)
{
    // Shared so every copy of the handler moves the same remembered y.
    auto remembered = std::make_shared<double>(pressY);
    return [remembered, apply](const Point& where, bool) {
        // The quotient truncates toward zero. Pressed at y 100 and moved to 83, it gives 17 / 8 =
        // 2 steps and leaves remembered at 84, carrying the odd unit.
        const auto d = static_cast<int32_t>((*remembered - where.y) / kDragUnitsPerStep);
        if (d == 0)
            return;
        *remembered -= kDragUnitsPerStep * d;
        apply(d);
    };
}

} // namespace

int32_t SequencerPage::shownLength() const
{
    // min is taken on the unsigned value before the cast so a huge length cannot turn negative;
    // length 0 shows as 1.
    return std::clamp(static_cast<int32_t>(std::min<uint32_t>(patternRecord_.length, kMaxSteps)), 1, kMaxSteps);
}

SequencerPage::SequencerPage(PanelQ44M& panel, PanelPainter& painter) : panel_(panel), painter_(painter)
{
    // The neutral pattern until the processor's first "PatternData": 16 steps of note 25.
    patternRecord_.length = 16;
}

void SequencerPage::draw()
{
    patternBar();

    // LENGTH: left press lengthens and drags, right press shortens.
    const int32_t length = shownLength();
    painter_.pressButton(Rect(507, 495, 599, 519), "LENGTH " + std::to_string(length), false,
                         [this](const Point& where, bool right) { lengthPressed(where, right); });

    for (int32_t k = 0; k < 4; ++k) {
        const std::string label = std::to_string(k * 16 + 1) + " - " + std::to_string(k * 16 + 16);
        painter_.button(Rect(613 + 118 * k, 495, 722 + 118 * k, 519), label, k == stepPage_,
                        [this, k] { stepPage_ = k; });
    }

    for (const StepRow& row : kStepRows)
        painter_.text(row.label, 10, PanelPainter::kSecondaryColor, 0, Rect(29, row.top, 112, row.top + 22));

    // showStepPage accepts any value, so the page is clamped before it indexes steps.
    const int32_t page = std::clamp(stepPage_, 0, 3);
    for (int32_t c = 0; c < kStepsPerPage; ++c) {
        const int32_t s = page * kStepsPerPage + c;
        const double x = 121 + 60 * c;
        const bool inRange = s < length;
        // Capped at 127 before the signed cast.
        const auto note = static_cast<int32_t>(std::min<uint32_t>(patternRecord_.steps[s].note, 127));
        const bool sounding = inRange && note > 0;
        const bool current = inRange && static_cast<uint32_t>(s) == patternRecord_.stepIndex;
        painter_.text(std::to_string(s + 1), 10, current ? Color(246, 186, 77) : PanelPainter::kSecondaryColor, 1,
                      Rect(x, 522, x + 54, 538));
        for (const StepRow& row : kStepRows) {
            const Rect cell(x, row.top, x + 54, row.top + 20);
            const bool lit = row.kind == kStepOnOff && sounding;
            painter_.roundBox(lit ? Color(36, 112, 156) : Color(10, 24, 34), {55, 80, 96}, cell);
            painter_.text(cellText(row.kind, sounding, note), 10,
                          inRange ? PanelPainter::kTextColor : PanelPainter::kSecondaryColor, 1, cell);
            // Steps past the length are drawn dimmed but get no region, so they cannot be edited.
            if (!inRange)
                continue;
            const int32_t kind = row.kind;
            // A press edits by +1 (left) or -1 (right) at once, and the drag that follows edits
            // with fromDrag set.
            painter_.addRegion(cell, [this, s, kind](const Point& where, bool right) {
                editStep(s, kind, right ? -1 : 1, false);
                panel_.followDrag(verticalSteps(where.y, [this, s, kind](int32_t d) { editStep(s, kind, d, true); }));
            });
        }
    }

    for (int32_t k = 0; k < 8; ++k) {
        const EditButton& e = kEditButtons[k];
        painter_.button(Rect(29 + 134 * k, 619, 153 + 134 * k, 643), e.label, false, [this, e] {
            panel_.messenger().sendInt(e.key, static_cast<int64_t>(patternRecord_.patternIndex));
            panel_.messenger().sendU32(msg::kNeedUpdateDisplay, 1);
        });
    }

    randomControls();
}

void SequencerPage::showPatternData(const uint8_t* payload, uint32_t size)
{
    // The record must be complete; the name bytes after it may be missing.
    if (!payload || size < PatternDataRecord::kSize)
        return;
    PatternDataRecord record;
    if (!PatternDataRecord::parse(payload, PatternDataRecord::kSize, record))
        return;
    // The name: what follows the record, within the payload, up to a zero byte, bounded.
    const uint8_t* name = payload + PatternDataRecord::kSize;
    const size_t available = std::min<size_t>(size - PatternDataRecord::kSize, kMaxPatternNameBytes);
    const void* zero = std::memchr(name, 0, available);
    // With no zero byte the name takes all available bytes, at most kMaxPatternNameBytes.
    const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - name) : available;
    patternRecord_ = record;
    patternName_.assign(reinterpret_cast<const char*>(name), length);
    // Set after the whole record is replaced, since that assignment overwrote the parsed record's
    // name.
    patternRecord_.name = patternName_;
    panel_.invalid();
}

void SequencerPage::patternBar()
{
    painter_.text("PATTERN", 10, PanelPainter::kSecondaryColor, 1, Rect(28, 495, 96, 518));
    for (int32_t i = 0; i < 8; ++i)
        painter_.button(Rect(100 + 32 * i, 495, 127 + 32 * i, 519), std::to_string(i + 1),
                        static_cast<uint32_t>(i) == patternRecord_.patternIndex, [this, i] {
                            // Pattern button i sends i / 31.0, so the third button sends 2 / 31.
                            panel_.editParameter(pid::PatternTrigger, i / 31.0);
                            panel_.messenger().sendU32(msg::kNeedUpdateDisplay, 1);
                        });
}

void SequencerPage::lengthPressed(const Point& where, bool right)
{
    // Also updates the local length so shownLength, and with it every later drag step, follows.
    // Example: 16 gives 15 / 64 = 0.234375, read back as int(15) + 1 = 16.
    const auto writeLength = [this](int32_t length) {
        patternRecord_.length = static_cast<uint32_t>(length);
        return (length - 1) / 64.0; // the engine reads "Nb Step" as min(int(64 v), 63) + 1
    };
    // A right press shortens by one in a single edit and starts no drag.
    if (right) {
        panel_.editParameter(pid::NbStep, writeLength(std::clamp(shownLength() - 1, 1, kMaxSteps)));
        return;
    }
    // A left press opens a drag edit, lengthens by one at once, then each drag step changes the
    // length relative to its current value, clamped to 1..64.
    panel_.beginDragEdit(pid::NbStep);
    panel_.messenger().setValue(pid::NbStep, writeLength(std::clamp(shownLength() + 1, 1, kMaxSteps)));
    panel_.invalid();
    panel_.followDrag(verticalSteps(where.y, [this, writeLength](int32_t d) {
        panel_.messenger().setValue(pid::NbStep, writeLength(std::clamp(shownLength() + d, 1, kMaxSteps)));
        panel_.invalid();
    }));
}

void SequencerPage::editStep(int32_t step, int32_t kind, int32_t delta, bool fromDrag)
{
    // Out-of-range steps are ignored, and nothing is sent.
    if (step < 0 || step >= kMaxSteps)
        return;
    auto& entry = patternRecord_.steps[step];
    const auto note = static_cast<int32_t>(std::min<uint32_t>(entry.note, 127));
    int32_t next = note;
    if (kind == kStepOnOff) {
        // A click toggles: a sounding step goes silent, a silent one gets kDefaultNote.
        if (!fromDrag)
            next = note != 0 ? 0 : kDefaultNote;
        else
            next = delta < 1 ? 0 : (note > 24 ? note : kDefaultNote);
    } else {
        // The grid writes notes 1 to 60; a note the randomiser put above 60 may still move
        // within its range, and a click never moves a note against its direction.
        const int32_t base = std::max(note, 1);
        // Example: note 65 may move up to 71 while note 30 stops at 60.
        const int32_t highest = base > kHighestGridNote ? std::max(base, kHighestRandomNote) : kHighestGridNote;
        const int32_t change = kind == kStepOctave ? 12 * delta : delta;
        next = std::clamp(base + change, 1, highest);
        if ((change > 0 && next < base) || (change < 0 && next > base))
            next = base;
    }
    // The local copy changes first so the grid shows the edit before the processor answers.
    entry.note = static_cast<uint32_t>(next);

    // {i32 pattern, i32 step, i32 note}: the processor applies it only to that pattern.
    uint8_t payload[12];
    putI32(payload, static_cast<int32_t>(patternRecord_.patternIndex));
    putI32(payload + 4, step);
    putI32(payload + 8, next);
    panel_.messenger().sendBinary(msg::kSetPatternNote, payload, sizeof(payload));
    panel_.invalid();
}

void SequencerPage::randomControls()
{
    painter_.text("RANDOM", 10, PanelPainter::kSecondaryColor, 1, Rect(29, 651, 99, 675));
    EditorController* controller = panel_.controller();
    // Without a controller every flag shows off and the buttons do nothing.
    const int32_t flags = controller ? controller->randomFlags() : 0;
    for (const RandomFlag& f : kRandomFlags) {
        const int32_t bit = f.bit;
        painter_.button(f.rect, f.label, (flags & bit) != 0, [this, controller, bit] {
            if (!controller)
                return;
            // XOR toggles only this flag's bit; the word is stored in the controller and then
            // sent.
            const int32_t word = controller->randomFlags() ^ bit;
            controller->setRandomFlags(word);
            panel_.messenger().sendInt(msg::kSetRandomFlags, word);
        });
    }

    const auto& scales = scaleNames();
    // The normalised parameter scaled by 21 and clamped to 0..21 indexes scaleNames().
    const int32_t scale = std::clamp(roundIndex(21 * panel_.paramValue(pid::RndScale)), 0, 21);
    painter_.button(Rect(29, 680, 262, 716), "SCALE: " + scales[static_cast<size_t>(scale)] + " v", false,
                    [this] { panel_.openParameterMenu(pid::RndScale, "SCALE"); });

    const int32_t range = std::clamp(roundIndex(4 * panel_.paramValue(pid::RndRange)), 0, 4);
    painter_.button(Rect(270, 680, 400, 716), "RANGE: " + std::to_string(range + 1), false,
                    [this, range] { panel_.editParameter(pid::RndRange, ((range + 1) % 5) * 0.25); });

    const int32_t root = std::clamp(roundIndex(11 * panel_.paramValue(pid::RndRoot)), 0, 11);
    painter_.button(Rect(408, 680, 546, 716), std::string("ROOT: ") + kNoteNames[root], false,
                    [this, root] { panel_.editParameter(pid::RndRoot, ((root + 1) % 12) / 11.0); });

    painter_.rackValue(554, 679, pid::RndEmptyProb, "EMPTY PROB");
}

} // namespace r7qx::editor

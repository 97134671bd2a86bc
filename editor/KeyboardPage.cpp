// The keyboard page ("MIDI In" mode): 56 keys from F1 to C6 that play the synthesizer with the
// mouse and light up while the mouse or the host's MIDI holds them. One note sounds at a time;
// the panel's mouse rules glide from key to key and release the note on mouse-up or cancel.
#include "editor/KeyboardPage.h"

#include "editor/PanelPainter.h"
#include "editor/PanelQ44M.h"

#include <algorithm>

namespace r7qx::editor {

using ui::Color;
using ui::Point;
using ui::Rect;

namespace {

// 56 notes in all: 33 white keys and 23 black.
constexpr int32_t kFirstNote = 29; // F1
constexpr int32_t kLastNote = 84;  // C6
// 33 white keys share 1060 units from x 30, about 32.12 units each.
constexpr double kWhiteKeyPitch = 1060.0 / 33.0;

const char* const kKeyLabels[12]{"C", "", "D", "", "E", "F", "", "G", "", "A", "", "B"};

// An empty label marks a black key; note 30 gives 30 % 12 = 6, label "", so it is black.
bool isBlack(int32_t note)
{
    return kKeyLabels[note % 12][0] == '\0';
}

struct KeyColours {
    Color fill, gradientStart, outline, topLine, bottomLine;
};

const KeyColours kWhiteKey{{247, 246, 237}, {210, 211, 203}, {155, 169, 174}, {111, 125, 130}, {183, 191, 189}};
const KeyColours kBlackKey{{12, 18, 23}, {48, 57, 62}, {5, 10, 13}, {111, 125, 130}, {83, 99, 108}};
const Color kPressedFill{125, 204, 227};
const Color kPressedGradientStart{60, 126, 153};
const Color kPressedTopLine{128, 220, 245};
const Color kPressedBar{125, 220, 250};

// Linear mix; from 210 to 247 at t = 0.5 gives 210 + 18.5, truncated to 228.
uint8_t blend(uint8_t from, uint8_t to, double t)
{
    return static_cast<uint8_t>(from + t * (to - from));
}

} // namespace

KeyboardPage::KeyboardPage(PanelQ44M& panel, PanelPainter& painter, PanelState& state)
    : panel_(panel), painter_(painter), state_(state)
{}

void KeyboardPage::draw()
{
    painter_.roundBox({7, 12, 16}, {45, 63, 73}, Rect(24, 510, 1096, 712));

    int32_t white = 0;
    for (int32_t note = kFirstNote; note <= kLastNote; ++note) {
        if (isBlack(note))
            continue;
        // White key 0 spans x 30 to about 60.12; the 2-unit gap separates neighbours.
        const Rect rect(30 + white * kWhiteKeyPitch, 514, 30 + (white + 1) * kWhiteKeyPitch - 2, 707);
        key(note, false, rect);
        // Labels the lowest key and every C, with octave note/12 − 1: note 29 gives "F1" and 60
        // gives "C4".
        if (note == kFirstNote || note % 12 == 0)
            painter_.text(kKeyLabels[note % 12] + std::to_string(note / 12 - 1), 9, PanelPainter::kSecondaryColor, 1,
                          Rect(rect.left, 489, rect.right, 509));
        ++white;
    }

    // Black keys are painted in a second pass so they lie over the whites, and their regions are
    // added after the whites'.
    white = 0;
    for (int32_t note = kFirstNote; note <= kLastNote; ++note) {
        if (!isBlack(note)) {
            ++white;
            continue;
        }
        // `white` counts the white keys below, so the black key straddles their boundary. Note 30
        // follows F1 (white = 1): x ≈ 62.1, key 52.1 to 72.1.
        const double x = 30 + white * kWhiteKeyPitch;
        key(note, true, Rect(x - 10, 514, x + 10, 636));
    }
}

void KeyboardPage::key(int32_t note, bool black, const Rect& rect)
{
    painter_.addKeyRegion(rect, note);
    EditorController* controller = panel_.controller();
    const uint16_t* held = controller ? controller->heldKeys() : nullptr;
    // Lit by the mouse's note or by a non-zero host count; the index is checked against 0..127
    // first.
    const bool pressed = note == panel_.heldNote() || (held && note >= 0 && note < 128 && held[note] != 0);
    const KeyColours& kind = black ? kBlackKey : kWhiteKey;
    const Color fill = pressed ? kPressedFill : kind.fill;
    const Color start = pressed ? kPressedGradientStart : kind.gradientStart;
    const Color topLine = pressed ? kPressedTopLine : kind.topLine;

    Rect body = rect;
    // A pressed key starts lower, so it looks pushed in.
    if (pressed)
        body.top += black ? 5 : 7;
    painter_.roundBox(fill, kind.outline, body);

    const double bottom = pressed ? body.bottom - 4 : body.bottom - (black ? 9 : 10);
    if (painter_.context() && body.top + 4 < bottom) {
        // 2-unit strips whose t runs from near 0 at the top to near 1, fading from the start
        // colour into the fill.
        for (double y = body.top + 4; y < bottom; y += 2) {
            const double t = (y - body.top) / (bottom - body.top);
            painter_.fillRect(Color(blend(start.r, fill.r, t), blend(start.g, fill.g, t), blend(start.b, fill.b, t)),
                              Rect(body.left + 2, y, body.right - 2, std::min(y + 2, bottom)));
        }
    }
    painter_.line(topLine, body.left + 3, body.top + 3, body.right - 3, body.top + 3);
    painter_.line(kind.bottomLine, body.left + 3, bottom, body.right - 3, bottom);
    // The bottom bar is drawn only for a pressed key, and only when there is a context to draw on.
    if (ui::DrawContext* context = pressed ? painter_.context() : nullptr) {
        context->setFillColor(kPressedBar);
        context->setFrameColor(kPressedBar);
        context->setLineWidth(1.0);
        context->drawRect(Rect(body.left + 5, body.bottom - 4, body.right - 5, body.bottom - 2),
                          ui::DrawStyle::FilledAndStroked);
    }

    painter_.addRegion(rect, [this, note](const Point&, bool) {
        // Set before pressKey so the panel knows this press came from the keyboard page.
        state_.keyboardHeld = true;
        panel_.pressKey(note);
    });
}

} // namespace r7qx::editor

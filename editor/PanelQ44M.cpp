#include "editor/PanelQ44M.h"

#include "editor/PanelTables.h"
#include "editor/PresetNames.h"
#include "formats/MessageKeys.h"
#include "params/ParamTable.h"
#include "ui/Frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace r7qx::editor {

using ui::Color;
using ui::MouseResult;
using ui::Point;
using ui::Rect;
namespace buttons = ui::buttons;

const Color PanelQ44M::kTextColor{213, 213, 204};
const Color PanelQ44M::kSecondaryColor{165, 168, 165};

namespace {

constexpr uint32_t kNoteOn = 0x90;
constexpr uint32_t kNoteOff = 0x80;
constexpr uint32_t kUiNoteVelocity = 100;

// The buttons of an event that decide what a press means.
uint32_t mouseButtons(uint32_t b)
{
    return b & buttons::kMouseButtons;
}

void putU32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

PanelQ44M::PanelQ44M(EditorController* controller)
    : ui::View(Rect(0, 0, kWidth, kHeight)), controller_(controller), messenger_(controller), keyboard_(*this, state_),
      sequencer_(*this, state_), effects_(*this), settings_(*this, state_)
{
    if (controller_) {
        presetName_ = controller_->displayedPresetName();
        state_.currentPresetPath = controller_->currentPresetPath();
        state_.saveFolder = controller_->lastSaveFolder();
        state_.presetIndex = controller_->savedPresetIndex();
    }
}

PanelQ44M::~PanelQ44M()
{
    releaseHeldNote();
    endOpenEdit();
    dragHandler_ = nullptr;
}

void PanelQ44M::endOpenEdit()
{
    if (draggedParam_ >= 0) {
        if (controller_)
            controller_->endEdit(draggedParam_);
        draggedParam_ = -1;
    }
}

//--- native controls -------------------------------------------------------------------------

void PanelQ44M::createNativeControls()
{
    ui::Frame* f = frame();
    if (!f || nameField_)
        return;
    auto field = std::make_unique<ui::TextEdit>(Rect(475, 30, 734, 57), this, kNameFieldTag, presetName_);
    field->setDoubleClickToEdit(true);
    field->setFont(ui::Font{"Arial", 12});
    field->setFontColor({218, 224, 219});
    field->setBackColor({19, 24, 24});
    field->setFrameColor({71, 79, 78});
    field->setAlign(ui::HAlign::Center);
    nameField_ = static_cast<ui::TextEdit*>(f->addView(std::move(field)));

    auto menu = [&](const Rect& r, int32_t tag, const std::vector<std::string>& items) {
        auto m = std::make_unique<ui::OptionMenu>(r, this, tag);
        for (const auto& item : items)
            m->addEntry(item);
        return static_cast<ui::OptionMenu*>(f->addView(std::move(m)));
    };
    presetMenu_ = menu(Rect(742, 30, 768, 57), kPresetMenuTag, {});
    scaleMenu_ = menu(Rect(29, 680, 262, 716), kScaleMenuTag, scaleNames());
    arpSpeedMenu_ = menu(Rect(769, 456, 970, 485), kArpSpeedMenuTag, arpSpeedNames());
    distortionMenu_ = menu(Rect(134, 506, 254, 544), kDistortionMenuTag, distortionNames());
    subOctaveMenu_ = menu(Rect(671, 506, 819, 544), kSubOctaveMenuTag, subOctaveNames());
}

void PanelQ44M::removeNativeControls()
{
    closeInternalMenu();
    if (ui::Frame* f = frame()) {
        f->setFocusView(nullptr);
        for (ui::View* v : std::initializer_list<ui::View*>{nameField_, presetMenu_, scaleMenu_, arpSpeedMenu_,
                                                            distortionMenu_, subOctaveMenu_})
            if (v)
                f->removeView(v);
    }
    nameField_ = nullptr;
    presetMenu_ = scaleMenu_ = arpSpeedMenu_ = distortionMenu_ = subOctaveMenu_ = nullptr;
}

//--- mouse -----------------------------------------------------------------------------------

MouseResult PanelQ44M::onMouseDown(Point where, uint32_t buttonState)
{
    const uint32_t b = mouseButtons(buttonState);
    if (b != buttons::kLeft && b != buttons::kRight)
        return MouseResult::NotHandled;

    if (menuAnchor_ && !menuRect_.contains(where)) {
        closeInternalMenu();
        return MouseResult::Handled;
    }

    const HitRegion* found = nullptr;
    for (size_t i = hitRegions_.size(); i-- > 0;)
        if (hitRegions_[i].rect.contains(where)) {
            found = &hitRegions_[i];
            break;
        }
    if (!found)
        return MouseResult::Handled;

    // Copies: the handler may repaint, which rebuilds the region list.
    const auto handler = found->handler;
    const int32_t paramId = found->paramId;

    if (paramId == kTuningParam && b == buttons::kLeft && (buttonState & (buttons::kDoubleClick | buttons::kControl))) {
        // Double-click or Control-click puts Tuning back to the centre.
        endOpenEdit();
        dragHandler_ = nullptr;
        editParameter(kTuningParam, 0.5);
        return MouseResult::Handled;
    }
    if (paramId >= 0) {
        // A release that never arrived must not leave the host's edit open.
        endOpenEdit();
        draggedParam_ = paramId;
        if (controller_)
            controller_->beginEdit(paramId);
        dragHandler_ = handler;
    }
    if (handler)
        handler(where, b == buttons::kRight);
    invalid();
    return MouseResult::Handled;
}

MouseResult PanelQ44M::onMouseUp(Point, uint32_t)
{
    onMouseCancel();
    invalid();
    return MouseResult::Handled;
}

void PanelQ44M::onMouseCancel()
{
    state_.keyboardHeld = false;
    releaseHeldNote();
    endOpenEdit();
    dragHandler_ = nullptr;
}

MouseResult PanelQ44M::onMouseMoved(Point where, uint32_t buttonState)
{
    const uint32_t b = mouseButtons(buttonState);
    // Keyboard glide: the left button alone, Shift and Control counted (a modified drag is
    // not a glide).
    const uint32_t glideMask =
        buttons::kLeft | buttons::kMiddle | buttons::kRight | buttons::kShift | buttons::kControl;
    if (state_.keyboardHeld && (buttonState & glideMask) == buttons::kLeft) {
        int32_t note = -1;
        for (size_t i = keyRegions_.size(); i-- > 0;)
            if (keyRegions_[i].rect.contains(where)) {
                note = keyRegions_[i].note;
                break;
            }
        pressKey(note);
        invalid();
    }
    if (dragHandler_ && b == buttons::kLeft) {
        const auto handler = dragHandler_;
        handler(where, false);
        invalid();
    }
    return MouseResult::Handled;
}

bool PanelQ44M::onWheel(Point where, ui::WheelAxis, double distance, uint32_t)
{
    if (!menuAnchor_ || !menuCurrent_ || !menuRect_.contains(where))
        return false;
    const int32_t step = distance > 0 ? -3 : 3;
    const int32_t maxScroll = std::max(menuCurrent_->count() - 12, 0);
    menuScroll_ = std::clamp(menuScroll_ + step, 0, maxScroll);
    invalid();
    return true;
}

//--- native control changes ------------------------------------------------------------------

void PanelQ44M::valueChanged(ui::Control* control)
{
    if (!control)
        return;
    switch (control->tag()) {
    case kDistortionMenuTag:
        editParameter(pid::DistoSelect, control->valueNormalized());
        break;
    case kSubOctaveMenuTag:
        editParameter(pid::SubOctave, control->valueNormalized());
        break;
    case kArpSpeedMenuTag:
        editParameter(pid::SeqSpeedSelect, control->valueNormalized());
        break;
    case kScaleMenuTag:
        editParameter(pid::RndScale, control->valueNormalized());
        break;
    case kNameFieldTag: {
        auto* field = static_cast<ui::TextEdit*>(control);
        if (state_.presetHooks.renamed) {
            const auto renamed = state_.presetHooks.renamed; // the hook may replace itself
            renamed(field->text());
            break;
        }
        const std::string typed = sanitizePresetFileName(field->text());
        if (!typed.empty())
            presetName_ = typed;
        field->setText(presetName_);
        sendPresetName(presetName_);
        break;
    }
    case kPresetMenuTag:
        // The preset browser handles its menu's choices (those in sub-menus: menuItemChosen).
        if (state_.presetHooks.menuChoice && presetMenu_)
            if (const ui::MenuItem* item = presetMenu_->entry(presetMenu_->currentIndex())) {
                const ui::MenuItem chosen = *item;
                const auto handler = state_.presetHooks.menuChoice;
                handler(chosen);
            }
        break;
    default:
        break;
    }
    invalid();
}

//--- edits and messages ----------------------------------------------------------------------

void PanelQ44M::editParameter(int32_t id, double value)
{
    if (!std::isfinite(value))
        return;
    if (controller_)
        controller_->beginEdit(id);
    messenger_.setValue(id, std::clamp(value, 0.0, 1.0));
    invalid();
    if (controller_)
        controller_->endEdit(id);
}

void PanelQ44M::pressKey(int32_t note)
{
    if (note == heldNote_)
        return;
    uint8_t message[16]{};
    if (heldNote_ >= 0) {
        putU32(message, kNoteOff);
        putU32(message + 4, static_cast<uint32_t>(heldNote_));
        putU32(message + 8, 0);
        messenger_.sendBinary(msg::kMidiFromUi, message, sizeof(message));
        heldNote_ = -1;
    }
    if (note < 0)
        return;
    heldNote_ = note;
    putU32(message, kNoteOn);
    putU32(message + 4, static_cast<uint32_t>(note));
    putU32(message + 8, kUiNoteVelocity);
    messenger_.sendBinary(msg::kMidiFromUi, message, sizeof(message));
}

void PanelQ44M::requestProcessorState()
{
    messenger_.sendU32(msg::kKeyboardRequestQ44M, 1);
    messenger_.sendInt(msg::kGetRandomFlags, 0);
    if (nameField_ && controller_ && !nameField_->isEditing()) {
        const std::string shown = controller_->displayedPresetName();
        if (nameField_->text() != shown)
            nameField_->setText(shown);
    }
    if (controllerInputs() != paintedInputs_)
        invalid();
}

uint64_t PanelQ44M::controllerInputs() const
{
    if (!controller_)
        return 0;
    uint64_t h = 0x9E3779B97F4A7C15ull;
    const auto mix = [&h](uint64_t word) {
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    };
    const auto mixText = [&mix](const std::string& text) {
        mix(text.size());
        for (unsigned char c : text)
            mix(c);
    };
    for (int32_t id = 0; id < kNumParams; ++id) {
        const double value = controller_->getParamNormalized(id);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        mix(bits);
    }
    if (const uint16_t* held = controller_->heldKeys())
        for (int32_t note = 0; note < 128; note += 4)
            mix(static_cast<uint64_t>(held[note]) | static_cast<uint64_t>(held[note + 1]) << 16 |
                static_cast<uint64_t>(held[note + 2]) << 32 | static_cast<uint64_t>(held[note + 3]) << 48);
    mix(static_cast<uint32_t>(controller_->randomFlags()));
    mix(static_cast<uint32_t>(controller_->savedPresetIndex()));
    mixText(controller_->displayedPresetName());
    mixText(controller_->currentPresetPath());
    mixText(controller_->lastSaveFolder());
    return h;
}

void PanelQ44M::showPatternData(const uint8_t* payload, uint32_t size)
{
    sequencer_.showPatternData(payload, size);
}

void PanelQ44M::editStep(int32_t step, int32_t kind, int32_t delta, bool fromDrag)
{
    sequencer_.editStep(step, kind, delta, fromDrag);
}

void PanelQ44M::beginDragEdit(int32_t id)
{
    endOpenEdit();
    dragHandler_ = nullptr;
    draggedParam_ = id;
    if (controller_)
        controller_->beginEdit(id);
}

void PanelQ44M::followDrag(std::function<void(const Point&, bool)> handler)
{
    dragHandler_ = std::move(handler);
}

void PanelQ44M::sendPresetName(const std::string& name)
{
    if (controller_)
        controller_->setDisplayedPresetName(name);
    const std::string clean = sanitizePresetFileName(name);
    if (!clean.empty())
        messenger_.sendBinary(msg::kSetSkinName, clean.data(), static_cast<uint32_t>(clean.size()));
}

void PanelQ44M::showPresetName(const std::string& name)
{
    presetName_ = name;
    if (nameField_ && !nameField_->isEditing() && nameField_->text() != name)
        nameField_->setText(name);
    invalid();
}

std::string PanelQ44M::presetFileName() const
{
    return sanitizePresetFileName(presetName_);
}

//--- what the plug-in view, the preset browser and the snapshot tool set ------------------------

void PanelQ44M::setPresetHooks(PresetHooks hooks)
{
    state_.presetHooks = std::move(hooks);
}

void PanelQ44M::showPresetBrowser(const std::vector<std::string>& list, int32_t index, const std::string& currentPath,
                                  const std::string& saveFolder)
{
    state_.presetList = list;
    state_.presetIndex = index;
    state_.currentPresetPath = currentPath;
    state_.saveFolder = saveFolder;
    invalid();
}

void PanelQ44M::showStatus(const std::string& text)
{
    state_.statusText = text;
    invalid();
}

void PanelQ44M::closeTopBarMenu()
{
    state_.dropDownOpen = false;
    invalid();
}

void PanelQ44M::setInterfaceScaleCallback(std::function<bool(double)> callback)
{
    state_.interfaceScaleCallback = std::move(callback);
}

void PanelQ44M::showBottomPage(uint8_t page)
{
    state_.bottomPage = page;
    invalid();
}

void PanelQ44M::openSettingsTab(int32_t tab)
{
    state_.settingsTab = tab;
    invalid();
}

//--- drawing primitives ----------------------------------------------------------------------

void PanelQ44M::text(const std::string& s, int size, Color colour, int align, const Rect& rect)
{
    if (!context_)
        return;
    ui::Font font;
    font.family = "Arial";
    font.size = size;
    font.italic = s == "Synthesizer-R7QX";
    context_->setFont(font);
    context_->setFontColor(colour);
    const ui::HAlign h = align == 1 ? ui::HAlign::Center : (align == 2 ? ui::HAlign::Right : ui::HAlign::Left);
    context_->drawString(s, rect, h, true);
}

void PanelQ44M::roundBox(Color fill, Color stroke, const Rect& rect)
{
    if (!context_)
        return;
    const double radius = std::min(std::min(rect.width(), rect.height()) * 0.5, 4.0);
    context_->setFillColor(fill);
    context_->setFrameColor(stroke);
    context_->setLineWidth(1.0);
    context_->drawRoundRect(rect, radius, ui::DrawStyle::FilledAndStroked);
}

void PanelQ44M::section(const std::string& title, double x, double y, double w, double h, double titleOffset)
{
    if (!context_)
        return;
    context_->setFillColor({34, 35, 35});
    context_->setFrameColor({176, 177, 168});
    context_->setLineWidth(1.2);
    context_->drawRoundRect(Rect(x, y, x + w, y + h), 5.0, ui::DrawStyle::FilledAndStroked);
    context_->setLineWidth(1.0);
    text(title, 11, kTextColor, 1, Rect(x + 2, y + 5 + titleOffset, x + w - 2, y + 24 + titleOffset));
}

void PanelQ44M::button(const Rect& rect, const std::string& label, bool active, std::function<void()> action)
{
    pressButton(rect, label, active, [action](const Point&, bool) {
        if (action)
            action();
    });
}

void PanelQ44M::pressButton(const Rect& rect, const std::string& label, bool active,
                            std::function<void(const Point&, bool)> handler)
{
    if (active)
        roundBox({40, 118, 162}, {112, 196, 231}, rect);
    else
        roundBox({24, 46, 60}, {80, 106, 122}, rect);
    text(label, 11, kTextColor, 1, rect);
    addRegion(rect, std::move(handler));
}

void PanelQ44M::presetButton(const Rect& rect, const std::string& label, std::function<void()> action)
{
    roundBox({28, 33, 33}, {71, 79, 78}, rect);
    text(label, 11, kTextColor, 1, rect);
    addRegion(rect, [action](const Point&, bool) {
        if (action)
            action();
    });
}

void PanelQ44M::arrow(double x1, double y1, double x2, double y2)
{
    if (!context_)
        return;
    context_->setFrameColor(kSecondaryColor);
    context_->setLineWidth(1.0);
    context_->drawLine({x1, y1}, {x2, y2});
    const double dx = x2 - x1, dy = y2 - y1;
    const double len = std::max(std::hypot(dx, dy), 1.0);
    const double ux = dx / len, uy = dy / len;
    const Point back{x2 - 5 * ux, y2 - 5 * uy};
    const Point side{3 * uy, -3 * ux};
    context_->drawLine(back + side, {x2, y2});
    context_->drawLine(back - side, {x2, y2});
}

void PanelQ44M::addRegion(const Rect& rect, std::function<void(const Point&, bool)> handler, int32_t paramId)
{
    // Every region has a handler: one that does nothing is how overlays swallow clicks.
    if (!handler)
        handler = [](const Point&, bool) {};
    hitRegions_.push_back({rect, std::move(handler), paramId});
}

void PanelQ44M::clearRegions()
{
    hitRegions_.clear();
    keyRegions_.clear();
}

//--- internal menu ---------------------------------------------------------------------------

void PanelQ44M::closeInternalMenu()
{
    menuAnchor_ = nullptr;
    menuCurrent_ = nullptr;
    menuStack_.clear();
    menuScroll_ = 0;
    invalid();
}

void PanelQ44M::openInternalMenu(ui::OptionMenu* menu, const std::string& title)
{
    closeInternalMenu();
    state_.vcfDropDownOpen = false;
    effects_.showTypeList(-1);
    state_.dropDownOpen = false;
    if (!menu)
        return;
    menuAnchor_ = menuCurrent_ = menu;
    menuTitle_ = title;
    menuAnchorRect_ = menu->viewSize();
    if (ui::Frame* f = frame())
        f->setFocusView(nullptr);

    const int32_t n = menu->count();
    const double width = menu == presetMenu_ ? 360.0 : std::max(menuAnchorRect_.width(), 200.0);
    const double height = 22.0 * std::min(n, 12) + (n <= 12 ? 28.0 : 56.0);
    const double left = std::clamp(menuAnchorRect_.left, 28.0, 1092.0 - width);
    const double top = menuAnchorRect_.bottom + height < 740.0 ? menuAnchorRect_.bottom + 3.0
                                                               : std::max(menuAnchorRect_.top - height - 3.0, 72.0);
    menuRect_ = Rect(left, top, left + width, top + height);
    invalid();
}

} // namespace r7qx::editor

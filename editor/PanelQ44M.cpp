/*
 * Implements the panel core: it turns presses on the painter's hit regions into host edits
 * bracketed by beginEdit and endEdit, routes native control changes to parameters or to the preset
 * hooks, and sends keyboard notes and the preset name through the messenger. A press on a region
 * with a parameter id records the open edit in draggedParam_ and keeps the region's handler in
 * dragHandler_. Moves with the left button call that handler. Release, cancel and destruction
 * close the edit and release any held note. The idle tick hashes everything the panel reads from
 * the controller and repaints only when that hash differs from the one taken at the last paint.
 */
#include "editor/PanelQ44M.h"

#include "editor/PanelTables.h"
#include "editor/PresetFiles.h"
#include "editor/PresetNames.h"
#include "formats/MessageKeys.h"
#include "params/ParamTable.h"
#include "ui/Frame.h"
#include "ui/Hasher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace r7qx::editor {

using ui::MouseResult;
using ui::Point;
using ui::Rect;
namespace buttons = ui::buttons;

namespace {

// UI notes go out as a 16-byte message of four little-endian 32-bit words: status, note, velocity
// and a fourth word left zero.
constexpr uint32_t kNoteOn = 0x90;
constexpr uint32_t kNoteOff = 0x80;
constexpr uint32_t kUiNoteVelocity = 100;

// The buttons of an event that decide what a press means.
uint32_t mouseButtons(uint32_t b)
{
    // Keeps only the bits inside kMouseButtons, so the equality tests on button combinations below
    // ignore everything outside that mask.
    return b & buttons::kMouseButtons;
}

// Least significant byte first whatever the host byte order, e.g. 0x90 is written as 90 00 00 00.
void putU32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

// Top-level picks in the internal menu come back through valueChanged as if the hidden native menu
// had changed. Sub-menu picks reach menuItemChosen only if a hook is installed at the moment of
// the pick.
PanelQ44M::PanelQ44M(EditorController* controller)
    : ui::View(Rect(0, 0, kWidth, kHeight)), controller_(controller), messenger_(controller), painter_(*this),
      menu_(*this, {[this](ui::OptionMenu* anchor) { valueChanged(anchor); },
                    [this](ui::OptionMenu* anchor, const ui::MenuItem& item) {
                        if (state_.presetHooks.menuItemChosen)
                            state_.presetHooks.menuItemChosen(anchor, item);
                    }}),
      keyboard_(*this, painter_, state_), sequencer_(*this, painter_), effects_(*this, painter_),
      settings_(*this, painter_, state_)
{
    // With a null controller the panel keeps its defaults, and every controller call in this file
    // is skipped.
    if (controller_) {
        presetName_ = controller_->displayedPresetName();
        state_.currentPresetPath = controller_->currentPresetPath();
        state_.saveFolder = controller_->lastSaveFolder();
        state_.presetIndex = controller_->savedPresetIndex();
    }
}

PanelQ44M::~PanelQ44M()
{
    // The held note is released first, so its note-off is sent before the open host edit is closed
    // and the captured drag handler is dropped.
    releaseHeldNote();
    endOpenEdit();
    dragHandler_ = nullptr;
}

void PanelQ44M::endOpenEdit()
{
    // The value -1 means no edit is open. Resetting it means a second call sends no second endEdit
    // for the same id.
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
    // Returns when the panel has no frame or the controls already exist, using nameField_ as the
    // marker, so repeated calls add no duplicates.
    if (!f || nameField_)
        return;
    auto field = std::make_unique<ui::TextEdit>(Rect(475, 30, 734, 57), this, kNameFieldTag, presetName_);
    field->setDoubleClickToEdit(true);
    field->setFont(ui::Font{"Arial", 12});
    field->setFontColor({218, 224, 219});
    field->setBackColor({19, 24, 24});
    field->setFrameColor({71, 79, 78});
    field->setAlign(ui::HAlign::Center);
    // The frame takes the view; only the raw pointer is kept, and removeNativeControls clears it.
    nameField_ = static_cast<ui::TextEdit*>(f->addView(std::move(field)));

    auto menu = [&](const Rect& r, int32_t tag, const std::vector<std::string>& items) {
        auto m = std::make_unique<ui::OptionMenu>(r, this, tag);
        for (const auto& item : items)
            m->addEntry(item);
        return static_cast<ui::OptionMenu*>(f->addView(std::move(m)));
    };
    // The preset menu starts with no entries; the other four get their fixed name lists.
    presetMenu_ = menu(Rect(742, 30, 768, 57), kPresetMenuTag, {});
    scaleMenu_ = menu(Rect(29, 680, 262, 716), kScaleMenuTag, scaleNames());
    arpSpeedMenu_ = menu(Rect(769, 456, 970, 485), kArpSpeedMenuTag, arpSpeedNames());
    distortionMenu_ = menu(Rect(134, 506, 254, 544), kDistortionMenuTag, distortionNames());
    subOctaveMenu_ = menu(Rect(671, 506, 819, 544), kSubOctaveMenuTag, subOctaveNames());
}

void PanelQ44M::removeNativeControls()
{
    // The internal menu may be open over one of these hidden menus, so it is closed before they
    // leave the frame. Focus is cleared so the frame is not left focused on a removed view.
    closeInternalMenu();
    if (ui::Frame* f = frame()) {
        f->setFocusView(nullptr);
        for (ui::View* v : std::initializer_list<ui::View*>{nameField_, presetMenu_, scaleMenu_, arpSpeedMenu_,
                                                            distortionMenu_, subOctaveMenu_})
            if (v)
                f->removeView(v);
    }
    // Cleared even without a frame, so a later createNativeControls builds them again.
    nameField_ = nullptr;
    presetMenu_ = scaleMenu_ = arpSpeedMenu_ = distortionMenu_ = subOctaveMenu_ = nullptr;
}

//--- mouse -----------------------------------------------------------------------------------

MouseResult PanelQ44M::onMouseDown(Point where, uint32_t buttonState)
{
    const uint32_t b = mouseButtons(buttonState);
    // Only a lone left or right button counts; a middle press or any combination is reported as
    // not handled.
    if (b != buttons::kLeft && b != buttons::kRight)
        return MouseResult::NotHandled;

    // A press outside an open internal menu only closes it and never reaches the region beneath.
    if (menu_.isOpen() && !menu_.rect().contains(where)) {
        closeInternalMenu();
        return MouseResult::Handled;
    }

    const std::vector<HitRegion>& regions = painter_.hitRegions();
    const HitRegion* found = nullptr;
    // Scans from the end, so the last matching region in the list wins.
    for (size_t i = regions.size(); i-- > 0;)
        if (regions[i].rect.contains(where)) {
            found = &regions[i];
            break;
        }
    // A press on empty canvas is still consumed.
    if (!found)
        return MouseResult::Handled;

    // Copies: the handler may repaint, which rebuilds the region list.
    const auto handler = found->handler;
    const int32_t paramId = found->paramId;

    // Ending the open edit and dropping the drag handler first stops a following move from
    // dragging Tuning away from 0.5. editParameter then opens and closes its own edit.
    if (paramId == kTuningParam && b == buttons::kLeft && (buttonState & (buttons::kDoubleClick | buttons::kControl))) {
        // Double-click or Control-click puts Tuning back to the centre.
        endOpenEdit();
        dragHandler_ = nullptr;
        editParameter(kTuningParam, 0.5);
        return MouseResult::Handled;
    }
    // Only regions with a parameter keep their handler for the drag. Other regions get a single
    // call on press.
    if (paramId >= 0) {
        // A release that never arrived must not leave the host's edit open.
        endOpenEdit();
        draggedParam_ = paramId;
        if (controller_)
            controller_->beginEdit(paramId);
        dragHandler_ = handler;
    }
    // The second argument is true for a right-button press.
    if (handler)
        handler(where, b == buttons::kRight);
    invalid();
    return MouseResult::Handled;
}

MouseResult PanelQ44M::onMouseUp(Point, uint32_t)
{
    // A release does the same cleanup as a cancel: glide ends, the note stops, and the edit
    // closes.
    onMouseCancel();
    invalid();
    return MouseResult::Handled;
}

void PanelQ44M::onMouseCancel()
{
    // Clearing keyboardHeld ends the keyboard glide in onMouseMoved.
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
    // The buttons and modifiers must be exactly left alone, e.g. left plus Shift does not glide.
    // Moving off every key gives -1, which only releases the held note. Staying on the same key
    // sends nothing, because pressKey ignores a repeat.
    if (state_.keyboardHeld && (buttonState & glideMask) == buttons::kLeft) {
        const std::vector<KeyRegion>& keys = painter_.keyRegions();
        int32_t note = -1;
        for (size_t i = keys.size(); i-- > 0;)
            if (keys[i].rect.contains(where)) {
                note = keys[i].note;
                break;
            }
        pressKey(note);
        invalid();
    }
    // Only a left drag follows the handler. The handler is copied because it may replace
    // dragHandler_ through followDrag or beginDragEdit.
    if (dragHandler_ && b == buttons::kLeft) {
        const auto handler = dragHandler_;
        handler(where, false);
        invalid();
    }
    return MouseResult::Handled;
}

bool PanelQ44M::onWheel(Point where, ui::WheelAxis, double distance, uint32_t)
{
    // The wheel goes only to the internal menu, and its result says whether the menu used it.
    return menu_.wheel(where, distance);
}

//--- native control changes ------------------------------------------------------------------

void PanelQ44M::valueChanged(ui::Control* control)
{
    if (!control)
        return;
    switch (control->tag()) {
    case kDistortionMenuTag:
        // Each menu change becomes one complete edit carrying the menu's normalized value.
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
            // When the browser's rename hook is installed, it takes the text, and the panel
            // neither sanitizes nor resets the field.
            const auto renamed = state_.presetHooks.renamed; // the hook may replace itself
            renamed(field->text());
            break;
        }
        // Without the hook, a name that sanitizes to empty keeps the previous name. The field is
        // reset to the kept name in both cases.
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
                // The item is copied because the handler may rebuild the menu's entries.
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
    // NaN or infinity opens no edit at all. Finite values outside the range are clamped, e.g. 1.3
    // is sent as 1.0.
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
    // Pressing the held note again does nothing, and -1 with no held note sends nothing.
    if (note == heldNote_)
        return;
    uint8_t message[16]{};
    // The note-off, with velocity 0, goes out before the new note-on, so at most one UI note
    // sounds at a time.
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
    // These requests return nothing at once; the replies update the controller, and the hash check
    // below repaints when they arrive.
    messenger_.sendU32(msg::kKeyboardRequestQ44M, 1);
    messenger_.sendInt(msg::kGetRandomFlags, 0);
    // The field is not overwritten while the user is typing in it.
    if (nameField_ && controller_ && !nameField_->isEditing()) {
        const std::string shown = visibleName(controller_->displayedPresetName());
        if (nameField_->text() != shown)
            nameField_->setText(shown);
    }
    // Repaints only when some controller value differs from what the last paint showed.
    if (controllerInputs() != paintedInputs_)
        invalid();
}

uint64_t PanelQ44M::controllerInputs() const
{
    if (!controller_)
        return 0;
    ui::Hasher h;
    const auto text = [&h](const std::string& s) {
        // The length is hashed before the bytes, so "ab" followed by "c" hashes differently from
        // "a" followed by "bc".
        h.word(s.size());
        h.bytes(s.data(), s.size());
    };
    for (int32_t id = 0; id < kNumParams; ++id)
        h.value(controller_->getParamNormalized(id));
    // The 128 held-key words are included only when the controller provides them.
    if (const uint16_t* held = controller_->heldKeys())
        h.bytes(held, 128 * sizeof(uint16_t));
    h.word(static_cast<uint32_t>(controller_->randomFlags()));
    h.word(static_cast<uint32_t>(controller_->savedPresetIndex()));
    text(controller_->displayedPresetName());
    text(controller_->currentPresetPath());
    text(controller_->lastSaveFolder());
    return h.h;
}

void PanelQ44M::showPatternData(const uint8_t* payload, uint32_t size)
{
    sequencer_.showPatternData(payload, size);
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
    // The controller receives the raw name, while the processor receives only a non-empty
    // sanitized form.
    const std::string clean = sanitizePresetFileName(name);
    if (!clean.empty())
        messenger_.sendBinary(msg::kSetSkinName, clean.data(), static_cast<uint32_t>(clean.size()));
}

void PanelQ44M::showPresetName(const std::string& name)
{
    presetName_ = name;
    // One row: a line break in a file name is shown, never obeyed.
    const std::string shown = visibleName(name);
    if (nameField_ && !nameField_->isEditing() && nameField_->text() != shown)
        nameField_->setText(shown);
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
    // Stored only for painting; invalid() makes the next paint show it.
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

//--- internal menu ---------------------------------------------------------------------------

void PanelQ44M::openInternalMenu(ui::OptionMenu* menu, const std::string& title)
{
    // Opening closes every other drop-down first: the VCF drop-down, the effect type list and the
    // top bar's menu. A null menu therefore just closes them all.
    menu_.close();
    state_.vcfDropDownOpen = false;
    effects_.showTypeList(-1);
    state_.dropDownOpen = false;
    if (!menu)
        return;
    // The third argument is true only for the preset menu.
    menu_.open(menu, title, menu == presetMenu_);
    if (ui::Frame* f = frame())
        f->setFocusView(nullptr);
    invalid();
}

void PanelQ44M::openParameterMenu(int32_t id, const std::string& title)
{
    ui::OptionMenu* menu = parameterMenu(id);
    if (!menu)
        return;
    // The menu is set to the parameter's current value first, so it opens on the current item.
    menu->setValueNormalized(paramValue(id));
    openInternalMenu(menu, title);
}

ui::OptionMenu* PanelQ44M::parameterMenu(int32_t id) const
{
    switch (id) {
    case pid::RndScale:
        return scaleMenu_;
    case pid::SeqSpeedSelect:
        return arpSpeedMenu_;
    case pid::DistoSelect:
        return distortionMenu_;
    case pid::SubOctave:
        return subOctaveMenu_;
    default:
        return nullptr;
    }
}

} // namespace r7qx::editor

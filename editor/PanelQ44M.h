// The editor's one panel: paints the whole 1120 x 752 canvas by hand and turns mouse input into
// parameter edits and messages. Every paint rebuilds the hit regions, so what can be clicked is
// always what is on the screen; a press on a region with a parameter opens an edit
// (beginEdit) that the release ends, and the region's handler sets the value on every move.
//
// The panel owns its painter (primitives, regions, value widgets), the pages it hands it to, the
// internal menu and the state they share; this file holds the core: the mouse rules, the edit
// path, the messenger and the native controls (name field and hidden option menus).
#pragma once

#include "editor/EditorController.h"
#include "editor/EffectsPage.h"
#include "editor/InternalMenu.h"
#include "editor/KeyboardPage.h"
#include "editor/PanelPainter.h"
#include "editor/PanelState.h"
#include "editor/SequencerPage.h"
#include "editor/SettingsPage.h"
#include "editor/UiMessenger.h"
#include "formats/PatternDataRecord.h"
#include "ui/OptionMenu.h"
#include "ui/TextEdit.h"
#include "ui/View.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx::editor {

class PanelQ44M : public ui::View, public ui::IControlListener {
public:
    static constexpr double kWidth = 1120.0;
    static constexpr double kHeight = 752.0;

    // Control tags of the native controls.
    static constexpr int32_t kNameFieldTag = 1006;
    static constexpr int32_t kPresetMenuTag = 1007;
    static constexpr int32_t kScaleMenuTag = 1012;
    static constexpr int32_t kArpSpeedMenuTag = 1013;
    static constexpr int32_t kDistortionMenuTag = 1014;
    static constexpr int32_t kSubOctaveMenuTag = 1015;
    static constexpr int32_t kTuningParam = 2;

    explicit PanelQ44M(EditorController* controller);
    ~PanelQ44M() override;

    // The name field and the hidden menus, added to the frame above the panel (nothing
    // happens while the panel is not in a frame).
    void createNativeControls();
    void removeNativeControls();

    //--- painting (draw lives with the page code) ---
    void draw(ui::DrawContext& context) override;

    //--- mouse ---
    ui::MouseResult onMouseDown(ui::Point where, uint32_t buttons) override;
    ui::MouseResult onMouseUp(ui::Point where, uint32_t buttons) override;
    ui::MouseResult onMouseMoved(ui::Point where, uint32_t buttons) override;
    void onMouseCancel() override;
    bool onWheel(ui::Point where, ui::WheelAxis axis, double distance, uint32_t buttons) override;

    //--- the native controls' changes (menus picked, name field committed) ---
    void valueChanged(ui::Control* control) override;

    //--- edits and messages ---
    // One complete edit: begin, set (clamped), invalidate, end.
    void editParameter(int32_t id, double value);
    // Inside a press: opens an edit of `id` that the release ends (ending an open one first),
    // and makes `handler` follow the drag.
    void beginDragEdit(int32_t id);
    void followDrag(std::function<void(const ui::Point&, bool)> handler);
    const UiMessenger& messenger() const { return messenger_; }
    EditorController* controller() const { return controller_; }
    // Sounds `note` on the on-screen keyboard ("midiFromUI"), releasing the held one first; a
    // negative note only releases.
    void pressKey(int32_t note);
    void releaseHeldNote() { pressKey(-1); }
    // The 33 ms idle tick: asks the processor for the held keys and random flags, follows the
    // controller's displayed preset name in the name field, and repaints when anything the
    // panel shows from the controller changed since the last paint.
    void requestProcessorState();
    // A "PatternData" payload: the record, then the pattern's name (read up to a zero byte,
    // within the payload, at most kMaxPatternNameBytes). Shorter payloads are ignored.
    void showPatternData(const uint8_t* payload, uint32_t size);
    static constexpr size_t kMaxPatternNameBytes = SequencerPage::kMaxPatternNameBytes;
    // The displayed preset name to the controller and the processor ("setskinname").
    void sendPresetName(const std::string& name);
    // The preset name fit for file names and the processor (see sanitizePresetFileName).
    std::string presetFileName() const;

    //--- internal menu ---
    // Opens the internal menu over `menu` (set the menu's current item first), closing the
    // drop-downs.
    void openInternalMenu(ui::OptionMenu* menu, const std::string& title);
    // Sets the hidden menu of `id` (scale, arp speed, distortion or sub octave) to the
    // parameter's value and opens it as the internal menu.
    void openParameterMenu(int32_t id, const std::string& title);
    void closeInternalMenu() { menu_.close(); }
    bool isInternalMenuOpen() const { return menu_.isOpen(); }

    //--- read access for the page code and tests ---
    int32_t heldNote() const { return heldNote_; }
    const PatternDataRecord& patternRecord() const { return sequencer_.patternRecord(); }
    const std::string& patternName() const { return sequencer_.patternName(); }
    const std::string& presetName() const { return presetName_; }
    ui::TextEdit* nameField() const { return nameField_; }
    ui::OptionMenu* presetMenu() const { return presetMenu_; }

    //--- what the plug-in view, the preset browser and the snapshot tool set ---
    // Installs the preset browser's hooks (an empty set removes them).
    void setPresetHooks(PresetHooks hooks);
    // What the preset browser shows: its list, index, current file and save folder.
    void showPresetBrowser(const std::vector<std::string>& list, int32_t index, const std::string& currentPath,
                           const std::string& saveFolder);
    // The top bar's status line.
    void showStatus(const std::string& text);
    // Shows `name` as the preset name (the name field follows unless it is being edited).
    void showPresetName(const std::string& name);
    // Closes the top bar's drop-down (an overlay opening over it).
    void closeTopBarMenu();
    // The interface-scale request of the GRAPHICS tab: true when the host took the new scale.
    void setInterfaceScaleCallback(std::function<bool(double)> callback);
    // The bottom page (0 keyboard or sequencer, 1 effects) and the settings tab (-1 closed),
    // as their buttons set them.
    void showBottomPage(uint8_t page);
    void openSettingsTab(int32_t tab);

    //--- what the pages and the painter read ---
    static constexpr int32_t kModeMidiIn = 2; // play mode round(3 x "SyncType")
    static constexpr int32_t kModeArp = 3;
    static constexpr const char* kProductTitle = "Synthesizer-R7QX";

    // A parameter's value for display: the controller's value clamped to [0, 1], 0 when not finite.
    double paramValue(int32_t id) const;

private:
    friend struct PanelTestAccess;

    // The play mode: kModeMidiIn or kModeArp.
    int32_t playMode() const;
    // The hidden menu that edits `id`, null for other parameters.
    ui::OptionMenu* parameterMenu(int32_t id) const;
    void endOpenEdit();
    // Everything the panel shows from the controller (every parameter value and field it
    // reads) as one hash. All else it shows changes through an event, a message or a call that
    // repaints at once, so an idle tick with the same hash as the last paint has nothing to show.
    uint64_t controllerInputs() const;

    EditorController* controller_;
    UiMessenger messenger_;
    PanelState state_;
    PanelPainter painter_;
    InternalMenu menu_;
    KeyboardPage keyboard_;
    SequencerPage sequencer_;
    EffectsPage effects_;
    SettingsPage settings_;
    std::function<void(const ui::Point&, bool)> dragHandler_;
    int32_t draggedParam_ = -1;
    int32_t heldNote_ = -1;
    std::string presetName_ = "Init R7QX";
    uint64_t paintedInputs_ = 0; // controllerInputs() when the panel was last painted

    ui::TextEdit* nameField_ = nullptr;
    ui::OptionMenu* presetMenu_ = nullptr;
    ui::OptionMenu* scaleMenu_ = nullptr;
    ui::OptionMenu* arpSpeedMenu_ = nullptr;
    ui::OptionMenu* distortionMenu_ = nullptr;
    ui::OptionMenu* subOctaveMenu_ = nullptr;
};

} // namespace r7qx::editor

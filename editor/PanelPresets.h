// The preset browser in the open editor: the top bar's "<", ">", "v" and SAVE, the preset menu
// shown in the internal menu, the name field, the dialogs polled from the idle tick, the save
// overlay (the editor's own save field when no dialog program is installed) and the ABOUT link.
// It lives from the editor's open to its close; what must outlive it stays in the controller.
#pragma once

#include "editor/EditorController.h"
#include "editor/EditorPresetTarget.h"
#include "editor/PanelQ44M.h"
#include "editor/PresetBrowser.h"
#include "ui/TextEdit.h"

#include <string>

namespace r7qx::editor {

class SaveNameField;

class PanelPresets : public ui::IControlListener {
public:
    static constexpr int32_t kSaveFieldTag = 1016;
    static constexpr const char* kMenuTitle = "PRESETS";

    // Installs the hooks on `panel` (which must be in its frame, with its native controls).
    PanelPresets(PanelQ44M& panel, EditorController& controller);
    // Removes the hooks and the save field; keeps the preset index in the controller.
    ~PanelPresets() override;
    PanelPresets(const PanelPresets&) = delete;
    PanelPresets& operator=(const PanelPresets&) = delete;

    // Editor open: the folders from the settings file, missing factory presets copied from
    // `bundleResources` (when given), the open-time preset list.
    void open(const std::string& bundleResources);
    // The 33 ms tick: a finished dialog is collected and acted on.
    void tick();

    //--- what the top bar's buttons do ---
    void step(int32_t delta);
    void showMenu();
    void save();

    //--- the save overlay ---
    bool saveOverlayOpen() const { return overlayOpen_; }
    ui::TextEdit* saveField() const;
    const std::string& overlayMessage() const { return overlayMessage_; }
    void openSaveOverlay();
    void closeSaveOverlay();
    // SAVE in the overlay (or Return in its field): saves under the typed name.
    void confirmSave();

    PresetBrowser& browser() { return browser_; }
    const PresetBrowser& browser() const { return browser_; }

    void valueChanged(ui::Control* control) override;

private:
    void choose(const ui::MenuItem& item);
    void act(PresetBrowser::PollResult result);
    // The panel shows what the browser holds: list, index, paths, name and (after an action)
    // the status; at open the panel's own greeting stays.
    void sync(bool withStatus = true);
    void drawOverlay(PanelPainter& painter);

    PanelQ44M& panel_;
    EditorPresetTarget target_;
    PresetBrowser browser_;
    SaveNameField* saveField_ = nullptr; // owned by the frame
    bool overlayOpen_ = false;
    std::string overlayMessage_;
    // A file that exists is replaced only after a second SAVE with the same name.
    std::string replaceConfirmed_;
};

} // namespace r7qx::editor

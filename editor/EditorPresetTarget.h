#pragma once
#include "editor/EditorController.h"
#include "editor/PresetBrowser.h"

#include <functional>
#include <utility>

namespace r7qx {

// The preset browser's way to the plug-in, over the controller as the editor sees it: the bank
// exchange, complete parameter edits and the preset name, as the editor's own controls do.
class EditorPresetTarget : public PresetTarget {
public:
    explicit EditorPresetTarget(editor::EditorController& controller) : controller_(controller) {}

    bool restoreBank(std::vector<uint8_t>& bank) override;
    bool captureBank(std::vector<uint8_t>& bank) override;
    bool editParameter(int id, double value) override;
    void releaseUiNote() override;
    void presetChanged(const std::string& name, const std::string& currentPath,
                       const std::string& lastSaveFolder) override;

    // The browser's state as the controller kept it since the editor was last open.
    PresetSession session() const;
    // Keeps the index when the editor closes.
    void storeIndex(int32_t index) { controller_.setSavedPresetIndex(index); }

    // Installed by the editor: ends the note held on its keyboard ("midiFromUI" note-off).
    void setUiNoteRelease(std::function<void()> release) { uiNoteRelease_ = std::move(release); }

private:
    std::function<void()> uiNoteRelease_;
    editor::EditorController& controller_;
};

} // namespace r7qx

#include "editor/EditorPresetTarget.h"
#include "formats/MessageKeys.h"

namespace r7qx {

bool EditorPresetTarget::restoreBank(std::vector<uint8_t>& bank)
{
    if (!controller_.bankRoundTrip(false, bank))
        return false;
    // The new pattern display at once, not at the processor's next change.
    const uint32_t one = 1;
    controller_.sendBinaryMessage(msg::kNeedUpdateDisplay, &one, sizeof(one));
    return true;
}

bool EditorPresetTarget::captureBank(std::vector<uint8_t>& bank)
{
    return controller_.bankRoundTrip(true, bank);
}

bool EditorPresetTarget::editParameter(int id, double value)
{
    if (!(value >= 0.0 && value <= 1.0) || !controller_.setParamNormalized(id, value))
        return false;
    // The value reached the host only when the host took the edit.
    const bool begun = controller_.beginEdit(id);
    const bool performed = begun && controller_.performEdit(id, value);
    if (begun)
        controller_.endEdit(id);
    return performed;
}

void EditorPresetTarget::releaseUiNote()
{
    if (uiNoteRelease_)
        uiNoteRelease_();
}

void EditorPresetTarget::presetChanged(const std::string& name, const std::string& currentPath,
                                       const std::string& lastSaveFolder)
{
    controller_.setDisplayedPresetName(name);
    controller_.setCurrentPresetPath(currentPath);
    controller_.setLastSaveFolder(lastSaveFolder);
    // The processor keeps the name in the engine's state; an empty name has no payload.
    if (!name.empty())
        controller_.sendBinaryMessage(msg::kSetSkinName, name.data(), static_cast<uint32_t>(name.size()));
}

PresetSession EditorPresetTarget::session() const
{
    PresetSession s;
    s.index = controller_.savedPresetIndex();
    s.presetName = controller_.displayedPresetName();
    s.currentPath = controller_.currentPresetPath();
    s.lastSaveFolder = controller_.lastSaveFolder();
    return s;
}

} // namespace r7qx

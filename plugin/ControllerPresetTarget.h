// The preset browser's way to the plug-in: bank exchange, parameter edits and the preset name
// go through the edit controller, as the editor's own controls do.
#pragma once

#include "editor/PresetBrowser.h"
#include "plugin/ZundelController.h"

#include <functional>

namespace Steinberg {
namespace Vst {

class ControllerPresetTarget : public r7qx::PresetTarget
{
public:
	explicit ControllerPresetTarget (ZundelController& controller) : controller (controller) {}

	bool restoreBank (std::vector<uint8_t>& bank) override;
	bool captureBank (std::vector<uint8_t>& bank) override;
	bool editParameter (int id, double value) override;
	void releaseUiNote () override;
	void presetChanged (const std::string& name, const std::string& currentPath,
	                    const std::string& lastSaveFolder) override;

	// The browser's state as the controller kept it since the editor was last open.
	r7qx::PresetSession session () const;
	// Keeps the index when the editor closes.
	void storeIndex (int32 index) { controller.savedPresetIndex = index; }

	// Installed by the editor: ends the note held on its keyboard ("midiFromUI" note-off).
	std::function<void ()> uiNoteRelease;

private:
	bool sendBinary (const char* key, const void* data, uint32 size);
	ZundelController& controller;
};

} // namespace Vst
} // namespace Steinberg

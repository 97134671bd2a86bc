#include "plugin/ControllerPresetTarget.h"

#include "pluginterfaces/vst/ivstmessage.h"

namespace Steinberg {
namespace Vst {

bool ControllerPresetTarget::sendBinary (const char* key, const void* data, uint32 size)
{
	IPtr<IMessage> message = owned (controller.allocateMessage ());
	if (!message)
		return false;
	message->setMessageID ("BinaryMessage");
	message->getAttributes ()->setBinary (key, data, size);
	return controller.sendMessage (message) == kResultOk;
}

bool ControllerPresetTarget::restoreBank (std::vector<uint8_t>& bank)
{
	if (!controller.bankRoundTrip (false, bank))
		return false;
	// The new pattern display at once, not at the processor's next change.
	const uint32 one = 1;
	sendBinary ("needUpdateDisplay", &one, sizeof (one));
	return true;
}

bool ControllerPresetTarget::captureBank (std::vector<uint8_t>& bank) { return controller.bankRoundTrip (true, bank); }

bool ControllerPresetTarget::editParameter (int id, double value)
{
	const auto pid = static_cast<ParamID> (id);
	if (!controller.getParameterObject (pid) || !(value >= 0.0 && value <= 1.0))
		return false;
	controller.setParamNormalized (pid, value);
	// Reached the host only when the host took the edit.
	const bool begun = controller.beginEdit (pid) == kResultOk;
	const bool performed = begun && controller.performEdit (pid, value) == kResultOk;
	if (begun)
		controller.endEdit (pid);
	return performed;
}

void ControllerPresetTarget::releaseUiNote ()
{
	if (uiNoteRelease)
		uiNoteRelease ();
}

void ControllerPresetTarget::presetChanged (const std::string& name, const std::string& currentPath,
                                            const std::string& lastSaveFolder)
{
	controller.displayedPresetName = name;
	controller.currentPresetPath = currentPath;
	controller.lastSaveFolder = lastSaveFolder;
	// The processor keeps the name in the engine's state; an empty name has no payload.
	if (!name.empty ())
		sendBinary ("setskinname", name.data (), static_cast<uint32> (name.size ()));
}

r7qx::PresetSession ControllerPresetTarget::session () const
{
	r7qx::PresetSession s;
	s.index = controller.savedPresetIndex;
	s.presetName = controller.displayedPresetName;
	s.currentPath = controller.currentPresetPath;
	s.lastSaveFolder = controller.lastSaveFolder;
	return s;
}

} // namespace Vst
} // namespace Steinberg

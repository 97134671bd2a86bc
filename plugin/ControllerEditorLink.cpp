/*
 * Adapts ZundelController to the editor's EditorController interface. Parameter reads and edits go
 * straight to the controller once the id has been checked. The three send methods each wrap one
 * attribute in a message sent through the controller, and the remaining calls pass through
 * unchanged. Negative ids never reach the controller, because a cast to the unsigned ParamID would
 * turn them into large values.
 */
#include "plugin/ControllerEditorLink.h"

#include "formats/MessageKeys.h"
#include "plugin/ZundelController.h"

#include <algorithm>
#include <cmath>

namespace msg = r7qx::msg;

namespace Steinberg {
namespace Vst {

namespace {

// One message with one attribute, filled by `fill`; false when it could not be sent.
template <class Fill>
bool sendOne(ZundelController& c, const char* messageId, Fill fill)
{
    // owned adopts the reference that allocateMessage returns, so the IPtr releases the message on
    // every return path; a null result means no message was allocated.
    IPtr<IMessage> message = owned(c.allocateMessage());
    if (!message)
        return false;
    message->setMessageID(messageId);
    IAttributeList* attributes = message->getAttributes();
    // A missing attribute list, or any result from fill other than kResultOk, stops the send, so a
    // half-filled message never goes out.
    if (!attributes || fill(attributes) != kResultOk)
        return false;
    return c.sendMessage(message) == kResultOk;
}

} // namespace

double ControllerEditorLink::getParamNormalized(int32_t id)
{
    // A negative id reads as 0.0 instead of being cast to an unsigned ParamID.
    return id < 0 ? 0.0 : c.getParamNormalized(static_cast<ParamID>(id));
}

bool ControllerEditorLink::setParamNormalized(int32_t id, double value)
{
    if (id < 0 || !std::isfinite(value))
        return false;
    // Only kResultFalse counts as refusal here; any other result reports true.
    return c.setParamNormalized(static_cast<ParamID>(id), value) != kResultFalse;
}

bool ControllerEditorLink::beginEdit(int32_t id)
{
    // beginEdit and endEdit need exactly kResultOk, unlike setParamNormalized and performEdit.
    return id >= 0 && c.beginEdit(static_cast<ParamID>(id)) == kResultOk;
}

bool ControllerEditorLink::performEdit(int32_t id, double value)
{
    return id >= 0 && c.performEdit(static_cast<ParamID>(id), value) != kResultFalse;
}

bool ControllerEditorLink::endEdit(int32_t id)
{
    return id >= 0 && c.endEdit(static_cast<ParamID>(id)) == kResultOk;
}

bool ControllerEditorLink::sendBinaryMessage(const char* key, const void* data, uint32_t size)
{
    // The SDK's attribute list cannot hold an empty block.
    if (!key || !data || size == 0)
        return false;
    // The lambda captures key, data and size by reference, which holds because sendOne calls it
    // before returning.
    return sendOne(c, msg::kBinaryMessage, [&](IAttributeList* a) { return a->setBinary(key, data, size); });
}

bool ControllerEditorLink::sendIntMessage(const char* key, int64_t value)
{
    // A null key returns false before any message is allocated.
    return key && sendOne(c, msg::kIntMessage, [&](IAttributeList* a) { return a->setInt(key, value); });
}

bool ControllerEditorLink::sendFloatMessage(const char* key, double value)
{
    return key && sendOne(c, msg::kFloatMessage, [&](IAttributeList* a) { return a->setFloat(key, value); });
}

const uint16_t* ControllerEditorLink::heldKeys() const
{
    return c.heldKeys();
}
int32_t ControllerEditorLink::randomFlags() const
{
    return c.randomFlags();
}
void ControllerEditorLink::setRandomFlags(int32_t flags)
{
    c.setRandomFlags(flags);
}
int32_t ControllerEditorLink::savedPresetIndex() const
{
    return c.savedPresetIndex();
}
void ControllerEditorLink::setSavedPresetIndex(int32_t index)
{
    c.setSavedPresetIndex(index);
}
std::string ControllerEditorLink::displayedPresetName() const
{
    return c.displayedPresetName();
}
void ControllerEditorLink::setDisplayedPresetName(const std::string& name)
{
    c.setDisplayedPresetName(name);
}
std::string ControllerEditorLink::currentPresetPath() const
{
    return c.currentPresetPath();
}
void ControllerEditorLink::setCurrentPresetPath(const std::string& path)
{
    c.setCurrentPresetPath(path);
}
std::string ControllerEditorLink::lastSaveFolder() const
{
    return c.lastSaveFolder();
}
void ControllerEditorLink::setLastSaveFolder(const std::string& folder)
{
    c.setLastSaveFolder(folder);
}

void ControllerEditorLink::installPatternDisplay(const void* owner, PatternDisplayCallback callback)
{
    c.installPatternDisplay(owner, std::move(callback));
}

void ControllerEditorLink::clearPatternDisplay(const void* owner)
{
    c.clearPatternDisplay(owner);
}

bool ControllerEditorLink::bankRoundTrip(bool capture, std::vector<uint8_t>& bank)
{
    // capture sets the direction: ControllerPresetTarget passes true to fill bank and false to
    // restore from it.
    return c.bankRoundTrip(capture, bank);
}

} // namespace Vst
} // namespace Steinberg

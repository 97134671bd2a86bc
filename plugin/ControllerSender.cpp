#include "plugin/ControllerSender.h"

#include "formats/MessageKeys.h"

#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/vstcomponentbase.h"

#include <algorithm>
#include <cstring>

namespace r7qx {

using Steinberg::IPtr;
using Steinberg::kResultFalse;
using Steinberg::owned;
using Steinberg::tresult;
using Steinberg::Vst::IMessage;

tresult ControllerSender::sendBinary(const char* key, const void* data, uint32_t size) const
{
    // An empty payload carries nothing a receiver uses, and the SDK's attribute list leaks the
    // block it allocates for one; such a message is not sent.
    if (size == 0 || !data)
        return kResultFalse;
    IPtr<IMessage> message = owned(component.allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(msg::kBinaryMessage);
    message->getAttributes()->setBinary(key, data, size);
    return component.sendMessage(message);
}

tresult ControllerSender::sendInt(const char* key, Steinberg::int64 value) const
{
    IPtr<IMessage> message = owned(component.allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(msg::kIntMessage);
    message->getAttributes()->setInt(key, value);
    return component.sendMessage(message);
}

tresult ControllerSender::sendFloat(const char* id, const char* key, double value) const
{
    IPtr<IMessage> message = owned(component.allocateMessage());
    if (!message)
        return kResultFalse;
    message->setMessageID(id);
    message->getAttributes()->setFloat(key, value);
    return component.sendMessage(message);
}

// A message cannot carry an empty payload, so no name goes out as one zero byte: the empty text
// to every reader, and the receiver lets go of the name it showed.
tresult ControllerSender::sendName(const char* key, const std::string& name, size_t maxBytes) const
{
    static const uint8_t kNoName = 0;
    if (name.empty())
        return sendBinary(key, &kNoName, 1);
    return sendBinary(key, name.data(), static_cast<uint32_t>(std::min(name.size(), maxBytes)));
}

void ControllerSender::sendOutParam(int32_t id, double value) const
{
    uint8_t payload[16];
    const double idValue = id;
    std::memcpy(payload, &idValue, 8);
    std::memcpy(payload + 8, &value, 8);
    sendBinary(msg::kOutParam, payload, sizeof(payload));
}

// The 15 lane records, then the kind at byte 4208.
void ControllerSender::sendLanes(const uint8_t* laneRecords, uint32_t kind) const
{
    uint8_t payload[kLanePayloadSize];
    std::memcpy(payload, laneRecords, kLaneRecordsSize);
    std::memset(payload + kLaneRecordsSize, 0, kLanePayloadSize - kLaneRecordsSize);
    for (int i = 0; i < 4; ++i)
        payload[4208 + i] = static_cast<uint8_t>(kind >> (8 * i));
    sendBinary(msg::kUpdateSequencer, payload, kLanePayloadSize);
}

} // namespace r7qx

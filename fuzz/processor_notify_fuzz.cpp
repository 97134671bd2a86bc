// The processor's message handler: any id, any command key, any payload, followed by a timer
// tick. Commands that open or write files by the path they carry are left out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/HostContext.h"
#include "formats/MessageKeys.h"
#include "plugin/Zundel.h"

#include "pluginterfaces/vst/ivstmessage.h"

namespace msg = r7qx::msg;

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const char* const kIds[] = {msg::kBinaryMessage, msg::kIntMessage, msg::kFloatMessage, msg::kDoubleMessage,
                            msg::kStringMessage};
const char* const kOtherKeys[] = {msg::kSetStep,
                                  msg::kSetSlide,
                                  msg::kSetAccent,
                                  msg::kSetNote,
                                  msg::kSetFineTime,
                                  msg::kSetFineTune,
                                  msg::kSetPan,
                                  msg::kKeyboardRequestQ44M,
                                  msg::kCaptureBankQ44M,
                                  msg::kRestoreBankQ44M,
                                  msg::kMidiFromUi,
                                  msg::kPatternImport,
                                  msg::kNeedUpdateDisplay,
                                  msg::kNeedUpdateSequencerDisplay,
                                  msg::kSetStepValue,
                                  msg::kSetSkinName,
                                  msg::kChangePresetName};

// Every key, in a fixed order: the other keys, the float and integer commands, "SetPatternNote".
const std::vector<const char*>& allKeys()
{
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> k(std::begin(kOtherKeys), std::end(kOtherKeys));
        k.insert(k.end(), std::begin(msg::kFloatCommandKeys), std::end(msg::kFloatCommandKeys));
        k.insert(k.end(), std::begin(msg::kIntCommandKeys), std::end(msg::kIntCommandKeys));
        k.push_back(msg::kSetPatternNote);
        return k;
    }();
    return keys;
}

struct Instance {
    IPtr<r7qx::host::HostContext> context = owned(new r7qx::host::HostContext("Fuzz Host", true));
    IPtr<Zundel> processor = owned(new Zundel);
    Instance() { processor->initialize(context); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Instance* instance = new Instance;
    if (size < 2)
        return 0;
    const char* id = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
    const std::vector<const char*>& keys = allKeys();
    const char* key = keys[data[1] % keys.size()];
    const uint8_t* payload = data + 2;
    const size_t n = size - 2;

    TUID iid;
    std::memcpy(iid, IMessage::iid, sizeof(TUID));
    IMessage* raw = nullptr;
    instance->context->createInstance(iid, iid, reinterpret_cast<void**>(&raw));
    IPtr<IMessage> message = owned(raw);
    message->setMessageID(id);
    IAttributeList* a = message->getAttributes();
    if (std::strcmp(id, msg::kIntMessage) == 0) {
        int64 v = 0;
        std::memcpy(&v, payload, n < 8 ? n : 8);
        a->setInt(key, v);
    } else if (std::strcmp(id, msg::kFloatMessage) == 0 || std::strcmp(id, msg::kDoubleMessage) == 0) {
        double v = 0.0;
        std::memcpy(&v, payload, n < 8 ? n : 8);
        a->setFloat(key, v);
    } else if (n > 0) {
        // No zero-length binary: the SDK's host-side attribute list never frees one (hosts'
        // own lists differ); a message without its attribute still reaches the handler.
        a->setBinary(key, payload, static_cast<uint32>(n));
    }
    instance->processor->notify(message);
    instance->processor->onTimer(nullptr);
    return 0;
}

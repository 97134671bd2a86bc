// The processor's message handler: any id with up to eight attributes, each any key of the
// processor's route tables (so a new route is fuzzed at once) as any attribute kind with any
// payload, followed by a timer tick. Keys whose payload names a file to open or write are left
// out.
//
// Input: one byte choosing the message id, then attributes, each a key byte (an index into the
// routed keys), a form byte (low two bits: the id's own kind, an integer, a float or a binary;
// the other six: a binary's length, 0 taking every byte left) and the payload (8 bytes for a
// number).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/HostContext.h"
#include "formats/MessageKeys.h"
#include "plugin/ProcessorMessages.h"
#include "plugin/Zundel.h"

#include "pluginterfaces/vst/ivstmessage.h"

namespace msg = r7qx::msg;

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::AttributeKind;

namespace {

const char* const kIds[] = {msg::kBinaryMessage, msg::kIntMessage, msg::kFloatMessage, msg::kDoubleMessage,
                            msg::kStringMessage};
constexpr size_t kMaxAttributes = 8;

// The keys of the processor's route tables, each once, without those that carry a path.
const std::vector<const char*>& routedKeys()
{
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> k;
        for (const auto& r : r7qx::ProcessorMessages::routedKeys()) {
            const bool seen =
                std::any_of(k.begin(), k.end(), [&](const char* key) { return std::strcmp(key, r.key) == 0; });
            if (!r.carriesPath && !seen)
                k.push_back(r.key);
        }
        return k;
    }();
    return keys;
}

AttributeKind kindOf(const char* id)
{
    if (std::strcmp(id, msg::kIntMessage) == 0)
        return AttributeKind::Int;
    if (std::strcmp(id, msg::kFloatMessage) == 0 || std::strcmp(id, msg::kDoubleMessage) == 0)
        return AttributeKind::Float;
    return AttributeKind::Binary;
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
    if (size < 1)
        return 0;
    const char* id = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
    const std::vector<const char*>& keys = routedKeys();

    TUID iid;
    std::memcpy(iid, IMessage::iid, sizeof(TUID));
    IMessage* raw = nullptr;
    instance->context->createInstance(iid, iid, reinterpret_cast<void**>(&raw));
    IPtr<IMessage> message = owned(raw);
    message->setMessageID(id);
    IAttributeList* a = message->getAttributes();
    size_t at = 1;
    for (size_t n = 0; n < kMaxAttributes && size - at >= 2; ++n) {
        const char* key = keys[data[at] % keys.size()];
        const uint8_t form = data[at + 1];
        at += 2;
        const size_t left = size - at;
        static constexpr AttributeKind kKinds[] = {AttributeKind::Int, AttributeKind::Float, AttributeKind::Binary};
        const AttributeKind kind = (form & 3) == 0 ? kindOf(id) : kKinds[(form & 3) - 1];
        if (kind == AttributeKind::Int) {
            int64 v = 0;
            std::memcpy(&v, data + at, std::min<size_t>(left, 8));
            a->setInt(key, v);
            at += std::min<size_t>(left, 8);
        } else if (kind == AttributeKind::Float) {
            double v = 0.0;
            std::memcpy(&v, data + at, std::min<size_t>(left, 8));
            a->setFloat(key, v);
            at += std::min<size_t>(left, 8);
        } else {
            const size_t length = (form >> 2) == 0 ? left : std::min<size_t>(left, form >> 2);
            // No zero-length binary: the SDK's host-side attribute list never frees one (hosts'
            // own lists differ); a message without its attribute still reaches the handler.
            if (length > 0)
                a->setBinary(key, data + at, static_cast<uint32>(length));
            at += length;
        }
    }
    instance->processor->notify(message);
    instance->processor->onTimer(nullptr);
    return 0;
}

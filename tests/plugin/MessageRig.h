// The processor and the controller in-process, connected the way a host connects them
// (synchronous delivery), with a tap between them that records every message the processor
// sends before it reaches the controller.
#pragma once

#include "formats/MessageKeys.h"
#include "host/ComponentHandler.h"
#include "host/HostContext.h"
#include "tests/plugin/ProcessorRig.h"
#include "plugin/ZundelController.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace r7qx::test {

// One record per message that passes the tap. Only the field that matches the message id is
// filled, and key stays empty when none of the listed keys is found.
struct SentMessage {
    std::string id;
    std::string key;
    std::vector<uint8_t> payload; // binary messages
    Steinberg::int64 intValue{0};
    double floatValue{0.0};
};

// Forwards to `target` and records what passed, by the keys the processor may send.
class MessageTap : public Steinberg::Vst::IConnectionPoint {
public:
    virtual ~MessageTap() = default;
    // With no target the message is still recorded, and notify returns kResultFalse.
    Steinberg::Vst::IConnectionPoint* target{nullptr};
    // Messages in arrival order; tests empty it before the step they check.
    std::vector<SentMessage> sent;

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override
    {
        using namespace Steinberg;
        SentMessage m;
        m.id = message->getMessageID();
        Vst::IAttributeList* a = message->getAttributes();
        // The first listed key the attribute list holds wins, and the loop stops there.
        for (const char* key : r7qx::msg::kProcessorToControllerKeys) {
            // The message id names the attribute's kind (the SDK's list does not check it).
            bool found = false;
            // Each branch reads only one kind of attribute, chosen by the message id.
            if (m.id == "IntMessage")
                found = a->getInt(key, m.intValue) == kResultOk;
            else if (m.id == "FloatMessage" || m.id == "DoubleMessage")
                found = a->getFloat(key, m.floatValue) == kResultOk;
            else {
                const void* data = nullptr;
                uint32 size = 0;
                found = a->getBinary(key, data, size) == kResultOk;
                if (found)
                    m.payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            }
            if (found) {
                m.key = key;
                break;
            }
        }
        // Recorded before forwarding, so messages the processor sends while the controller handles
        // this one come after it in sent.
        sent.push_back(m);
        return target ? target->notify(message) : kResultFalse;
    }
    std::vector<std::string> keysSent() const
    {
        std::vector<std::string> k;
        for (const SentMessage& m : sent)
            k.push_back(m.key);
        return k;
    }
    // Searches from the newest message. The pointer is good only until sent is changed.
    const SentMessage* last(const std::string& key) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->key == key)
                return &*it;
        return nullptr;
    }
    // Answers IConnectionPoint and FUnknown and adds a reference for the caller. Any other id gets
    // kNoInterface and a null object.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Vst::IConnectionPoint::iid) ||
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = static_cast<Steinberg::Vst::IConnectionPoint*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const Steinberg::uint32 left = --refCount;
        // The last release deletes the tap.
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at 1, the reference that owned() takes over at creation.
    std::atomic<Steinberg::uint32> refCount{1};
};

// Only the processor-to-controller direction passes through the tap; the controller is connected
// straight to the processor.
struct MessageRig : ProcessorRig {
    Steinberg::IPtr<Steinberg::Vst::ZundelController> controller;
    Steinberg::IPtr<host::RecordingComponentHandler> handler;
    Steinberg::IPtr<MessageTap> tap;

    // Order matters here: the controller is initialized and given its handler, and the tap gets
    // its target before the processor connects. That way the first messages already reach the
    // controller.
    explicit MessageRig(bool activate = true, Steinberg::int32 maxBlockSize = 256)
        : ProcessorRig(44100.0, maxBlockSize, activate)
    {
        using namespace Steinberg;
        controller = owned(new Vst::ZundelController);
        controller->initialize(context);
        handler = owned(new host::RecordingComponentHandler);
        controller->setComponentHandler(handler);
        tap = owned(new MessageTap);
        tap->target = controller;
        processor->connect(tap);
        controller->connect(processor);
    }
    // Both connections are dropped before the controller is terminated.
    ~MessageRig()
    {
        processor->disconnect(tap);
        controller->disconnect(processor);
        controller->terminate();
    }

    // One message to the processor, as the controller or the editor sends it.
    Steinberg::tresult sendBinary(const char* key, const void* data, Steinberg::uint32 size)
    {
        // The message id "BinaryMessage" marks the payload as binary; the processor's result is
        // returned unchanged.
        auto m = message("BinaryMessage");
        m->getAttributes()->setBinary(key, data, size);
        return processor->notify(m);
    }
    template <class T>
    Steinberg::tresult sendStruct(const char* key, const T& value)
    {
        // Sends the raw bytes of T, sizeof(T) of them, padding included.
        return sendBinary(key, &value, sizeof(T));
    }
    Steinberg::tresult sendInt(const char* key, Steinberg::int64 v)
    {
        auto m = message("IntMessage");
        m->getAttributes()->setInt(key, v);
        return processor->notify(m);
    }
    // The id can be changed, since the protocol also uses "DoubleMessage" for float values.
    Steinberg::tresult sendFloat(const char* key, double v, const char* id = "FloatMessage")
    {
        auto m = message(id);
        m->getAttributes()->setFloat(key, v);
        return processor->notify(m);
    }
    Steinberg::IPtr<Steinberg::Vst::IMessage> message(const char* id)
    {
        using namespace Steinberg;
        TUID iid;
        // The IMessage id serves as both the class id and the interface id given to the host
        // context.
        std::memcpy(iid, Vst::IMessage::iid, sizeof(TUID));
        TUID cid;
        std::memcpy(cid, Vst::IMessage::iid, sizeof(TUID));
        Vst::IMessage* m = nullptr;
        context->createInstance(cid, iid, reinterpret_cast<void**>(&m));
        m->setMessageID(id);
        // owned() takes over the reference createInstance returned.
        return owned(m);
    }
    // One 10 ms timer tick, as the host's run loop gives it.
    void tick() { context->runLoop().advance(10); }
};

} // namespace r7qx::test

/*
 * Implements the host context that a plug-in receives at initialize, plus the UTF-16/UTF-8
 * conversions its names pass through. queryInterface answers IHostApplication itself and hands
 * IPlugInterfaceSupport, and the run loop when offered, to the objects the context owns, so the
 * plug-in receives the same loop that runLoop() returns. createInstance builds the SDK's message
 * and attribute-list classes, and it counts the messages.
 */
#include "host/HostContext.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/pluginterfacesupport.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::host {

// Each UTF-16 unit is encoded as its own code point in one to three bytes; for example U+00E9
// (233) becomes 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 41). A null pointer gives an empty
// string.
std::string toUtf8(const TChar* text)
{
    std::string out;
    for (; text && *text; ++text) {
        const uint32 c = static_cast<uint16>(*text);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Writes at most 127 units so that the terminator still fits in String128's 128. A four-byte
// sequence, which lies outside the BMP, becomes '?'. For example, the bytes C3 A9 decode as ((0x03
// << 6) | 0x29) = 233.
void toString128(const std::string& utf8, String128 out)
{
    size_t o = 0;
    for (size_t i = 0; i < utf8.size() && o < 127;) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32 c = b;
        size_t len = 1;
        if (b >= 0xF0) {
            c = '?';
            len = 4;
        } else if (b >= 0xE0 && i + 2 < utf8.size()) {
            c = ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            len = 3;
        } else if (b >= 0xC0 && i + 1 < utf8.size()) {
            c = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            len = 2;
        }
        out[o++] = static_cast<TChar>(c);
        i += len;
    }
    out[o] = 0;
}

// IPtr constructed with false takes over the initial reference of each new object instead of
// adding a second one.
HostContext::HostContext(const std::string& name, bool offerRunLoop)
    : name_(name), offerRunLoop_(offerRunLoop), runLoop_(new RunLoop, false),
      interfaceSupport_(new PlugInterfaceSupport, false){FUNKNOWN_CTOR}

      HostContext::~HostContext(){FUNKNOWN_DTOR}

      IMPLEMENT_REFCOUNT(HostContext)

          tresult PLUGIN_API HostContext::queryInterface(const TUID _iid, void** obj)
{
    // Each QUERY_INTERFACE returns as soon as it matches, and FUnknown is answered with the
    // IHostApplication face.
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, IHostApplication)
    QUERY_INTERFACE(_iid, obj, IHostApplication::iid, IHostApplication)
    if (FUnknownPrivate::iidEqual(_iid, IPlugInterfaceSupport::iid))
        return interfaceSupport_->queryInterface(_iid, obj);
    // With offerRunLoop_ false, a plug-in can reach the loop only through the editor's plug frame.
    if (offerRunLoop_ && FUnknownPrivate::iidEqual(_iid, Linux::IRunLoop::iid))
        return runLoop_->queryInterface(_iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API HostContext::getName(String128 name)
{
    toString128(name_, name);
    return kResultTrue;
}

tresult PLUGIN_API HostContext::createInstance(TUID cid, TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    const FUID classId = FUID::fromTUID(cid);
    const FUID interfaceId = FUID::fromTUID(_iid);
    // Both ids must name the same class. Any other pair returns kResultFalse and leaves *obj null.
    if (classId == IMessage::iid && interfaceId == IMessage::iid) {
        *obj = static_cast<IMessage*>(new HostMessage);
        ++messagesCreated_;
        return kResultTrue;
    }
    if (classId == IAttributeList::iid && interfaceId == IAttributeList::iid) {
        *obj = static_cast<IAttributeList*>(new HostAttributeList);
        return kResultTrue;
    }
    return kResultFalse;
}

} // namespace r7qx::host

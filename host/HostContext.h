// The host context handed to the plug-in's initialize: IHostApplication with a configurable
// name (tests act as "Studio One" or "Ableton Live" hosts), message and attribute-list
// creation, IPlugInterfaceSupport and, when offered, the Linux run loop.
#pragma once

#include "host/RunLoop.h"

#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstpluginterfacesupport.h"

#include <atomic>
#include <string>

namespace Steinberg::Vst {
class PlugInterfaceSupport;
}

namespace r7qx::host {

class HostContext : public Steinberg::Vst::IHostApplication {
public:
    // `offerRunLoop`: whether queryInterface hands out the run loop (a host that offers it only
    // through the editor's plug frame is modelled with false).
    explicit HostContext(const std::string& name = "R7QX Test Host", bool offerRunLoop = true);
    virtual ~HostContext();

    void setName(const std::string& name) { name_ = name; }
    const std::string& name() const { return name_; }
    void setOfferRunLoop(bool offer) { offerRunLoop_ = offer; }
    RunLoop& runLoop() { return *runLoop_; }

    int messagesCreated() const { return messagesCreated_.load(); }

    //--- IHostApplication ---
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;

    DECLARE_FUNKNOWN_METHODS

private:
    std::string name_;
    bool offerRunLoop_;
    Steinberg::IPtr<RunLoop> runLoop_;
    Steinberg::IPtr<Steinberg::Vst::PlugInterfaceSupport> interfaceSupport_;
    std::atomic<int> messagesCreated_{0};
};

// UTF-8 <-> UTF-16 for the SDK's String128 and friends (BMP only; enough for names and titles).
std::string toUtf8(const Steinberg::Vst::TChar* text);
void toString128(const std::string& utf8, Steinberg::Vst::String128 out);

} // namespace r7qx::host

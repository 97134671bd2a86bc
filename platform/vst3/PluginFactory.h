// Plug-in class factory of the VST3 SDK, which Debian's SDK subset leaves out.
//
// Same name and role as the SDK's `Steinberg::CPluginFactory`: holds the factory information
// and a table of registered classes with their creator functions, answers the three factory
// interfaces (class info, class info 2 and the unicode class info), and creates instances.
#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public IPluginFactory3 {
public:
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);
    virtual ~CPluginFactory();

    // Each register call adds one class; a class id that is already registered is refused.
    bool registerClass(const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context = nullptr);

    bool isClassRegistered(const FUID& cid) const;
    void removeAllClasses();

    DECLARE_FUNKNOWN_METHODS

    //--- IPluginFactory ---
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) SMTG_OVERRIDE;
    int32 PLUGIN_API countClasses() SMTG_OVERRIDE;
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) SMTG_OVERRIDE;
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) SMTG_OVERRIDE;

    //--- IPluginFactory2 ---
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) SMTG_OVERRIDE;

    //--- IPluginFactory3 ---
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) SMTG_OVERRIDE;
    tresult PLUGIN_API setHostContext(FUnknown* context) SMTG_OVERRIDE;

    // The host context handed to setHostContext, if any (not every host calls it).
    FUnknown* getHostContext() const { return hostContext; }

private:
    struct ClassEntry {
        PClassInfo2 info8;
        PClassInfoW info16;
        CreateFunction createFunc{nullptr};
        void* context{nullptr};
        bool isUnicode{false};
    };

    bool addEntry(ClassEntry entry);

    PFactoryInfo factoryInfo;
    std::vector<ClassEntry> classes;
    FUnknown* hostContext{nullptr};
};

// The factory of this module, created by the first GetPluginFactory call and cleared when the
// last reference to it goes.
extern IPluginFactory* gPluginFactory;

} // namespace Steinberg

// The exported factory of the R7QX module: processor first, controller second.
#include "platform/vst3/PluginFactory.h"
#include "plugin/PluginIds.h"
#include "plugin/Zundel.h"
#include "plugin/ZundelController.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

// Returns one shared factory for the module and builds it only on the first call; the processor
// class is registered before the controller class.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (gPluginFactory) {
        // Later calls share the stored factory and take one more reference each time, so every
        // caller gets a reference it must release.
        gPluginFactory->addRef();
        return gPluginFactory;
    }

    // The info is static so it stays alive as long as the factory that was built from it.
    static const PFactoryInfo factoryInfo(r7qx::kVendorName, r7qx::kVendorUrl, r7qx::kVendorEmail,
                                          PFactoryInfo::kUnicode);
    auto* factory = new CPluginFactory(factoryInfo);

    TUID processorId;
    kProcessorUID.toTUID(processorId);
    const PClassInfo2 processorClass(processorId, PClassInfo::kManyInstances, kVstAudioEffectClass,
                                     r7qx::kProcessorName, kDistributable, r7qx::kSubCategories, nullptr,
                                     r7qx::kVersionString, r7qx::kSdkVersionString);
    factory->registerClass(&processorClass, Zundel::createInstance);

    TUID controllerId;
    kControllerUID.toTUID(controllerId);
    // The controller gets class flags 0 and an empty subcategory list. Its id is the one the
    // processor id points to in PluginIds.h, so the two ids must be kept in step.
    const PClassInfo2 controllerClass(controllerId, PClassInfo::kManyInstances, kVstComponentControllerClass,
                                      r7qx::kControllerName, 0, "", nullptr, r7qx::kVersionString,
                                      r7qx::kSdkVersionString);
    factory->registerClass(&controllerClass, ZundelController::createInstance);

    // The factory is stored only after both classes are registered, so a later call never gets a
    // half-filled factory.
    gPluginFactory = factory;
    return factory;
}

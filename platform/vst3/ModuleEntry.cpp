// Linux entry points of the VST3 module (the SDK's linuxmain.cpp, which the subset leaves out).
// A host calls ModuleEntry once after dlopen and ModuleExit before dlclose; they are counted
// because a host may open the same bundle more than once.
#include "platform/vst3/ModuleEntry.h"

#include "pluginterfaces/base/fplatform.h"

namespace Steinberg {
namespace {
void* moduleHandle = nullptr;
int entryCount = 0;
} // namespace

void* getModuleHandle()
{
    return moduleHandle;
}
} // namespace Steinberg

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle)
{
    if (++Steinberg::entryCount == 1)
        Steinberg::moduleHandle = sharedLibraryHandle;
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    if (Steinberg::entryCount <= 0)
        return false;
    if (--Steinberg::entryCount == 0)
        Steinberg::moduleHandle = nullptr;
    return true;
}

} // extern "C"

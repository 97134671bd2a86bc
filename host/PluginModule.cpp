/*
 * Turns a user-given path into a shared object path and loads it as a VST3 module. resolveBinary
 * accepts a regular file as is, or maps a folder ending in .vst3 to its Linux x86_64 binary. load
 * opens that binary, looks up the three exported entry points, calls ModuleEntry and fetches the
 * factory, reporting each failure in `error`. The destructor undoes whichever of those steps
 * succeeded, in reverse order.
 */
#include "host/PluginModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace r7qx::host {
namespace {
bool isDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

std::string PluginModule::resolveBinary(const std::string& path, std::string& error)
{
    if (isFile(path))
        return path;
    if (!isDirectory(path)) {
        error = "no such bundle or file: " + path;
        return {};
    }
    std::string bundle = path;
    // Trailing slashes are stripped so that "/p/Synth.vst3/" yields the name "Synth.vst3"; the
    // size check keeps a lone "/" intact.
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    const auto slash = bundle.find_last_of('/');
    std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    const std::string suffix = ".vst3";
    // The <= test rejects a folder named just ".vst3", which would leave an empty binary name.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        error = "not a VST3 bundle (folder name must end in .vst3): " + path;
        return {};
    }
    name.resize(name.size() - suffix.size());
    // Continuing the example, "/p/Synth.vst3" becomes
    // "/p/Synth.vst3/Contents/x86_64-linux/Synth.so".
    const std::string binary = bundle + "/Contents/x86_64-linux/" + name + ".so";
    if (!isFile(binary)) {
        error = "bundle has no binary " + binary;
        return {};
    }
    return binary;
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error)
{
    const std::string binary = resolveBinary(path, error);
    if (binary.empty())
        return nullptr;

    // From here every early return destroys the module, so the destructor closes the handle opened
    // below even when a later step fails.
    std::unique_ptr<PluginModule> module(new PluginModule);
    module->binaryPath_ = binary;
    module->handle_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) {
        const char* reason = dlerror();
        error = std::string("cannot load ") + binary + ": " + (reason ? reason : "unknown error");
        return nullptr;
    }

    using EntryFunc = bool (*)(void*);
    using ExitFunc = bool (*)();
    using FactoryFunc = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFunc>(dlsym(module->handle_, "ModuleEntry"));
    auto exitFunc = reinterpret_cast<ExitFunc>(dlsym(module->handle_, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunc>(dlsym(module->handle_, "GetPluginFactory"));
    if (!entry || !exitFunc || !getFactory) {
        error = binary + " lacks one of ModuleEntry, ModuleExit, GetPluginFactory";
        return nullptr;
    }
    if (!entry(module->handle_)) {
        error = binary + ": ModuleEntry failed";
        return nullptr;
    }
    // moduleExit_ is set only after ModuleEntry succeeds, so a failed entry is never paired with a
    // ModuleExit call.
    module->moduleExit_ = exitFunc;
    module->factory_ = getFactory();
    if (!module->factory_) {
        error = binary + ": GetPluginFactory returned no factory";
        return nullptr;
    }
    return module;
}

PluginModule::~PluginModule()
{
    // The factory is released before ModuleExit and dlclose, since its release method is code
    // inside the loaded binary.
    if (factory_)
        factory_->release();
    if (moduleExit_)
        moduleExit_();
    if (handle_)
        dlclose(handle_);
}

} // namespace r7qx::host

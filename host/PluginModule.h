// A VST3 module loaded as a Linux host loads it: dlopen, ModuleEntry, GetPluginFactory; and
// factory release, ModuleExit, dlclose on destruction.
#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <memory>
#include <string>

namespace r7qx::host {

class PluginModule {
public:
    // `path` is a bundle folder ("X.vst3", whose binary is Contents/x86_64-linux/X.so) or the
    // path of a shared object. Returns nullptr and a readable reason on failure.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);

    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    const std::string& binaryPath() const { return binaryPath_; }

    // Resolves a bundle folder to its binary; empty when `path` is neither a bundle nor a file.
    static std::string resolveBinary(const std::string& path, std::string& error);

private:
    PluginModule() = default;

    void* handle_{nullptr};
    Steinberg::IPluginFactory* factory_{nullptr};
    bool (*moduleExit_)(){nullptr};
    std::string binaryPath_;
};

} // namespace r7qx::host

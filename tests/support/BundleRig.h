#pragma once

// The built bundle in the project's host, as a Linux host opens it: the module loaded (dlopen,
// ModuleEntry, the factory), a host context, and an instance whose processor and controller are
// made, initialised and connected. Every rig loads the module itself, so each test starts from a
// freshly entered module. A rig is a fixture's base or a local of one test:
//
//     BundleRig bundle;
//     ASSERT_TRUE(bundle.open("PreSonus Studio One"));
//     ASSERT_TRUE(bundle.activate(44100.0, 128));
//
// The calls return gtest assertion results, whose failure message says what went wrong (a bundle
// that was never built is named with how to build it).

#include "host/HostContext.h"
#include "host/PluginInstance.h"
#include "host/PluginModule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

namespace r7qx::test {

// The name HostContext gives itself by default, and the one the tests' host answers with.
inline constexpr const char* kTestHostName = "R7QX Test Host";

class BundleRig {
public:
    // The bundle this build makes, or another one (an installed build, for instance).
    explicit BundleRig(std::string path = R7QX_BUNDLE_PATH) : bundlePath(std::move(path)) {}

    // Loads the module and makes the host context; a host without a run loop leaves the
    // module's timers on its fallback thread.
    ::testing::AssertionResult load(const std::string& hostName = kTestHostName, bool offerRunLoop = true)
    {
        struct stat info {};
        if (::stat(bundlePath.c_str(), &info) != 0)
            return ::testing::AssertionFailure()
                   << "the plug-in bundle " << bundlePath
                   << " is missing: build the target R7QX first (cmake --build <build folder> --target R7QX)";
        std::string error;
        module = host::PluginModule::load(bundlePath, error);
        if (!module)
            return ::testing::AssertionFailure() << "cannot load the plug-in bundle: " << error;
        context = Steinberg::owned(new host::HostContext(hostName, offerRunLoop));
        return ::testing::AssertionSuccess();
    }

    // load, then the instance.
    ::testing::AssertionResult open(const std::string& hostName = kTestHostName, bool offerRunLoop = true)
    {
        ::testing::AssertionResult loaded = load(hostName, offerRunLoop);
        if (!loaded)
            return loaded;
        std::string error;
        instance = host::PluginInstance::create(*module, *context, error);
        if (!instance)
            return ::testing::AssertionFailure() << "cannot make an instance of the plug-in: " << error;
        return ::testing::AssertionSuccess();
    }

    // One more instance of the loaded module in the same host context; nullptr, and a failed
    // expectation with the reason, when it cannot be made.
    std::unique_ptr<host::PluginInstance> createInstance()
    {
        std::string error;
        auto made = host::PluginInstance::create(*module, *context, error);
        EXPECT_TRUE(made) << "cannot make an instance of the plug-in: " << error;
        return made;
    }

    // Processing set up and the instance active, as a host does before it runs blocks.
    ::testing::AssertionResult activate(double sampleRate, Steinberg::int32 maxBlock)
    {
        if (!instance)
            return ::testing::AssertionFailure() << "no instance to activate";
        if (instance->setupProcessing(sampleRate, maxBlock) != Steinberg::kResultOk)
            return ::testing::AssertionFailure()
                   << "setupProcessing(" << sampleRate << ", " << maxBlock << ") was refused";
        if (instance->setActive(true) != Steinberg::kResultOk)
            return ::testing::AssertionFailure() << "setActive(true) was refused";
        return ::testing::AssertionSuccess();
    }

    std::string bundlePath;
    // Declared in the order they are made: the instance goes first, the module last.
    std::unique_ptr<host::PluginModule> module;
    Steinberg::IPtr<host::HostContext> context;
    std::unique_ptr<host::PluginInstance> instance;
};

} // namespace r7qx::test

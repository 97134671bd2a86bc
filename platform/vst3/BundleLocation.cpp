/*
 * Finds the plug-in's bundle from the path of the loaded binary. dladdr on a function in this file
 * gives that path, and the folder two levels up must be named Contents.
 */
#include "platform/vst3/BundleLocation.h"

#include <dlfcn.h>

namespace r7qx {
namespace {
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string binaryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&binaryPath), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::string bundleResourcesFolder()
{
    const std::string archFolder = parentOf(binaryPath());
    const std::string contents = parentOf(archFolder);
    // Example: /x/P.vst3/Contents/x86_64-linux/p.so gives /x/P.vst3/Contents/Resources. A bare
    // file name gives an empty archFolder and so an empty result.
    if (archFolder.empty() || nameOf(contents) != "Contents")
        return {};
    return contents + "/Resources";
}

} // namespace r7qx

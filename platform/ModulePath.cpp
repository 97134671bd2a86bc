#include "platform/ModulePath.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace r7qx {

namespace {
// Any function of this module serves as the address to look up.
void moduleAnchor() {}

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

std::string moduleExecutablePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return {};
    // The loader gives the name the module was opened with (for a program, as it was started):
    // "./R7QX.so" has no folders above it to find the bundle's resources in. A shared object the
    // loader found by searching has a full path; a name without a folder is a program started
    // through PATH, whose file the system names.
    const std::string name = info.dli_fname;
    const char* file = name.find('/') == std::string::npos ? "/proc/self/exe" : name.c_str();
    char resolved[PATH_MAX];
    if (::realpath(file, resolved) != nullptr)
        return resolved;
    return name;
}

std::string bundleResourcesFolderOf(const std::string& binaryPath)
{
    const std::string archFolder = parentOf(binaryPath);
    const std::string contents = parentOf(archFolder);
    if (archFolder.empty() || nameOf(contents) != "Contents")
        return {};
    return contents + "/Resources";
}

std::string bundleResourcesFolder()
{
    return bundleResourcesFolderOf(moduleExecutablePath());
}

} // namespace r7qx

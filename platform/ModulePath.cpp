#include "platform/ModulePath.h"

#include <dlfcn.h>

namespace r7qx {

namespace {
// Any function of this module serves as the address to look up.
void moduleAnchor() {}
} // namespace

std::string moduleExecutablePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

} // namespace r7qx

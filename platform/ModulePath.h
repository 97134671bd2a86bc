#pragma once

#include <string>

namespace r7qx {

// Full path of the executable file or shared object that holds this code (the
// plug-in's binary inside its bundle, or a test program), found through the
// dynamic loader and made absolute with its links resolved: a host may load the
// module through a relative path and change its working folder later. Empty when
// the loader cannot tell.
std::string moduleExecutablePath();

// "<bundle>/Contents/Resources" for a binary at "<bundle>/Contents/<arch>/<file>",
// else an empty string (for example a test program outside any bundle).
std::string bundleResourcesFolderOf(const std::string& binaryPath);

// bundleResourcesFolderOf(moduleExecutablePath()).
std::string bundleResourcesFolder();

} // namespace r7qx

#pragma once

#include <string>

namespace r7qx {

// Full path of the executable file or shared object that holds this code (the
// plug-in's binary inside its bundle, or a test program), found through the
// dynamic loader. Empty when the loader cannot tell.
std::string moduleExecutablePath();

} // namespace r7qx

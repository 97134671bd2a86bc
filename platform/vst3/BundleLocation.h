// Where the running plug-in binary lives, to find files shipped in the bundle.
#pragma once

#include <string>

namespace r7qx {

// Path of the shared object (or executable) that contains this code.
std::string binaryPath();

// "<bundle>/Contents/Resources" when the binary sits in "<bundle>/Contents/<arch>/", else an
// empty string (for example in a test executable that links the plug-in code directly).
std::string bundleResourcesFolder();

} // namespace r7qx

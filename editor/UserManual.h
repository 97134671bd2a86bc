#pragma once

namespace r7qx {

// The user manual on the web, opened by the ABOUT tab's link.
constexpr const char* kUserManualUrl = "https://www.tarnwell.audio/r7qx/manual";

// Opens the manual in the desktop's web browser without waiting for it; false when there is
// no way to open it (no xdg-open).
bool openUserManual();

} // namespace r7qx

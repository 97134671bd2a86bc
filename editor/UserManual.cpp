/*
 * Asks the platform's link opener for the manual's address and returns whether it succeeded.
 */
#include "editor/UserManual.h"

#include "platform/FileDialog.h"

namespace r7qx {

bool openUserManual()
{
    return openWebLink(kUserManualUrl);
}

} // namespace r7qx

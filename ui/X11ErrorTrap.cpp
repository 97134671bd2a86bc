/*
 * Runs X requests under a handler that only sets a flag, syncing so every error arrives before the
 * previous handler returns.
 */
#include "ui/X11ErrorTrap.h"

#include <X11/Xlib.h>

namespace r7qx::ui {
namespace {

bool gXError = false;

int noteXError(Display*, XErrorEvent*)
{
    gXError = true;
    return 0;
}

} // namespace

bool runNotingXErrors(Display* display, const std::function<void()>& requests)
{
    gXError = false;
    const XErrorHandler previous = XSetErrorHandler(noteXError);
    requests();
    XSync(display, False);
    XSetErrorHandler(previous);
    return !gXError;
}

} // namespace r7qx::ui

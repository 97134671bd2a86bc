// Xlib reports protocol errors through a process-wide handler whose default ends the process.
// Requests that may fail for reasons outside our hands (a host's window that is gone, a
// remote server refusing MIT-SHM) run with errors only noted.
#pragma once

#include <functional>

typedef struct _XDisplay Display;

namespace r7qx::ui {

// Sends `requests` and waits until the server has handled them, with errors only noted; true
// when none failed. It waits on the server, so it is for rare requests only.
bool runNotingXErrors(Display* display, const std::function<void()>& requests);

} // namespace r7qx::ui

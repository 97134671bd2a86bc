// The module's own handle, as handed to ModuleEntry by the host (nullptr outside a module or
// before ModuleEntry).
#pragma once

namespace Steinberg {
void* getModuleHandle();
}

// Interface ids that Debian's VST3 SDK subset declares in its headers but defines nowhere.
// The subset ships the view and Linux run-loop interfaces without their iid definitions
// (in the full SDK they live in a source file the subset leaves out), so they are defined
// here exactly once for every binary that links our VST3 layer.
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
DEF_CLASS_IID(IPlugViewContentScaleSupport)

namespace Linux {
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
} // namespace Linux
} // namespace Steinberg

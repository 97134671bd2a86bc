/*
 * Expands the SDK's FUnknown method macro for MessageTap as an IConnectionPoint.
 */
#include "tests/plugin/MessageRig.h"

namespace r7qx::test {
IMPLEMENT_FUNKNOWN_METHODS (MessageTap, Steinberg::Vst::IConnectionPoint, Steinberg::Vst::IConnectionPoint::iid)
}

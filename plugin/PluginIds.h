// Class ids and identity of the R7QX plug-in. The two class ids identify the plug-in in host
// projects and preset files: never change them.
#pragma once

#include "pluginterfaces/base/funknown.h"

namespace Steinberg {
namespace Vst {

// The controller's id is the processor's with the last word plus one.
static const FUID kProcessorUID(0x016E829F, 0x1CB32CE8, 0x7F4D0B67, 0x76E4BE95);
static const FUID kControllerUID(0x016E829F, 0x1CB32CE8, 0x7F4D0B67, 0x76E4BE96);

} // namespace Vst
} // namespace Steinberg

namespace r7qx {

constexpr const char* kVendorName = "Tarnwell";
constexpr const char* kVendorUrl = "https://www.tarnwell.audio";
constexpr const char* kVendorEmail = "support@tarnwell.audio";

constexpr const char* kProcessorName = "R7QX";
constexpr const char* kControllerName = "R7QXController";
constexpr const char* kSubCategories = "Instrument|Synth";
constexpr const char* kVersionString = "1.3.1.8";
constexpr const char* kSdkVersionString = "VST 3.7.3";

} // namespace r7qx

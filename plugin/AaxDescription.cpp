// Description of R7QX for the VST3 SDK's AAX adapter: a mono and a stereo instrument variant,
// both taking MIDI on all 16 channels.
#include "platform/vst3/AaxDescription.h"

#include "plugin/PluginIds.h"

#include <cstring>

namespace {

AAX_MIDI_Desc midiPorts[] = {
    {"R7QX MIDI In", 0xFFFF},
    {nullptr, 0},
};

AAX_Plugin_Desc pluginVariants[] = {
    {"com.tarnwell.r7qx.mono", "R7QX", aaxFourCC('R', '1', 'N', '1'), aaxFourCC('R', '1', 'A', '1'), 0, 1, 0, midiPorts,
     nullptr, nullptr, 0, false},
    {"com.tarnwell.r7qx.stereo", "R7QX", aaxFourCC('R', '2', 'N', '1'), aaxFourCC('R', '2', 'A', '1'), 0, 2, 0,
     midiPorts, nullptr, nullptr, 0, false},
    {nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, false},
};

AAX_Effect_Desc effectDescription = {
    r7qx::kVendorName,
    "R7QX",
    aaxFourCC('T', 'R', 'W', 'L'),
    aaxFourCC('R', '7', 'Q', 'X'),
    r7qx::kSubCategories,
    {0},
    1,
    nullptr,
    pluginVariants,
};

} // namespace

AAX_Effect_Desc* AAXWrapper_GetDescription()
{
    Steinberg::Vst::kProcessorUID.toTUID(effectDescription.mVST3PluginID);
    return &effectDescription;
}

#include "plugin/Zundel.h"

#include "platform/vst3/Timer.h"
#include "plugin/PluginIds.h"

#include <cstring>

namespace Steinberg {
namespace Vst {

Zundel::Zundel () { setControllerClass (kControllerUID); }

Zundel::~Zundel () = default;

FUnknown* Zundel::createInstance (void* /*context*/)
{
	return static_cast<IAudioProcessor*> (new Zundel);
}

tresult PLUGIN_API Zundel::initialize (FUnknown* context)
{
	MainThreadGate::Scope gate;
	const tresult result = AudioEffect::initialize (context);
	if (result != kResultOk)
		return result;

	addAudioOutput (STR16 ("Stereo Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
	addEventInput (STR16 ("MIDI In"), 16, kMain, BusInfo::kDefaultActive);
	addEventOutput (STR16 ("MIDI Out Zundel"), 16, kMain, BusInfo::kDefaultActive);
	return kResultOk;
}

tresult PLUGIN_API Zundel::process (ProcessData& data)
{
	// No sound source yet: the outputs carry silence.
	for (int32 bus = 0; bus < data.numOutputs; ++bus)
	{
		AudioBusBuffers& out = data.outputs[bus];
		for (int32 ch = 0; ch < out.numChannels; ++ch)
			if (out.channelBuffers32 && out.channelBuffers32[ch] && data.numSamples > 0)
				memset (out.channelBuffers32[ch], 0, sizeof (float) * static_cast<size_t> (data.numSamples));
		out.silenceFlags = out.numChannels >= 64 ? ~uint64 (0) : (uint64 (1) << out.numChannels) - 1;
	}
	return kResultOk;
}

} // namespace Vst
} // namespace Steinberg

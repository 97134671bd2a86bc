// The R7QX audio processor.
#pragma once

#include "platform/vst3/AudioEffect.h"

namespace Steinberg {
namespace Vst {

class Zundel : public AudioEffect
{
public:
	Zundel ();
	~Zundel () override;

	static FUnknown* createInstance (void* context);

	tresult PLUGIN_API initialize (FUnknown* context) SMTG_OVERRIDE;
	tresult PLUGIN_API process (ProcessData& data) SMTG_OVERRIDE;
};

} // namespace Vst
} // namespace Steinberg

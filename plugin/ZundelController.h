// The R7QX edit controller.
#pragma once

#include "public.sdk/source/vst/vsteditcontroller.h"

namespace Steinberg {
namespace Vst {

class ZundelController : public EditControllerEx1
{
public:
	ZundelController ();
	~ZundelController () override;

	static FUnknown* createInstance (void* context);
};

} // namespace Vst
} // namespace Steinberg

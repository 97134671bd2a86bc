#include "plugin/ZundelController.h"

namespace Steinberg {
namespace Vst {

ZundelController::ZundelController () = default;

ZundelController::~ZundelController () = default;

FUnknown* ZundelController::createInstance (void* /*context*/)
{
	return static_cast<IEditController*> (new ZundelController);
}

} // namespace Vst
} // namespace Steinberg

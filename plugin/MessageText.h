// Texts that arrive in messages. A path is used only when it arrived complete: a string
// attribute that fills its whole buffer may have been cut by the SDK (which does not
// terminate a cut string), and a cut path names another file, so it is refused.
#pragma once

#include "pluginterfaces/vst/ivstattributes.h"

#include <cstdint>
#include <string>

namespace r7qx {

// Paths longer than this (in UTF-16 units) are refused.
constexpr size_t kMaxPathUnits = 4096;

// A string attribute as UTF-8 when it is present, terminated inside the buffer and free of
// unpaired surrogates. false: absent or unusable.
bool readPathAttribute(Steinberg::Vst::IAttributeList* attributes, const char* key, std::string& out);

// A path text of a binary payload: the bytes up to the first zero byte or the payload's end;
// false when it is empty or longer than a path can be.
bool payloadPath(const uint8_t* data, size_t size, std::string& out);

} // namespace r7qx

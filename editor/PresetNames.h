// Preset names as file names: the characters a preset file name may hold.
#pragma once

#include <string>

namespace r7qx::editor {

// False for bytes below 32 and for < > : " / \ | ? * (bytes from 128 up are kept).
bool isPresetFileNameChar(unsigned char c);
// Drops the characters isPresetFileNameChar refuses, then trailing spaces and dots, then
// leading spaces.
std::string sanitizePresetFileName(const std::string& name);

} // namespace r7qx::editor

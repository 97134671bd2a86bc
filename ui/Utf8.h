// UTF-8 helpers for text that reaches the drawing layer and the text field. Text from outside
// (preset names, pattern names, file names) may hold any bytes; Pango and cairo must only ever
// see valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace r7qx::ui {

// `text` with every invalid or overlong sequence, surrogate and code point above U+10FFFF
// replaced by U+FFFD and every zero byte dropped. Valid text comes back unchanged.
std::string sanitizeUtf8(const std::string& text);
bool isValidUtf8(const std::string& text);

// Appends the UTF-8 form of `codePoint` (nothing for surrogates or values above U+10FFFF).
void appendUtf8(std::string& out, uint32_t codePoint);

// Byte offsets of the neighbouring character boundaries of valid UTF-8 `text`, clamped to
// [0, size].
size_t previousCharBoundary(const std::string& text, size_t offset);
size_t nextCharBoundary(const std::string& text, size_t offset);

} // namespace r7qx::ui

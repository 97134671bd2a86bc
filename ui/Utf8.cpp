/*
 * Checks, repairs, encodes and steps through UTF-8 byte strings. Every routine except appendUtf8
 * rests on sequenceLength. It accepts only shortest-form sequences of code points up to U+10FFFF
 * outside the surrogates, and it rejects the zero byte, so valid text never holds a NUL.
 */
#include "ui/Utf8.h"

namespace r7qx::ui {
namespace {

// Length of the valid sequence at text[i], or 0 when it is not valid.
size_t sequenceLength(const unsigned char* s, size_t n)
{
    const unsigned char c = s[0];
    if (c < 0x80)
        return c == 0 ? 0 : 1;
    // The lead byte fixes the length and the payload bits; C0, C1 and F5 to FF never start a
    // sequence, which excludes two-byte overlongs. For C3 A9: len 2, cp 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid.
    if (n < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF)
        return 0; // overlong or out of range
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0; // surrogate
    return len;
}

} // namespace

bool isValidUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = sequenceLength(s + i, text.size() - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string sanitizeUtf8(const std::string& text)
{
    // The check first keeps the common case a plain copy.
    if (isValidUtf8(text))
        return text;
    std::string out;
    out.reserve(text.size() + 8);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        if (s[i] == 0) {
            ++i;
            continue;
        }
        const size_t len = sequenceLength(s + i, text.size() - i);
        if (len == 0) {
            // A broken lead or a stray run of continuation bytes, as in 80 80 41, becomes one
            // U+FFFD followed by the A.
            out += "\xEF\xBF\xBD";
            ++i;
            // Skip the continuation bytes of the broken sequence so it yields one replacement.
            while (i < text.size() && (s[i] & 0xC0) == 0x80)
                ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

// For U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks back from the byte before offset over continuation bytes and never below 0; for 61 C3 A9
// and offset 3 it passes A9 and stops at 1.
size_t previousCharBoundary(const std::string& text, size_t offset)
{
    if (offset > text.size())
        offset = text.size();
    if (offset == 0)
        return 0;
    size_t i = offset - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

// Steps past the byte at offset and any continuation bytes after it; for the same text, offset 1
// gives 3.
size_t nextCharBoundary(const std::string& text, size_t offset)
{
    if (offset >= text.size())
        return text.size();
    size_t i = offset + 1;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

} // namespace r7qx::ui

/*
 * Turns texts from editor messages into UTF-8 strings. readPathAttribute reads a UTF-16 string
 * attribute into a bounded buffer and refuses it when it may have been cut or has broken
 * surrogates, then converts it with appendUtf8. payloadPath takes a path from a binary payload and
 * applies only the length bound. Each function replaces `out` only on success.
 */
#include "plugin/MessageText.h"

#include "formats/ByteCursor.h"

#include <vector>

namespace r7qx {

using namespace Steinberg;

namespace {

// Appends the UTF-8 form of `length` UTF-16 units and returns false on the first unpaired
// surrogate. Text already appended stays in `out`, which is why callers pass a scratch string.
bool appendUtf8(const Vst::TChar* text, size_t length, std::string& out)
{
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate in the last unit has no partner, so 0 is used and the pair check
            // fails.
            const uint32_t low = i + 1 < length ? static_cast<uint16_t>(text[i + 1]) : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the
            // four-byte branch writes as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

} // namespace

bool readPathAttribute(Vst::IAttributeList* attributes, const char* key, std::string& out)
{
    if (!attributes)
        return false;
    // One unit more than the longest accepted path and its terminator: a text that reaches
    // into the last two units may have been cut.
    std::vector<Vst::TChar> buffer(kMaxPathUnits + 2, 0);
    if (attributes->getString(key, buffer.data(), static_cast<uint32>(buffer.size() * sizeof(Vst::TChar))) != kResultOk)
        return false;
    size_t length = 0;
    // The scan stops at the end of the buffer, so a string with no terminator counts as
    // kMaxPathUnits + 2 units and is refused just below.
    while (length < buffer.size() && buffer[length] != 0)
        ++length;
    if (length > kMaxPathUnits)
        return false;
    std::string text;
    if (!appendUtf8(buffer.data(), length, text))
        return false;
    out.swap(text);
    return true;
}

bool payloadPath(const uint8_t* data, size_t size, std::string& out)
{
    std::string text = textUpToZero(data, size);
    // Here the bound is compared with the UTF-8 byte count of the payload text.
    if (text.empty() || text.size() > kMaxPathUnits)
        return false;
    out.swap(text);
    return true;
}

} // namespace r7qx

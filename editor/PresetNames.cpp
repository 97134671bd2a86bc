/*
 * Filters preset names down to bytes a file name may hold and trims their ends, as shared by the
 * save-name code.
 */
#include "editor/PresetNames.h"

#include <cstring>

namespace r7qx::editor {

bool isPresetFileNameChar(unsigned char c)
{
    // c >= 32 is tested first, so strchr never gets 0, which would match the string's terminator.
    return c >= 32 && std::strchr("<>:\"/\\|?*", c) == nullptr;
}

std::string sanitizePresetFileName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (isPresetFileNameChar(static_cast<unsigned char>(c)))
            out += c;
    // Trailing trim runs after filtering, so a refused character cannot shield a trailing dot.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    size_t first = 0;
    while (first < out.size() && out[first] == ' ')
        ++first;
    return out.substr(first);
}

} // namespace r7qx::editor

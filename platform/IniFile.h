#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace r7qx {

// A small INI text kept line by line, so that a write changes one value and leaves every
// other section, key, comment and blank line as it was. Section and key names compare
// without regard to ASCII case; names and values are trimmed of spaces and tabs.
// "; ..." and "# ..." lines are comments. Lines before the first section belong to an
// unnamed section "".
class IniFile {
public:
    // Larger texts are refused by parse.
    static constexpr size_t kMaxTextSize = 1 << 20;

    // Replaces the content with text; false (content unchanged) for a text above the bound
    // or one holding a zero byte.
    bool parse(const std::string& text);

    // The value of key in section; false when either is missing.
    bool get(const std::string& section, const std::string& key, std::string& value) const;

    // Sets key in section: the first matching line is rewritten as "key=value" with the
    // name it already had, else the key is added at the end of the section, which is added
    // at the end of the text when missing. Names must be non-empty and free of line breaks,
    // '=', '[' and ']'; values free of line breaks and zero bytes. False changes nothing.
    bool set(const std::string& section, const std::string& key, const std::string& value);

    // The text with "\n" line ends; a text that had content ends with a line break.
    std::string text() const;

private:
    struct Line {
        std::string raw;     // as read or written, without the line end
        std::string section; // the section the line belongs to (lower case)
        std::string key;     // lower case; empty for anything but a key line
        std::string value;
        bool isHeader = false;
    };
    std::vector<Line> lines_;
};

} // namespace r7qx

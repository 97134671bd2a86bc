/*
 * Keeps an INI text as a vector of Line records, each holding the raw text beside its parsed
 * section, key and value, so text() writes every untouched line back byte for byte. parse builds
 * the whole list, get returns the first key line that matches, and set either rewrites one raw
 * line in place or inserts a new key line, and a header when needed, into the list. Section and
 * key fields are stored lower-cased by lowerAscii, so lookups ignore ASCII case while raw keeps
 * the file's own spelling.
 */
#include "platform/IniFile.h"

#include <algorithm>

namespace r7qx {

namespace {

std::string trimmed(const std::string& s)
{
    // Only space, tab and CR count as blanks: "  a b\r" gives "a b", and an all-blank string gives
    // "".
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool validName(const std::string& name)
{
    // A name must read back unchanged: outer blanks would be trimmed away by parse, '=' '[' ']'
    // would split or turn the line into a header, and a leading ';' or '#' would make it a
    // comment.
    return !name.empty() && trimmed(name) == name && name.find_first_of("\r\n=[]", 0) == std::string::npos &&
           name.find('\0') == std::string::npos && name[0] != ';' && name[0] != '#';
}

bool validValue(const std::string& value)
{
    // The length 3 keeps the zero byte in the set; a plain C string would end before it.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

bool IniFile::parse(const std::string& text)
{
    // Checked before lines_ is touched, so a refused text leaves the content as it was.
    if (text.size() > kMaxTextSize || text.find('\0') != std::string::npos)
        return false;
    std::vector<Line> lines;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        Line line;
        line.raw = text.substr(start, end - start);
        // A final "\n" starts no extra line: "a\n" gives one line, and text() puts the line end
        // back.
        start = end + 1;
        const std::string body = trimmed(line.raw);
        // A '[' line without ']' is kept as a line with no key and does not change the section;
        // text after ']' is ignored.
        if (!body.empty() && body[0] == '[') {
            const size_t close = body.find(']');
            if (close != std::string::npos) {
                // For example "[ Main ] ; x" sets the section to "main".
                section = lowerAscii(trimmed(body.substr(1, close - 1)));
                line.isHeader = true;
            }
        } else if (!body.empty() && body[0] != ';' && body[0] != '#') {
            const size_t eq = body.find('=');
            // The body is trimmed, so eq > 0 means a non-blank name: "=x" has no key, while "a ="
            // gives key "a" with an empty value.
            if (eq != std::string::npos && eq > 0) {
                line.key = lowerAscii(trimmed(body.substr(0, eq)));
                line.value = trimmed(body.substr(eq + 1));
            }
        }
        // Comment and blank lines also record their section, which lets set find where a section
        // ends.
        line.section = section;
        lines.push_back(std::move(line));
    }
    lines_.swap(lines);
    return true;
}

bool IniFile::get(const std::string& section, const std::string& key, std::string& value) const
{
    const std::string s = lowerAscii(section);
    const std::string k = lowerAscii(key);
    for (const Line& line : lines_) {
        // With duplicate keys the first line wins, the same line set rewrites.
        if (!line.isHeader && !line.key.empty() && line.section == s && line.key == k) {
            value = line.value;
            return true;
        }
    }
    return false;
}

bool IniFile::set(const std::string& section, const std::string& key, const std::string& value)
{
    if (!validName(key) || !validValue(value) || (!section.empty() && !validName(section)))
        return false;
    const std::string s = lowerAscii(section);
    const std::string k = lowerAscii(key);
    // Lines before the first header form the unnamed section, which always exists; a new key goes
    // after its last key line, or at the top when it has none.
    size_t insertAt = s.empty() ? 0 : lines_.size();
    bool haveSection = s.empty();
    for (size_t i = 0; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        if (line.section != s)
            continue;
        if (line.isHeader)
            haveSection = true;
        if (!line.isHeader && line.key == k) {
            // Keep the name as the file spells it.
            const std::string body = trimmed(line.raw);
            // The value is written as given, while the stored value is trimmed to match what parse
            // would read back; indentation of the old line is not kept.
            line.raw = trimmed(body.substr(0, body.find('='))) + "=" + value;
            line.value = trimmed(value);
            return true;
        }
        // After the last key line of the section (trailing blank lines and comments stay
        // before the next section).
        if (!line.key.empty() || line.isHeader)
            insertAt = i + 1;
    }
    if (!haveSection) {
        // The blank separator belongs to the previous section, so that section's extent is
        // unchanged.
        if (!lines_.empty() && !trimmed(lines_.back().raw).empty())
            lines_.push_back(Line{"", lines_.back().section, "", "", false});
        Line header;
        // The header keeps the caller's spelling; only the section field is lower-cased.
        header.raw = "[" + section + "]";
        header.section = s;
        header.isHeader = true;
        lines_.push_back(header);
        insertAt = lines_.size();
    }
    Line line;
    line.raw = key + "=" + value;
    line.section = s;
    line.key = k;
    line.value = trimmed(value);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    return true;
}

std::string IniFile::text() const
{
    // Every line gets its own "\n", so an empty content gives "".
    std::string out;
    for (const Line& line : lines_) {
        out += line.raw;
        out += '\n';
    }
    return out;
}

} // namespace r7qx

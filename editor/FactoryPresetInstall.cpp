/*
 * Copies the bundle's factory presets into the product folder and keeps them current without
 * writing over files the user has edited. installFactoryPresets scans the bundle's Presets tree,
 * then loads and parses the record of what was installed. It then lets an Installer walk the tree:
 * each file is written when missing, adopted when its bytes already match, and replaced only when
 * its present hash matches its record entry or, lacking an entry, a hash an earlier bundle
 * shipped. The Installer updates the shared record map as it goes and keeps only the first I/O
 * failure. Afterwards the record is written back when its text differs from what was stored.
 */
#include "editor/FactoryPresetInstall.h"

#include "editor/PresetFiles.h"
#include "platform/AppFolders.h"
#include "platform/FolderScan.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace r7qx {

namespace {

// Must match the record's first line exactly; factoryRecordText writes it and parseFactoryRecord
// rejects any other first line.
constexpr const char* kRecordHeader = "R7QX factory presets 1";

// The bytes the bundles before the record shipped (each generated the same on every machine).
constexpr ShippedPreset kEarlierFactoryPresets[] = {
    {"Acid Leads/Rubber Acid.vstpreset", 0x064d000164da4ccfull},
    {"Acid Leads/Squelch Lead.vstpreset", 0xdb05cef0ae8e19b4ull},
    {"Bass/Pluck Bass.vstpreset", 0x78a44d920f3b863bull},
    {"Bass/Round Bass.vstpreset", 0x994221a988a83b4cull},
    {"Bass/Square Sub Bass.vstpreset", 0x9623983150d0dfaaull},
    {"Distortion/Bit Reducer Line.vstpreset", 0x0dcf06239dfbf376ull},
    {"Distortion/Brutal Bill Line.vstpreset", 0x0f62b483dddb7aeaull},
    {"Distortion/Clip Inferno Line.vstpreset", 0xcb8d62124a13b9c9ull},
    {"Distortion/Hot Valve Bass.vstpreset", 0x2001a617a229607aull},
    {"Distortion/Overdrive Acid.vstpreset", 0x5e54cb35e7e6e625ull},
    {"Distortion/RageClip Acid.vstpreset", 0x92ecb951501f8b3dull},
    {"Distortion/TurboFuzz Bass.vstpreset", 0xbf1396fe6ac29c14ull},
    {"Distortion/Ultracrunch Line.vstpreset", 0xef6aaaf44d0cdd17ull},
    {"Sequences/Acid Line.vstpreset", 0xe165db8b4a2460afull},
    {"Sequences/Rolling Sixteenths.vstpreset", 0x7c46fa3366e3d18aull},
    {"Sequences/Slide Groove.vstpreset", 0x991645e163f79b2aull},
};

// Lowercase only, matching what factoryRecordText writes; an uppercase digit makes the whole
// record fail to parse.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isPresetName(const std::string& name)
{
    return endsWith(name, kPresetExtension);
}

// Both hash and path must match one entry; a file whose bytes match under another path does not
// count.
bool shippedEarlier(const ShippedPresets& earlier, const std::string& path, uint64_t hash)
{
    for (size_t i = 0; i < earlier.count; ++i)
        if (earlier.list[i].hash == hash && path == earlier.list[i].path)
            return true;
    return false;
}

struct Installer {
    const ShippedPresets& earlier;
    // The same map installFactoryPresets later writes back: each write or adoption updates the
    // entry for its key here.
    FactoryRecord& record;
    IoFailure* failure;
    int written = 0;

    // Keeps only the first failure: once failure->error is non-zero, later failures are dropped.
    void note(const IoFailure& f)
    {
        if (failure != nullptr && failure->error == 0)
            *failure = f;
    }

    void walk(const std::vector<FolderEntry>& level, const std::string& into, const std::string& below)
    {
        // `into` is the folder on disk and `below` the '/'-separated key. For example, the folder
        // "Bass" holding "Round Bass.vstpreset" gives the key "Bass/Round Bass.vstpreset", the
        // form kEarlierFactoryPresets and the record use.
        for (const FolderEntry& e : level) {
            const std::string path = into + "/" + e.name;
            const std::string key = below.empty() ? e.name : below + "/" + e.name;
            if (e.isFolder)
                walk(e.children, path, key);
            else
                install(e.path, path, key);
        }
    }

    void install(const std::string& from, const std::string& path, const std::string& key)
    {
        std::vector<uint8_t> bytes;
        // A bundle file that cannot be read is skipped silently and does not count as a failure.
        if (!readFileBounded(from, kMaxPresetFileSize, bytes))
            return;
        const uint64_t hash = factoryPresetHash(bytes.data(), bytes.size());
        IoFailure why;
        struct stat st {};
        // lstat does not follow links, so a link at the path is seen as a link and left alone
        // below.
        if (::lstat(path.c_str(), &st) != 0) {
            // Missing, or its folder cannot be reached: making the folder tells why.
            if (!makeFolders(path.substr(0, path.rfind('/')), applicationSupportBase(), &why)) {
                note(why);
                return;
            }
            // If something appears at the path between the lstat and this write, EEXIST leaves it
            // alone without reporting a failure.
            if (writeFileIfAbsent(path, bytes, &why)) {
                record[key] = hash;
                ++written;
            } else if (why.error != EEXIST) {
                note(why);
            }
            return;
        }
        // A link, folder or device there is the user's doing.
        if (!S_ISREG(st.st_mode))
            return;
        std::vector<uint8_t> present;
        if (!readFileBounded(path, kMaxPresetFileSize, present))
            return;
        const uint64_t presentHash = factoryPresetHash(present.data(), present.size());
        // Bytes already equal to the bundle's are adopted into the record, with nothing written
        // and no count.
        if (presentHash == hash) {
            record[key] = hash;
            return;
        }
        // Ours only while it holds what we wrote: a preset the user changed stays theirs.
        const auto entry = record.find(key);
        // An existing record entry decides alone; the earlier-shipped list is consulted only when
        // the key has no entry.
        const bool ours =
            entry != record.end() ? entry->second == presentHash : shippedEarlier(earlier, key, presentHash);
        if (!ours)
            return;
        if (writeFileReplacing(path, bytes, &why)) {
            record[key] = hash;
            ++written;
        } else {
            note(why);
        }
    }
};

} // namespace

// FNV-1a as the header states: xor in each byte, then multiply by the 64-bit FNV prime. An empty
// file hashes to the starting value.
uint64_t factoryPresetHash(const uint8_t* data, size_t size)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

bool parseFactoryRecord(const std::string& text, FactoryRecord& out)
{
    // Cleared first so that every early false leaves `out` empty, even though it is only assigned
    // at the end.
    out.clear();
    FactoryRecord record;
    // The text must end in '\n', so the find below never returns npos. A record with only its
    // header line parses as empty.
    if (text.size() > kMaxFactoryRecordSize || text.empty() || text.back() != '\n')
        return false;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kRecordHeader)
                return false;
            first = false;
            continue;
        }
        // Needs 16 hex digits, a space, and at least one path character.
        if (line.size() < 18 || line[16] != ' ')
            return false;
        uint64_t hash = 0;
        for (size_t i = 0; i < 16; ++i) {
            const int d = hexDigit(line[i]);
            if (d < 0)
                return false;
            // Shifts in one nibble at a time, high digit first; "00000000000000ff" gives 255.
            hash = hash << 4 | static_cast<uint64_t>(d);
        }
        const std::string path = line.substr(17);
        for (char c : path)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        // A path listed twice makes the whole record invalid.
        if (!record.emplace(path, hash).second)
            return false;
    }
    out = std::move(record);
    return true;
}

std::string factoryRecordText(const FactoryRecord& record)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = std::string(kRecordHeader) + "\n";
    // std::map iterates sorted by path, so equal records always give identical text;
    // installFactoryPresets relies on this when it compares before and after.
    for (const auto& [path, hash] : record) {
        // Sixteen steps, shift 60 down to 0, so every hash takes exactly 16 digits, leading zeros
        // included.
        for (int shift = 60; shift >= 0; shift -= 4)
            text += digits[(hash >> shift) & 0xF];
        text += ' ';
        text += path;
        text += '\n';
    }
    return text;
}

ShippedPresets earlierFactoryPresets()
{
    return {kEarlierFactoryPresets, sizeof kEarlierFactoryPresets / sizeof kEarlierFactoryPresets[0]};
}

int installFactoryPresets(const std::string& resourceFolder, const std::string& productFolder, IoFailure* failure,
                          ShippedPresets earlier)
{
    // Returns 0 without scanning when either folder is empty or the product folder is not
    // absolute.
    if (resourceFolder.empty() || productFolder.empty() || productFolder[0] != '/')
        return 0;
    std::vector<FolderEntry> entries;
    bool truncated = false;
    if (!scanFolderTree(resourceFolder + "/Presets", isPresetName, entries, truncated))
        return 0;

    // A record that is missing or damaged counts as none: the files then tell by their bytes.
    const std::string recordPath = productFolder + "/" + kFactoryRecordName;
    FactoryRecord record;
    std::vector<uint8_t> stored;
    if (readFileBounded(recordPath, kMaxFactoryRecordSize, stored))
        parseFactoryRecord(std::string(stored.begin(), stored.end()), record);
    // The record's canonical text before the walk.
    const std::string before = factoryRecordText(record);

    Installer installer{earlier, record, failure};
    installer.walk(entries, productFolder, "");
    const std::string after = factoryRecordText(record);
    // Rewrites when the walk changed the record, or when the stored bytes differ from canonical
    // text, for example a damaged record. An empty record is never written.
    if (after != before || std::string(stored.begin(), stored.end()) != after) {
        IoFailure why;
        if (!record.empty() && !writeFileReplacing(recordPath, after, &why))
            installer.note(why);
    }
    return installer.written;
}

} // namespace r7qx

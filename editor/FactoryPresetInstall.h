#pragma once

// The factory presets in the product folder: copied there from the bundle at the editor's
// opening, and brought up to date when a newer bundle ships changed ones, never over a preset
// the user has changed. What was written is kept in a small record beside the presets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/FileIo.h"

namespace r7qx {

// The record, in the product folder: a first line naming the format, then one line per
// preset, "<16 hex digits of the file's hash> <its path below the product folder>".
constexpr const char* kFactoryRecordName = "FactoryPresets.installed";
constexpr size_t kMaxFactoryRecordSize = 64 * 1024;
using FactoryRecord = std::map<std::string, uint64_t>;

// FNV-1a (64 bit) of a file's bytes: tells the bytes the install step wrote from any other.
uint64_t factoryPresetHash(const uint8_t* data, size_t size);
// The record from its text; false, and `out` empty, for anything but a whole record.
bool parseFactoryRecord(const std::string& text, FactoryRecord& out);
std::string factoryRecordText(const FactoryRecord& record);

// A factory preset as an earlier bundle shipped it: a file with exactly these bytes was
// installed by us, even where no record of it exists yet.
struct ShippedPreset {
    const char* path; // below the presets folder, '/'-separated
    uint64_t hash;
};
struct ShippedPresets {
    const ShippedPreset* list = nullptr;
    size_t count = 0;
};
ShippedPresets earlierFactoryPresets();

// Installs the ".vstpreset" files found under resourceFolder + "/Presets" into productFolder,
// keeping their sub-folders: a missing one is written; one that holds what the record says
// was installed (or, without a record entry, what an earlier bundle shipped) is replaced
// when the bundle's differs; any other file, and anything but a regular file, stays as it
// is. Files are written whole or not at all, a replaced one keeping its mode; the record is
// rewritten when it changed. Returns how many presets were written; the first folder that
// could not be made or file that could not be written is told in `failure` (its error stays
// 0 when there was none).
int installFactoryPresets(const std::string& resourceFolder, const std::string& productFolder,
                          IoFailure* failure = nullptr, ShippedPresets earlier = earlierFactoryPresets());

} // namespace r7qx

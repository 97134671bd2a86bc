#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace r7qx {

struct IoFailure;

// ".vstpreset" files of R7QX: the component state is a "Q44MBNK1" bank (written) or a
// "Q44MSND1" sound list (read too); the header carries the processor's class id.

constexpr const char* kPresetExtension = ".vstpreset";
// The processor's class id in the text form preset headers carry.
constexpr const char* kProcessorClassIdText = "016E829F1CB32CE87F4D0B6776E4BE95";
// A full bank in its container, plus the preset file's own header and chunk list.
constexpr size_t kMaxPresetFileSize = 48 + 0x1000FD0;
constexpr size_t kMaxBankSize = 0x1000000;

// The component state of one of our preset files (class id checked, the chunk inside the
// file, at least 12 bytes, after the header).
bool readPresetComponentState(const std::string& path, std::vector<uint8_t>& out);
// Whether the file's header names our processor (reads only the 48 header bytes).
bool isOwnPresetFile(const std::string& path);

// A whole preset file around an engine state blob (1 .. kMaxBankSize bytes); empty when the
// blob cannot be carried.
std::vector<uint8_t> encodeBankPreset(const std::vector<uint8_t>& bank);
// encodeBankPreset written to path through the temporary-file rule; a failed write says why
// in `failure` (left alone when the bank itself cannot be carried).
bool writeBankFile(const std::string& path, const std::vector<uint8_t>& bank, IoFailure* failure = nullptr);

// The status line's words for a folder that could not be made or a file that could not be
// written: "Cannot create folder <path>: <reason>", "Cannot write <path>: <reason>".
std::string ioFailureText(const IoFailure& failure);

// The file name a preset is saved under: the base name of `typed` (anything up to the last
// '/' dropped), sanitized (editor::sanitizePresetFileName), without leading dots (a hidden file would never be listed),
// shortened to fit a file name, with ".vstpreset" appended unless it already ends so.
// Empty when nothing usable is left or the name is "." or "..".
std::string presetFileNameForSave(const std::string& typed);
// folder + "/" + presetFileNameForSave(typed); empty when the folder is not absolute or the
// name is unusable.
std::string presetSavePath(const std::string& folder, const std::string& typed);

// A name as one row of text shows it: each control character (a line break, a tab, ...)
// becomes kControlPlaceholder, everything else stays as the file system has it.
constexpr const char* kControlPlaceholder = "\xEF\xBF\xBD"; // U+FFFD
std::string visibleName(const std::string& name);

// The folder part of an absolute path ("/" for a file in the root).
std::string folderOfPath(const std::string& path);

} // namespace r7qx

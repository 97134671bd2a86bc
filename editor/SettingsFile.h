#pragma once
#include "editor/InterfaceScaleStore.h"

#include <string>

namespace r7qx {

struct IoFailure;

// The editor's settings file "R7QX.conf" in the product folder: an INI text whose section
// "PluginUI" holds the user preset folder ("userpresetpath") and the interface scale
// ("resize"). Reads fall back to defaults; writes change only their own key, keep every
// other line of the file, and replace the file only once the new text is safely on disk.

constexpr const char* kSettingsFileName = "R7QX.conf";
constexpr const char* kSettingsSection = "PluginUI";

// The product folder + "/R7QX.conf"; empty when there is no product folder.
std::string settingsFilePath();

// The stored user preset folder as it stands; empty when the file, section or key is missing.
std::string readUserPresetPath();
// The stored user preset folder when it is usable: an absolute path naming an existing
// folder; otherwise empty.
std::string usableUserPresetFolder();
// The stored interface scale: 1.0 when missing, not a number or outside 0.5 .. 2.0.
double readInterfaceScale();

// Stores the folder (which must be absolute and an existing folder) as "userpresetpath".
// The product folder is made when missing; when it cannot be made, or the file cannot be
// written, `failure` says where and why (it is left alone for any other refusal).
bool saveUserPresetPath(const std::string& folder, IoFailure* failure = nullptr);
// Stores the scale (0.5 .. 2.0) as "resize", in six decimals ("1.250000"), as above.
bool saveInterfaceScale(double scale, IoFailure* failure = nullptr);

// The editor's interface scale kept in the settings file: read when the editor opens, written
// when it closes.
class SettingsFileScaleStore : public editor::InterfaceScaleStore {
public:
    double readInterfaceScale() override;
    bool saveInterfaceScale(double scale) override;
};

// The checks behind the functions above, for any path.
bool isUsableFolder(const std::string& folder);
double interfaceScaleFromText(const std::string& text);

} // namespace r7qx

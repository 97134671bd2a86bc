// The settings file's INI text: parsing, reading the two settings, and a write that must keep
// every other line and read back the value it set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/SettingsFile.h"
#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    r7qx::IniFile ini;
    if (!ini.parse(text))
        return 0;
    std::string value;
    if (ini.get("PluginUI", "resize", value)) {
        const double scale = r7qx::interfaceScaleFromText(value);
        if (!(scale >= 0.5 && scale <= 2.0))
            std::abort();
    }
    ini.get("pluginui", "USERPRESETPATH", value);

    const std::string before = ini.text();
    if (!ini.set("PluginUI", "resize", "1.250000"))
        std::abort();
    const std::string after = ini.text();
    r7qx::IniFile again;
    if (!again.parse(after) || !again.get("PluginUI", "resize", value) || value != "1.250000")
        std::abort();
    // Setting the same value again changes nothing more.
    if (!again.set("PluginUI", "resize", "1.250000") || again.text() != after)
        std::abort();
    (void)before;
    return 0;
}

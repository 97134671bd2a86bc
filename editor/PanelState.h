// What the panel shares with its pages: which page and drop-downs are open, the top bar's
// status, what the preset browser last showed, and the hooks the plug-in view and the preset
// browser install. The panel owns it privately and hands it to the page code; nothing outside
// the panel reaches it (tests through their own access point).
#pragma once

#include "editor/UserManual.h"
#include "ui/OptionMenu.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx::editor {

class PanelPainter;

// The preset browser's hooks, installed while the editor is open.
struct PresetHooks {
    // The top bar's "<", ">", "v" and SAVE.
    std::function<void(int32_t direction)> step;
    std::function<void()> showMenu;
    std::function<void()> save;
    // A pick inside a sub-menu of the internal menu: the item itself, with its tag and path.
    std::function<void(ui::OptionMenu* anchor, const ui::MenuItem& item)> menuItemChosen;
    // A pick on the preset menu's top level (the item, copied before the menu may be rebuilt).
    std::function<void(const ui::MenuItem& item)> menuChoice;
    // A commit of the name field (the browser sanitizes and keeps the name).
    std::function<void(const std::string& typed)> renamed;
    // A modal overlay painted last, with the panel's painter.
    std::function<void(PanelPainter& painter)> drawOverlay;
};

struct PanelState {
    std::string statusText = "Presets / sound + 8 ARP patterns";
    bool dropDownOpen = false;
    bool vcfDropDownOpen = false;
    uint8_t bottomPage = 0;
    bool keyboardHeld = false;
    int32_t settingsTab = -1;
    std::string settingsStatus;

    // What the preset browser last showed.
    std::vector<std::string> presetList;
    int32_t presetIndex = -1;
    std::string currentPresetPath;
    std::string saveFolder;

    std::function<bool(double)> interfaceScaleCallback;
    // Opens the user manual (the ABOUT tab's link); tests replace it.
    std::function<bool()> userManualOpener = r7qx::openUserManual;
    PresetHooks presetHooks;
};

} // namespace r7qx::editor

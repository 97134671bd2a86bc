#pragma once
#include "editor/FactoryPresetInstall.h"
#include "platform/FileDialog.h"
#include "platform/FileIo.h"
#include "platform/FolderScan.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace r7qx {

class PresetVerdicts;

// What the preset browser needs from the rest of the plug-in (the edit controller and the
// processor behind it). The editor implements it over the controller.
class PresetTarget {
public:
    virtual ~PresetTarget() = default;
    // Restores a "Q44MBNK1" bank in the processor (and asks for a pattern display refresh).
    virtual bool restoreBank(std::vector<uint8_t>& bank) = 0;
    // The processor's whole state (an engine state blob).
    virtual bool captureBank(std::vector<uint8_t>& bank) = 0;
    // One complete parameter edit; true when the host took the value.
    virtual bool editParameter(int id, double value) = 0;
    // Ends a note held on the on-screen keyboard before a preset changes the sound.
    virtual void releaseUiNote() = 0;
    // The preset name, current preset path and last save folder changed: send the name to
    // the processor and keep the three across editor sessions.
    virtual void presetChanged(const std::string& name, const std::string& currentPath,
                               const std::string& lastSaveFolder) = 0;
};

// One entry of the preset menu.
struct PresetMenuEntry {
    // Note: a disabled row, such as the last row of a folder cut short by the scan limits.
    enum class Kind { Preset, Folder, SaveAs, ChooseUserFolder, Separator, Note };
    Kind kind = Kind::Preset;
    std::string title;
    std::string path; // presets: the file
    int tag = -1;     // presets: the position in the preset list; commands: their tag
    bool checked = false;
    std::vector<PresetMenuEntry> children; // folders
};

// What survives closing the editor (kept in the controller).
struct PresetSession {
    int index = -1;
    std::string presetName = "Init R7QX";
    std::string currentPath;
    std::string lastSaveFolder;
};

// The preset browser without its drawing: the preset list that "<" and ">" step through,
// the preset menu's content, loading and saving ".vstpreset" files, the save and folder
// dialogs, and the status text. UI thread only.
class PresetBrowser {
public:
    static constexpr int kTagSaveAs = -3;
    static constexpr int kTagChooseUserFolder = 0x20000;
    static constexpr const char* kUserMenuTitle = "User presets";

    PresetBrowser(PresetTarget& target, const PresetSession& session);

    // The folders scanned: the user folder (checked: absolute, an existing folder; else
    // none) and the product folder.
    void setFolders(const std::string& userFolder, const std::string& productFolder);
    // The folders from the settings file and the platform.
    void useDefaultFolders();
    // The bounds of every folder scan (the defaults unless a test wants a small cut).
    void setScanLimits(const FolderScanLimits& limits) { limits_ = limits; }

    // Editor open: installs the factory presets from the bundle, missing ones and those the
    // user left as an earlier bundle installed them (until that has worked once
    // in this process for this product folder; one that cannot be made or written is reported
    // in the status), then builds the open-time preset list.
    void onEditorOpen(const std::string& bundleResourceFolder);
    // The open-time list: the user folder's presets (files at its top checked for our class
    // id), then the product folder's, sub-folder contents in name order among the files.
    // Headers are read here for at most kHeaderBudget; the files left join the list from the
    // idle tick (poll), which reads for as long again, so that no folder, however large or cold,
    // holds up the editor's opening or its ticks. Until then the list holds what is known.
    void rescanAtOpen();
    static constexpr std::chrono::nanoseconds kHeaderBudget = std::chrono::milliseconds(4);
    // Files at the top of the user folder whose headers are still to be read.
    size_t headersWaiting() const { return waiting_; }
    // Stand-ins for the verdicts kept by the process and the monotonic clock the budget is
    // measured on.
    using MonotonicClock = std::function<std::chrono::nanoseconds()>;
    void setHeaderSources(PresetVerdicts& verdicts, MonotonicClock clock);
    // The clock the budget is measured on in browsers made from now on (empty: the steady
    // clock). Main thread. A harness that is not about the budget gives one that stands still,
    // so that a busy machine never cuts a header read short.
    static void setDefaultClock(MonotonicClock clock);
    // The "v" button: rebuilds the list in menu order and returns the menu to show (save and
    // folder commands, the product folder with its sub-menus first, then the user folder). The
    // user folder's headers are read as at open: its level shows what is known and a last row
    // says how many files are still being read; the idle tick adds the rest (MenuChanged).
    const PresetMenuEntry& buildMenu();
    const PresetMenuEntry& menu() const { return menu_; }
    // A menu entry was chosen, by its tag. ShowSaveOverlay: "Save As" found no dialog program,
    // the editor shows its own save field.
    // ListChanged: only the preset list grew (headers read on the idle tick); the status stays.
    // MenuChanged: the same for the list in menu order, and the menu's user level changed too.
    enum class PollResult { Nothing, Changed, ShowSaveOverlay, ListChanged, MenuChanged };
    PollResult handleMenuChoice(int tag);

    // "<" (-1) and ">" (+1): wraps around; a failed load keeps the new index.
    void stepPreset(int delta);
    bool loadPreset(const std::string& path);

    // The SAVE button and "Save As": starts the save dialog. UseOverlay: no dialog program,
    // the editor shows its own save field and calls saveTyped.
    enum class SaveStart { DialogRunning, UseOverlay, Busy };
    SaveStart startSave();
    // Saves under the typed name in defaultSaveFolder() (the editor's own save field), making
    // the product folder when it is the one and missing. A folder that cannot be made or
    // written is named in the status with the reason.
    bool saveTyped(const std::string& typedName);
    // Saves to a path a dialog returned: only its base name is used (sanitized, with the
    // extension added when missing), joined to its folder.
    bool saveToChosenPath(const std::string& chosen);

    // "Choose user folder...": starts the folder chooser; false when none can run.
    bool startChooseUserFolder();
    // Stores folder as the user folder (checked) and rebuilds the open-time list.
    bool chooseUserFolder(const std::string& folder);

    // The editor's idle tick: reads waiting headers, collects a finished dialog and acts on it.
    PollResult poll();
    bool dialogRunning() const { return dialog_.running(); }

    // The name field was edited: a usable sanitized name becomes the preset name.
    void renamePreset(const std::string& typed);

    const std::vector<std::string>& presetList() const { return list_; }
    int presetIndex() const { return session_.index; }
    const PresetSession& session() const { return session_; }
    const std::string& presetName() const { return session_.presetName; }
    const std::string& status() const { return status_; }
    const std::string& userFolder() const { return userFolder_; }
    const std::string& productFolder() const { return productFolder_; }
    // The save dialog's proposals.
    std::string defaultSaveFileName() const;
    std::string defaultSaveFolder() const;

private:
    enum class PendingDialog { None, Save, UserFolder };
    enum class ListOrder { Open, Menu };
    PollResult pollDialog();
    // Lists both folders anew and starts reading the user folder's headers.
    void relist(ListOrder order);
    // Reads waiting headers for at most kHeaderBudget; true when a preset was found.
    bool checkWithinBudget();
    PollResult readWaitingHeaders();
    // The menu's levels from the product folder and the commands above them.
    void buildProductLevels();
    // The list (and in menu order the menu) from the listings and the verdicts known.
    void derive();
    std::chrono::nanoseconds now() const;
    void recomputeIndex();
    // Makes the product folder when folder is it; false (and the status says why) when it
    // cannot be made.
    bool prepareFolder(const std::string& folder);
    void markCurrent(PresetMenuEntry& level);
    void presetChanged();
    bool saveTo(const std::string& path);

    PresetTarget& target_;
    PresetSession session_;
    std::string userFolder_;
    std::string productFolder_;
    FolderScanLimits limits_;
    ListOrder order_ = ListOrder::Open;
    std::vector<FolderEntry> user_;
    std::vector<FolderEntry> product_;
    FolderScanReport userCut_;
    FolderScanReport productCut_;
    std::vector<int8_t> own_; // per entry of user_: -1 not read yet, 1 ours, 0 not
    size_t nextCheck_ = 0;
    size_t waiting_ = 0;
    size_t productEntries_ = 0;          // the top menu level's entries before the user folder's
    size_t productPresets_ = 0;          // the menu-order list's presets before the user folder's
    PresetVerdicts* verdicts_ = nullptr; // the process's own unless set
    MonotonicClock clock_;
    std::vector<std::string> list_;
    PresetMenuEntry menu_;
    std::string status_;
    FileDialog dialog_;
    PendingDialog pending_ = PendingDialog::None;
};

// The disabled row of the user level while headers are still being read:
// "... 9960 more files being read".
std::string waitingText(size_t files);

// The disabled last row of a menu level whose folder the scan cut short:
// "... 904 more presets not listed" (and the folders left out, when there are any).
std::string leftOutText(const FolderScanReport& report);

} // namespace r7qx

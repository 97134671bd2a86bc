/*
 * Keeps the preset list that stepping walks and the preset menu. relist scans the user and product
 * folders, checkWithinBudget reads user-folder headers a few milliseconds at a time, and derive
 * turns the listings and the verdicts known so far into list_ (and, in menu order, menu_). After
 * every rebuild, load or save, recomputeIndex and markCurrent find the loaded file again by its
 * path. Loads and saves go through PresetTarget, and poll, called on the idle tick, both continues
 * the header reading and collects the result of the dialog that startSave or startChooseUserFolder
 * left in pending_.
 */
#include "editor/PresetBrowser.h"

#include "editor/PresetFiles.h"
#include "editor/PresetNames.h"
#include "editor/PresetVerdicts.h"
#include "editor/SettingsFile.h"
#include "platform/AppFolders.h"
#include "platform/FileIo.h"
#include "platform/FolderScan.h"
#include "formats/BankContainer.h"
#include "formats/ByteCursor.h"
#include "formats/SoundList.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>

namespace r7qx {

namespace {

// Status texts shown through status(); a successful load clears the status and a successful save
// sets kStatusSaved.
constexpr const char* kStatusUnavailable = "Preset unavailable";
constexpr const char* kStatusSaveFailed = "Save failed";
constexpr const char* kStatusNoDialog = "File dialog unavailable";
constexpr const char* kStatusSaved = "Sound + 8 patterns saved";
constexpr const char* kStatusUserFolderSet = "User folder set";
constexpr const char* kStatusUserFolderFailed = "User folder not usable";
constexpr const char* kSaveTitle = "Save R7QX preset / full bank";
constexpr const char* kSaveFilter = "R7QX preset / full bank";
constexpr const char* kUserFolderTitle = "Select the user folder";
constexpr const char* kFallbackName = "R7QX preset";

// The scan keeps files by extension alone; whether a file at the user folder's top is really ours
// is decided later from its header.
bool isPresetName(const std::string& name)
{
    return endsWith(name, kPresetExtension);
}

std::vector<FolderEntry> listPresets(const std::string& folder, const FolderScanLimits& limits,
                                     FolderScanReport& report)
{
    std::vector<FolderEntry> entries;
    // The report is reset even when no folder is given, so a cut flag from an earlier scan never
    // survives into a listing that was skipped.
    report = FolderScanReport();
    if (!folder.empty())
        scanFolderTree(folder, isPresetName, entries, report, limits);
    return entries;
}

// Open-time order: files and sub-folder contents in name order (depth-first). `own` holds the
// verdicts of the level's files when they are checked (1: ours); unknown ones are left out.
void appendOpenOrder(const std::vector<FolderEntry>& entries, const std::vector<int8_t>* own,
                     std::vector<std::string>& list)
{
    // The own verdicts line up by index with this level's entries, so they apply only to the top
    // level; sub-folders get nullptr and all their files are listed. A top-level file whose
    // verdict is -1 (not read yet) or 0 is left out until a later pass marks it 1.
    for (size_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& e = entries[i];
        if (e.isFolder)
            appendOpenOrder(e.children, nullptr, list);
        else if (!own || (*own)[i] == 1)
            list.push_back(e.path);
    }
}

// Menu order: a level's sub-menus (those with any preset) first, then its presets; the list
// follows the menu depth-first.
void fillMenuLevel(const std::vector<FolderEntry>& entries, const std::vector<int8_t>* own, PresetMenuEntry& level,
                   std::vector<std::string>& list)
{
    // Files are held back and appended after the loop so that a level's sub-menus come before its
    // presets; a sub-folder with no preset anywhere below it is dropped.
    std::vector<const FolderEntry*> files;
    for (size_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& e = entries[i];
        if (e.isFolder) {
            PresetMenuEntry sub;
            sub.kind = PresetMenuEntry::Kind::Folder;
            sub.title = visibleName(e.name);
            fillMenuLevel(e.children, nullptr, sub, list);
            if (!sub.children.empty())
                level.children.push_back(std::move(sub));
        } else if (!own || (*own)[i] == 1) {
            files.push_back(&e);
        }
    }
    for (const FolderEntry* f : files) {
        PresetMenuEntry item;
        item.kind = PresetMenuEntry::Kind::Preset;
        item.title = visibleName(fileStem(f->name));
        item.path = f->path;
        // The tag is the file's position in the list, so handleMenuChoice can index list_ with it.
        // For example, if the product levels produced 3 presets, the user level's first preset
        // gets tag 3.
        item.tag = static_cast<int>(list.size());
        list.push_back(f->path);
        level.children.push_back(std::move(item));
    }
}

PresetMenuEntry command(PresetMenuEntry::Kind kind, const char* title, int tag)
{
    PresetMenuEntry e;
    e.kind = kind;
    e.title = title;
    e.tag = tag;
    return e;
}

PresetMenuEntry note(const std::string& title)
{
    PresetMenuEntry e;
    e.kind = PresetMenuEntry::Kind::Note;
    e.title = title;
    return e;
}

bool samePlace(const std::string& a, const std::string& b)
{
    // Only trailing slashes are stripped, keeping a lone "/", so "/a/b/" and "/a/b" match; no
    // other path normalisation is done.
    std::string x = a, y = b;
    while (x.size() > 1 && x.back() == '/')
        x.pop_back();
    while (y.size() > 1 && y.back() == '/')
        y.pop_back();
    return x == y;
}

// The budget clock of browsers made from now on (empty: the steady clock).
PresetBrowser::MonotonicClock& defaultClock()
{
    // The constructor copies this clock, so setDefaultClock affects only browsers made after the
    // call.
    static PresetBrowser::MonotonicClock clock;
    return clock;
}

} // namespace

PresetBrowser::PresetBrowser(PresetTarget& target, const PresetSession& session)
    : target_(target), session_(session), clock_(defaultClock())
{
    menu_.kind = PresetMenuEntry::Kind::Folder;
}

void PresetBrowser::setDefaultClock(MonotonicClock clock)
{
    defaultClock() = std::move(clock);
}

void PresetBrowser::setFolders(const std::string& userFolder, const std::string& productFolder)
{
    // An unusable user folder is stored as empty, which the rest of the class treats as having no
    // user folder.
    userFolder_ = isUsableFolder(userFolder) ? userFolder : std::string();
    productFolder_ = productFolder;
}

void PresetBrowser::useDefaultFolders()
{
    setFolders(usableUserPresetFolder(), applicationSupportFolder());
}

void PresetBrowser::onEditorOpen(const std::string& bundleResourceFolder)
{
    // UI thread only, as the whole browser.
    static std::string factoryPresetsInstalledIn;
    // The static remembers the product folder that was last installed successfully, so a failed
    // install is retried at the next open and a new product folder triggers a fresh install. The
    // list is rescanned even when the install fails.
    if (factoryPresetsInstalledIn != productFolder_ && !bundleResourceFolder.empty() && !productFolder_.empty()) {
        IoFailure failure;
        installFactoryPresets(bundleResourceFolder, productFolder_, &failure);
        if (failure.error != 0)
            status_ = ioFailureText(failure);
        else
            factoryPresetsInstalledIn = productFolder_;
    }
    rescanAtOpen();
}

void PresetBrowser::setHeaderSources(PresetVerdicts& verdicts, MonotonicClock clock)
{
    verdicts_ = &verdicts;
    clock_ = std::move(clock);
}

std::chrono::nanoseconds PresetBrowser::now() const
{
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void PresetBrowser::rescanAtOpen()
{
    relist(ListOrder::Open);
}

const PresetMenuEntry& PresetBrowser::buildMenu()
{
    relist(ListOrder::Menu);
    return menu_;
}

void PresetBrowser::relist(ListOrder order)
{
    order_ = order;
    // The user folder counts as separate only when it is set and is not the product folder,
    // trailing slashes aside.
    const bool userApart = !userFolder_.empty() && !samePlace(userFolder_, productFolder_);
    // At open the user folder may be the product folder itself: it is listed once, checked.
    user_ = listPresets(order == ListOrder::Open || userApart ? userFolder_ : std::string(), limits_, userCut_);
    // When the user folder is the product folder, the open-time list skips the product scan, so
    // each file appears once and is header-checked.
    product_ = order == ListOrder::Open && !userApart && !userFolder_.empty()
                   ? std::vector<FolderEntry>()
                   : listPresets(productFolder_, limits_, productCut_);
    // Every verdict restarts as unknown, and waiting_ counts only the top-level files, since only
    // those are checked.
    own_.assign(user_.size(), -1);
    nextCheck_ = 0;
    waiting_ = 0;
    for (const FolderEntry& e : user_)
        waiting_ += e.isFolder ? 0 : 1;
    // The first budget slice runs now; the rest is read from poll through readWaitingHeaders.
    checkWithinBudget();
    if (order == ListOrder::Menu)
        buildProductLevels();
    derive();
}

bool PresetBrowser::checkWithinBudget()
{
    PresetVerdicts& verdicts = verdicts_ ? *verdicts_ : PresetVerdicts::shared();
    // The deadline is looked at after each file: one slow file may pass it, none starts after it.
    const std::chrono::nanoseconds deadline = now() + kHeaderBudget;
    bool found = false;
    while (waiting_ > 0) {
        // This inner loop always finds a file, because waiting_ counts the top-level files still
        // unchecked at or after nextCheck_.
        while (user_[nextCheck_].isFolder)
            ++nextCheck_;
        const bool own = verdicts.isOwn(user_[nextCheck_].path);
        own_[nextCheck_++] = own ? 1 : 0;
        --waiting_;
        found = found || own;
        if (now() >= deadline)
            break;
    }
    return found;
}

void PresetBrowser::buildProductLevels()
{
    PresetMenuEntry menu;
    menu.kind = PresetMenuEntry::Kind::Folder;
    // The command tags are checked in handleMenuChoice before the list range; Save As uses a
    // negative tag, so it can never be a list position.
    menu.children.push_back(command(PresetMenuEntry::Kind::SaveAs, "Save As", kTagSaveAs));
    menu.children.push_back(
        command(PresetMenuEntry::Kind::ChooseUserFolder, "Choose user folder...", kTagChooseUserFolder));
    menu.children.push_back(command(PresetMenuEntry::Kind::Separator, "", -1));
    std::vector<std::string> list;
    fillMenuLevel(product_, nullptr, menu, list);
    menu_ = std::move(menu);
    list_.swap(list);
    // These counts let derive cut the menu and list back to the product part before it rebuilds
    // the user level.
    productEntries_ = menu_.children.size();
    productPresets_ = list_.size();
}

void PresetBrowser::derive()
{
    if (order_ == ListOrder::Open) {
        std::vector<std::string> list;
        // In open order the checked user presets come first, then every product preset.
        appendOpenOrder(user_, &own_, list);
        appendOpenOrder(product_, nullptr, list);
        list_.swap(list);
    } else {
        // The product folder's levels stay as they were built; only the user folder's grows.
        menu_.children.resize(productEntries_);
        list_.resize(productPresets_);
        if (!user_.empty() || userCut_.truncated) {
            PresetMenuEntry user;
            user.kind = PresetMenuEntry::Kind::Folder;
            user.title = kUserMenuTitle;
            fillMenuLevel(user_, &own_, user, list_);
            // What is not read yet is said, as a cut is: the level grows while it is read.
            if (waiting_ > 0)
                user.children.push_back(note(waitingText(waiting_)));
            if (userCut_.truncated)
                user.children.push_back(note(leftOutText(userCut_)));
            // A user level that ends up with no row, for example when every file has been read and
            // none is ours, is not shown.
            if (!user.children.empty())
                menu_.children.push_back(std::move(user));
        }
        // A cut is never silent: the level's last row says what is not listed.
        if (productCut_.truncated)
            menu_.children.push_back(note(leftOutText(productCut_)));
    }
    // The list may have been reordered, so the loaded file's position and the check marks are
    // recomputed from its path.
    recomputeIndex();
    markCurrent(menu_);
}

void PresetBrowser::markCurrent(PresetMenuEntry& level)
{
    for (PresetMenuEntry& e : level.children) {
        // Every entry is rewritten, so a previously checked row is cleared; nothing is checked
        // when no file is loaded.
        e.checked =
            e.kind == PresetMenuEntry::Kind::Preset && !session_.currentPath.empty() && e.path == session_.currentPath;
        if (e.kind == PresetMenuEntry::Kind::Folder)
            markCurrent(e);
    }
}

void PresetBrowser::recomputeIndex()
{
    // The list changes content and order between builds: the loaded file, not its old
    // position, says where stepping goes on from.
    const auto it =
        session_.currentPath.empty() ? list_.end() : std::find(list_.begin(), list_.end(), session_.currentPath);
    // -1 when the loaded file is not in the list; stepPreset then starts from the ends: +1 gives
    // 0, and -1 gives -2, which wraps to n - 1.
    session_.index = it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

PresetBrowser::PollResult PresetBrowser::handleMenuChoice(int tag)
{
    if (tag == kTagSaveAs)
        return startSave() == SaveStart::UseOverlay ? PollResult::ShowSaveOverlay : PollResult::Nothing;
    if (tag == kTagChooseUserFolder) {
        if (startChooseUserFolder())
            return PollResult::Nothing;
        status_ = kStatusNoDialog;
        return PollResult::Changed;
    }
    // Any other tag that is a valid list position loads that preset; unknown tags do nothing.
    if (tag >= 0 && tag < static_cast<int>(list_.size())) {
        const std::string path = list_[static_cast<size_t>(tag)];
        loadPreset(path);
        return PollResult::Changed;
    }
    return PollResult::Nothing;
}

void PresetBrowser::stepPreset(int delta)
{
    const int n = static_cast<int>(list_.size());
    if (n == 0 || (delta != -1 && delta != 1))
        return;
    int index = session_.index + delta;
    // Out-of-range positions wrap to the other end; with n = 5 and index 4, +1 gives 5, which
    // becomes 0.
    if (index < 0 || index >= n)
        index = delta < 0 ? n - 1 : 0;
    const std::string path = list_[static_cast<size_t>(index)];
    loadPreset(path);
    // This is set even when the load failed, so the next step continues from the preset that was
    // tried.
    session_.index = index;
    markCurrent(menu_);
}

bool PresetBrowser::loadPreset(const std::string& path)
{
    std::vector<uint8_t> state;
    bool ok = readPresetComponentState(path, state);
    if (ok) {
        // A note held on the on-screen keyboard is ended before either kind of state changes the
        // sound.
        target_.releaseUiNote();
        if (startsWithMagic(state.data(), state.size(), BankContainer::kMagic)) {
            // The whole bank is checked here too, so a damaged one never reaches the processor.
            std::vector<uint8_t> payload;
            // restoreBank runs only when the container parses, so a damaged bank leaves the
            // processor untouched.
            ok = BankContainer::parse(state.data(), state.size(), payload) && target_.restoreBank(state);
        } else {
            std::map<int, double> entries;
            ok = SoundList::parse(state.data(), state.size(), entries);
            // Every value must reach the host, in ascending id order.
            for (auto it = entries.begin(); ok && it != entries.end(); ++it)
                ok = target_.editParameter(it->first, it->second);
        }
    }
    if (!ok) {
        status_ = kStatusUnavailable;
        return false;
    }
    // The name, path and index change only after a successful load; on failure only the status
    // changes.
    session_.presetName = fileStem(path);
    session_.currentPath = path;
    recomputeIndex();
    markCurrent(menu_);
    presetChanged();
    status_.clear();
    return true;
}

void PresetBrowser::presetChanged()
{
    target_.presetChanged(session_.presetName, session_.currentPath, session_.lastSaveFolder);
}

std::string PresetBrowser::defaultSaveFileName() const
{
    const std::string name = presetFileNameForSave(session_.presetName);
    // When sanitizing leaves nothing, the fallback name plus the preset extension is proposed.
    return name.empty() ? std::string(kFallbackName) + kPresetExtension : name;
}

std::string PresetBrowser::defaultSaveFolder() const
{
    // The last save folder is preferred while it still exists, then the user folder, then the
    // product folder.
    if (isUsableFolder(session_.lastSaveFolder))
        return session_.lastSaveFolder;
    if (!userFolder_.empty())
        return userFolder_;
    return productFolder_;
}

PresetBrowser::SaveStart PresetBrowser::startSave()
{
    // Only one dialog may run at a time; Busy asks the caller to do nothing.
    if (dialog_.running())
        return SaveStart::Busy;
    const std::string folder = defaultSaveFolder();
    // The dialog starts in the folder it proposes; one that cannot be made is told, and the
    // dialog still lets the user choose another.
    prepareFolder(folder);
    // When no dialog program starts, pending_ stays unchanged and the caller shows the overlay
    // instead.
    if (!dialog_.startSave(kSaveTitle, folder, defaultSaveFileName(), kSaveFilter, "vstpreset"))
        return SaveStart::UseOverlay;
    pending_ = PendingDialog::Save;
    return SaveStart::DialogRunning;
}

bool PresetBrowser::saveTyped(const std::string& typedName)
{
    const std::string folder = defaultSaveFolder();
    return prepareFolder(folder) && saveTo(presetSavePath(folder, typedName));
}

bool PresetBrowser::prepareFolder(const std::string& folder)
{
    IoFailure failure;
    // Only the product folder is created on demand; any other folder, or an empty one, passes
    // unchanged.
    if (folder.empty() || folder != productFolder_ || makeFolders(folder, applicationSupportBase(), &failure))
        return true;
    status_ = ioFailureText(failure);
    return false;
}

bool PresetBrowser::saveToChosenPath(const std::string& chosen)
{
    const std::string folder = folderOfPath(chosen);
    // Only the part after the last slash is kept as the name; a path without a slash is used
    // whole.
    const size_t slash = chosen.find_last_of('/');
    return saveTo(presetSavePath(folder, slash == std::string::npos ? chosen : chosen.substr(slash + 1)));
}

bool PresetBrowser::saveTo(const std::string& path)
{
    std::vector<uint8_t> bank;
    IoFailure failure;
    // Any of the three steps failing stops the save before the session changes.
    if (path.empty() || !target_.captureBank(bank) || !writeBankFile(path, bank, &failure)) {
        // A folder that refuses the file is named; anything else is the plain failure.
        status_ = failure.error != 0 ? ioFailureText(failure) : kStatusSaveFailed;
        return false;
    }
    // A save makes the written file the current preset and its folder the next default save
    // folder.
    session_.presetName = fileStem(path);
    session_.lastSaveFolder = folderOfPath(path);
    session_.currentPath = path;
    recomputeIndex();
    markCurrent(menu_);
    presetChanged();
    status_ = kStatusSaved;
    return true;
}

bool PresetBrowser::startChooseUserFolder()
{
    if (dialog_.running())
        return false;
    const std::string start = userFolder_.empty() ? std::string() : userFolder_;
    if (!dialog_.startFolderChooser(kUserFolderTitle, start))
        return false;
    pending_ = PendingDialog::UserFolder;
    return true;
}

bool PresetBrowser::chooseUserFolder(const std::string& folder)
{
    IoFailure failure;
    // The folder is stored in the settings file first; if that fails, the current user folder and
    // list stay as they were.
    if (!saveUserPresetPath(folder, &failure)) {
        status_ = failure.error != 0 ? ioFailureText(failure) : kStatusUserFolderFailed;
        return false;
    }
    userFolder_ = folder;
    // The open-time order is rebuilt even if the menu was the last thing shown.
    rescanAtOpen();
    status_ = kStatusUserFolderSet;
    return true;
}

PresetBrowser::PollResult PresetBrowser::poll()
{
    const PollResult headers = readWaitingHeaders();
    // Headers are read on every tick, and a dialog result, when there is one, takes precedence
    // over the header result.
    const PollResult result = pollDialog();
    return result == PollResult::Nothing ? headers : result;
}

PresetBrowser::PollResult PresetBrowser::readWaitingHeaders()
{
    if (waiting_ == 0)
        return PollResult::Nothing;
    const bool found = checkWithinBudget();
    // The menu's note goes once all is read; otherwise only a preset found changes anything.
    if (!found && (waiting_ > 0 || order_ == ListOrder::Open))
        return PollResult::Nothing;
    derive();
    return order_ == ListOrder::Menu ? PollResult::MenuChanged : PollResult::ListChanged;
}

PresetBrowser::PollResult PresetBrowser::pollDialog()
{
    std::string chosen;
    const FileDialog::Result result = dialog_.poll(chosen);
    if (result == FileDialog::Result::Idle || result == FileDialog::Result::Running)
        return PollResult::Nothing;
    // pending_ is cleared before the result is handled, so a cancelled or failed dialog never
    // leaves a stale request.
    const PendingDialog pending = pending_;
    pending_ = PendingDialog::None;
    if (result == FileDialog::Result::Cancelled)
        return PollResult::Nothing;
    if (result == FileDialog::Result::Failed) {
        // The dialog program could not show itself (no display, say): the editor's own field
        // takes over for saving.
        if (pending == PendingDialog::Save)
            return PollResult::ShowSaveOverlay;
        status_ = kStatusNoDialog;
        return PollResult::Changed;
    }
    // Changed is returned whether or not the save or the folder choice worked, because either way
    // the status has new text.
    if (pending == PendingDialog::Save)
        saveToChosenPath(chosen);
    else if (pending == PendingDialog::UserFolder)
        chooseUserFolder(chosen);
    return PollResult::Changed;
}

void PresetBrowser::renamePreset(const std::string& typed)
{
    const std::string name = editor::sanitizePresetFileName(typed);
    // An empty sanitized name is ignored, and the old name stays.
    if (name.empty())
        return;
    session_.presetName = name;
    presetChanged();
}

std::string waitingText(size_t files)
{
    // Gives, for example, "... 1 more file being read" or "... 12 more files being read".
    return "... " + std::to_string(files) + (files == 1 ? " more file" : " more files") + " being read";
}

std::string leftOutText(const FolderScanReport& report)
{
    // When the read itself was cut short, the counts are not used and the generic text is
    // returned.
    if (report.readCut)
        return "... more presets not listed";
    const size_t files = report.filesLeftOut;
    const size_t folders = report.foldersLeftOut;
    std::string text = "... ";
    if (files > 0)
        text += std::to_string(files) + (files == 1 ? " more preset" : " more presets");
    if (files > 0 && folders > 0)
        text += " and ";
    // With 3 files and 1 folder this gives "... 3 more presets and 1 folder not listed"; with only
    // 2 folders it gives "... 2 more folders not listed".
    if (folders > 0)
        text += std::to_string(folders) + (files > 0 ? "" : " more") + (folders == 1 ? " folder" : " folders");
    return text + " not listed";
}

} // namespace r7qx

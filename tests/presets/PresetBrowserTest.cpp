// The preset browser's model against a recording target: list orders at open and menu time,
// stepping, loading banks and sound lists, saving through dialogs (stand-in programs on
// PATH) and the editor's own save field, the user folder chooser and the factory presets.
#include "editor/PresetBrowser.h"
#include "editor/PresetFiles.h"
#include "editor/PresetVerdicts.h"
#include "editor/SettingsFile.h"
#include "editor/UserManual.h"
#include "engine/SynthEngine.h"
#include "platform/AppFolders.h"
#include "platform/FileDialog.h"
#include "platform/FileIo.h"
#include "formats/BankContainer.h"
#include "formats/VstPresetFile.h"
#include "tests/presets/PresetTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <memory>

namespace r7qx::testing {
namespace {

// Stands in for the controller and the processor: holds a state blob that banks replace.
struct RecordingTarget : PresetTarget {
    // The bank payload last restored, or one a test sets directly. captureBank hands it out, and
    // when it is empty captureBank fails, which the save tests use to force "Save failed".
    Bytes state;
    // Every parameter edit in call order, so a test can check the order a sound list applies them
    // in and that a refused list sets nothing at all.
    std::vector<std::pair<int, double>> edits;
    // Counts successful restores only. Comparing it before and after a load proves that a damaged
    // bank never reached the processor.
    int restores = 0;
    // Counted on each releaseUiNote call; after the first stepped load it is expected to be
    // exactly 1.
    int releasedNotes = 0;
    // When false, every editParameter reports refusal, and one refusal must fail the whole
    // sound-list load.
    bool hostTakesEdits = true;
    // When false, restoreBank refuses even a bank whose container parses, so the failure comes
    // from the processor side alone.
    bool processorAcceptsBanks = true;
    // The last values presetChanged reported. currentPath stays empty until a load or save
    // succeeds, which the dangling-link test relies on.
    std::string name, currentPath, lastSaveFolder;

    bool restoreBank(Bytes& bank) override
    {
        Bytes payload;
        // A bank is taken only when the processor accepts banks and the container parses. The
        // parsed payload, not the container, becomes the state.
        if (!processorAcceptsBanks || !BankContainer::parse(bank.data(), bank.size(), payload))
            return false;
        ++restores;
        state = payload;
        return true;
    }
    bool captureBank(Bytes& bank) override
    {
        // Hands back the stored state as it is; an empty state reports failure.
        bank = state;
        return !state.empty();
    }
    bool editParameter(int id, double value) override
    {
        edits.emplace_back(id, value);
        return hostTakesEdits;
    }
    void releaseUiNote() override { ++releasedNotes; }
    void presetChanged(const std::string& n, const std::string& p, const std::string& f) override
    {
        name = n;
        currentPath = p;
        lastSaveFolder = f;
    }
};

// A real engine state, so that banks pass the container's payload checks.
Bytes engineState(float volume)
{
    // Only parameter 0 differs from a fresh engine. Two volumes therefore give two different
    // states, and one volume always gives the same bytes, so a test can tell which preset was
    // restored by comparing states.
    auto engine = std::make_unique<SynthEngine>();
    engine->setParameter(0, 0, volume);
    return engine->writeState();
}

// Builds a preset file whose component state is a sound list: an eight-byte tag, an entry count,
// then for each entry a 32-bit id and the double's 64 bits, low word first, all written through
// put32.
Bytes soundListPreset(std::initializer_list<std::pair<int32_t, double>> entries)
{
    Bytes list;
    put32(list, 0); // replaced below
    list.clear();
    const char magic[] = "Q44MSND1";
    list.insert(list.end(), magic, magic + 8);
    put32(list, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put32(list, static_cast<uint32_t>(e.first));
        uint64_t bits = 0;
        // memcpy takes the double's bit pattern without any conversion, so a value such as 0.25 or
        // 1.5 reaches the browser bit for bit.
        std::memcpy(&bits, &e.second, 8);
        put32(list, static_cast<uint32_t>(bits));
        put32(list, static_cast<uint32_t>(bits >> 32));
    }
    // The list carries the processor's class id, the same one real presets carry, so only its
    // contents mark it as a sound list.
    return VstPresetFile::build(kProcessorClassIdText, list.data(), list.size());
}

// Sets an environment variable for one scope (nullptr unsets it).
class ScopedEnv {
public:
    // The old value is copied into old_ before anything changes it, because the pointer getenv
    // returns may not survive the setenv or unsetenv below.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts the variable back as it was before the constructor: the saved text if it was set,
    // otherwise unset.
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// The name of a temporary file a write left in folder, or "".
std::string temporaryFileIn(const std::string& folder)
{
    // Keeps the last entry whose name contains ".writing-". If the folder cannot be opened, or no
    // such entry exists, the result is "".
    std::string left;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strstr(e->d_name, ".writing-"))
                left = e->d_name;
        ::closedir(d);
    }
    return left;
}

mode_t modeOf(const std::string& p)
{
    struct stat st {};
    // Only the permission bits are kept (mask 07777). A failed stat gives 0, which none of the
    // modes expected in these tests equals.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each test works in a fresh folder from PresetFolder. Paths are built with path(), and product()
// names the product folder under it.
class PresetBrowserModel : public PresetFolder {
protected:
    void SetUp() override
    {
        PresetFolder::SetUp();
        noHelperPrograms();
        // A default engine state that saving tests use as the captured state and that hand-built
        // files use as their payload.
        bank = engineState(0.5f);
    }
    std::string preset(const std::string& relative, float volume = 0.5f)
    {
        // Any parent folders are made first. The bank file then holds an engine state at the given
        // volume, and its full path is returned; a failed write is recorded as a test failure
        // without stopping the test.
        const size_t slash = relative.find_last_of('/');
        if (slash != std::string::npos)
            makeFolders(relative.substr(0, slash));
        EXPECT_TRUE(writeBankFile(path(relative), engineState(volume)));
        return path(relative);
    }
    std::vector<std::string> names(const std::vector<std::string>& list) const
    {
        std::vector<std::string> out;
        // Drops the test folder and the slash after it, so that lists compare as paths relative to
        // the test folder.
        for (const std::string& p : list)
            out.push_back(p.substr(dir.size() + 1));
        return out;
    }
    // The menu as "title" lines, sub-menus indented.
    static void describe(const PresetMenuEntry& level, const std::string& indent, std::vector<std::string>& out)
    {
        // Each entry becomes one line: its title, with " *" added when checked. Folders recurse
        // two spaces deeper, and a separator's empty title gives "".
        for (const PresetMenuEntry& e : level.children) {
            out.push_back(indent + e.title + (e.checked ? " *" : ""));
            if (e.kind == PresetMenuEntry::Kind::Folder)
                describe(e, indent + "  ", out);
        }
    }
    std::vector<std::string> describe(const PresetMenuEntry& menu)
    {
        std::vector<std::string> out;
        describe(menu, "", out);
        return out;
    }
    RecordingTarget target;
    Bytes bank;
};

TEST_F(PresetBrowserModel, OpenAndMenuListsFollowTheirOwnOrders)
{
    // The "empty" folder holds only a text file, so no menu folder may appear for it. The mix of
    // "A", "aa" and "b" shows that the open-time order and the menu-time order differ.
    for (const char* p : {"factory/b.vstpreset", "factory/A.vstpreset", "factory/aa/x.vstpreset",
                          "factory/empty/readme.txt", "user/mine.vstpreset", "user/sub/deep.vstpreset"})
        preset(p);
    // At the top of the user folder only files of ours count; below it any preset file.
    writeBytes(path("user/foreign.vstpreset"),
               VstPresetFile::build("0123456789ABCDEF0123456789ABCDEF", bank.data(), 20));
    // Sixty zero bytes are no preset at all, yet the expected list keeps this file because it sits
    // below the top of the user folder.
    writeBytes(path("user/sub/other.vstpreset"), Bytes(60, 0));

    PresetBrowser browser(target, PresetSession());
    browser.setFolders(path("user"), path("factory"));
    browser.rescanAtOpen();
    // At open the user presets come first, then the factory ones, each group sorted as plain
    // strings. So "A" (uppercase) comes before "aa/x", and "mine" comes before "sub/...".
    EXPECT_EQ(names(browser.presetList()),
              (std::vector<std::string>{"user/mine.vstpreset", "user/sub/deep.vstpreset", "user/sub/other.vstpreset",
                                        "factory/A.vstpreset", "factory/aa/x.vstpreset", "factory/b.vstpreset"}));

    ASSERT_TRUE(browser.loadPreset(path("factory/b.vstpreset")));
    // Index 5 is b's place in the open-time list, the last of six.
    EXPECT_EQ(browser.presetIndex(), 5);
    // Building the menu reorders the list into menu order: factory first, then the user presets
    // under their heading, with folders before files at each level. Save As, the folder chooser
    // and an empty-titled separator come first.
    const PresetMenuEntry& menu = browser.buildMenu();
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"Save As", "Choose user folder...", "", "aa", "  x", "A", "b *",
                                                        "User presets", "  sub", "    deep", "    other", "  mine"}));
    EXPECT_EQ(names(browser.presetList()),
              (std::vector<std::string>{"factory/aa/x.vstpreset", "factory/A.vstpreset", "factory/b.vstpreset",
                                        "user/sub/deep.vstpreset", "user/sub/other.vstpreset", "user/mine.vstpreset"}));
    // The index follows the loaded file into the new order.
    EXPECT_EQ(browser.presetIndex(), 2);
    // The loaded b is at index 2 of the menu-time list, so +1 goes to index 3, the first user
    // preset. This shows stepping follows the rebuilt list.
    browser.stepPreset(+1);
    EXPECT_EQ(target.currentPath, path("user/sub/deep.vstpreset")) << "across into the user presets";
    // Tag 1 names entry 1 of the menu-time list, factory/A. In the open-time list entry 1 was
    // aa/x, so a wrong list would load a different file.
    EXPECT_EQ(browser.handleMenuChoice(1), PresetBrowser::PollResult::Changed);
    EXPECT_EQ(target.currentPath, path("factory/A.vstpreset")) << "a menu tag is a place in the menu-time list";
    // Any step other than -1 or +1 leaves the index at 1.
    browser.stepPreset(+2); // only -1 and +1 step
    EXPECT_EQ(browser.presetIndex(), 1);
    // Two steps of +1 from index 1 land on index 3, user/sub/deep.
    browser.stepPreset(+1);
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 3);

    // A rebuild without the loaded file leaves no index.
    ASSERT_EQ(::unlink(path("user/sub/deep.vstpreset").c_str()), 0);
    // The rebuilt list has five entries and no deep. presetIndex reports -1 instead of pointing at
    // whichever file now sits at 3.
    browser.buildMenu();
    EXPECT_EQ(browser.presetIndex(), -1);
    browser.stepPreset(-1);
    EXPECT_EQ(target.currentPath, path("user/mine.vstpreset")) << "\"<\" without an index loads the last";
}

TEST_F(PresetBrowserModel, SteppingWrapsAndAFailedLoadKeepsItsPlace)
{
    preset("f/1.vstpreset");
    preset("f/2.vstpreset", 0.25f);
    // A hundred bytes of 1 under a preset's name: listed as the third entry, but it cannot load.
    writeBytes(path("f/3.vstpreset"), Bytes(100, 1)); // not a preset at all
    PresetBrowser browser(target, PresetSession());
    // An empty user folder leaves only f to scan.
    browser.setFolders("", path("f"));
    browser.rescanAtOpen();
    ASSERT_EQ(browser.presetList().size(), 3u);

    // With nothing loaded yet, +1 starts at index 0.
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 0);
    EXPECT_EQ(browser.presetName(), "1");
    EXPECT_EQ(target.name, "1");
    // The first successful step has released the UI note exactly once.
    EXPECT_EQ(target.releasedNotes, 1);
    browser.stepPreset(+1);
    // 2.vstpreset was written at volume 0.25, so this equality proves the second step restored
    // that file's state.
    EXPECT_EQ(target.state, engineState(0.25f));
    // The third step fails on 3.vstpreset. The index still moves to 2, but the name and the
    // target's state stay those of "2".
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 2);
    EXPECT_EQ(browser.status(), "Preset unavailable");
    EXPECT_EQ(browser.presetName(), "2") << "nothing else changes";
    // Stepping past the last entry wraps to 0, and the successful load clears the status.
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 0) << "wraps to the first";
    EXPECT_EQ(browser.status(), "");

    // A damaged bank never reaches the processor; a processor refusing one fails the load.
    Bytes damaged = VstPresetFile::build(kProcessorClassIdText, BankContainer::build(bank.data(), bank.size()).data(),
                                         bank.size() + 16);
    // Flipping one bit of the built file must make the load fail before restoreBank is called, as
    // the unchanged restore count below shows.
    damaged[48 + 20] ^= 1;
    writeBytes(path("f/2.vstpreset"), damaged);
    const int restores = target.restores;
    EXPECT_FALSE(browser.loadPreset(path("f/2.vstpreset")));
    EXPECT_EQ(target.restores, restores);
    // The file is sound here; only the target's refusal fails the load, and the status reports it.
    target.processorAcceptsBanks = false;
    EXPECT_FALSE(browser.loadPreset(path("f/1.vstpreset")));
    EXPECT_EQ(browser.status(), "Preset unavailable");
}

TEST_F(PresetBrowserModel, SoundListsSetParametersInIdOrderAndMustReachTheHost)
{
    makeFolders("f");
    // The entries are stored out of id order, 3 before 0.
    writeBytes(path("f/sound.vstpreset"), soundListPreset({{3, 0.25}, {0, 0.75}}));
    PresetBrowser browser(target, PresetSession());
    ASSERT_TRUE(browser.loadPreset(path("f/sound.vstpreset")));
    // The edits arrive sorted by id, 0 then 3, whatever order the file stores them in.
    EXPECT_EQ(target.edits, (std::vector<std::pair<int, double>>{{0, 0.75}, {3, 0.25}}));
    // The preset name is the file name without its extension.
    EXPECT_EQ(browser.presetName(), "sound");

    // A single refused edit fails the load with "Preset unavailable".
    target.hostTakesEdits = false;
    EXPECT_FALSE(browser.loadPreset(path("f/sound.vstpreset")));
    EXPECT_EQ(browser.status(), "Preset unavailable");

    // A value outside 0..1 refuses the whole list before anything is set.
    target.hostTakesEdits = true;
    target.edits.clear();
    // The bad value 1.5 is the second entry, after a valid 0.5 for id 0. No edit is recorded at
    // all, so the list is checked as a whole before the first editParameter.
    writeBytes(path("f/bad.vstpreset"), soundListPreset({{0, 0.5}, {3, 1.5}}));
    EXPECT_FALSE(browser.loadPreset(path("f/bad.vstpreset")));
    EXPECT_TRUE(target.edits.empty());
}

TEST_F(PresetBrowserModel, HostileNamesNeverLeaveTheChosenFolder)
{
    target.state = bank;
    const std::string saves = folder("saves");
    PresetSession restored;
    // A restored name with "../" parts keeps only its last part, giving "escape.vstpreset". The
    // default folder stays the restored save folder.
    restored.presetName = "../../../../tmp/escape";
    restored.lastSaveFolder = saves;
    PresetBrowser browser(target, restored);
    EXPECT_EQ(browser.defaultSaveFileName(), "escape.vstpreset");
    EXPECT_EQ(browser.defaultSaveFolder(), saves);
    // Names that leave nothing usable fall back to "R7QX preset". That covers "..", ".", "/" and a
    // name made only of characters such as ":?*".
    for (const char* hostile : {"..", ".", "/", ":?*"}) {
        PresetSession s;
        s.presetName = hostile;
        EXPECT_EQ(PresetBrowser(target, s).defaultSaveFileName(), "R7QX preset.vstpreset") << hostile;
    }

    // The typed "../up/.Sneaky" lands as Sneaky.vstpreset inside the save folder. The path parts
    // and the leading dot are dropped, so no other folder and no hidden file is written.
    ASSERT_TRUE(browser.saveTyped("../up/.Sneaky"));
    EXPECT_TRUE(exists(saves + "/Sneaky.vstpreset"));
    EXPECT_EQ(browser.status(), "Sound + 8 patterns saved");
    EXPECT_EQ(target.currentPath, saves + "/Sneaky.vstpreset");
    // ".." leaves no name, so the save fails with the plain "Save failed" status.
    EXPECT_FALSE(browser.saveTyped(".."));
    EXPECT_EQ(browser.status(), "Save failed");

    // A save, then a load: the same state comes back.
    target.state = engineState(0.125f);
    // A round trip: the state at 0.125 is saved, the target's state is overwritten with 0.9, and
    // loading the saved file must restore exactly the saved bytes.
    const Bytes saved = target.state;
    ASSERT_TRUE(browser.saveTyped("Round trip"));
    target.state = engineState(0.9f);
    ASSERT_TRUE(browser.loadPreset(saves + "/Round trip.vstpreset"));
    EXPECT_EQ(target.state, saved);
}

TEST_F(PresetBrowserModel, SaveDialogAnswerGetsTheExtensionAndItsFolderIsRemembered)
{
    target.state = bank;
    const std::string chosen = folder("chosen");
    // The stub zenity writes its arguments, one per line, to "args". It answers with a path that
    // has no extension, as a user typing a bare name would give.
    stubProgram("zenity", "printf '%s\\n' \"$@\" > '" + path("args") + "'\necho '" + chosen + "/My Bass'");
    PresetSession session;
    session.presetName = "Init R7QX";
    PresetBrowser browser(target, session);
    browser.setFolders("", product());
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    // While a dialog runs, a second startSave reports Busy instead of starting another one.
    EXPECT_EQ(browser.startSave(), PresetBrowser::SaveStart::Busy);
    PresetBrowser::PollResult result = PresetBrowser::PollResult::Nothing;
    // poll is called until it returns something other than Nothing; the assertion fails if waitFor
    // gives up first.
    ASSERT_TRUE(waitFor([&] { return (result = browser.poll()) != PresetBrowser::PollResult::Nothing; }));
    EXPECT_EQ(result, PresetBrowser::PollResult::Changed);
    // The answer gains ".vstpreset". Its folder becomes both the target's lastSaveFolder and the
    // browser's next default save folder.
    EXPECT_TRUE(exists(chosen + "/My Bass.vstpreset"));
    EXPECT_EQ(browser.presetName(), "My Bass");
    EXPECT_EQ(target.lastSaveFolder, chosen);
    EXPECT_EQ(browser.defaultSaveFolder(), chosen);
    const std::string args = readText(path("args"));
    EXPECT_NE(args.find("--save\n"), std::string::npos);
    // The dialog starts in the product folder with the current name, "Init R7QX", plus the
    // extension.
    EXPECT_NE(args.find("--filename=" + product() + "/Init R7QX.vstpreset\n"), std::string::npos) << args;
    EXPECT_TRUE(exists(product())) << "the product folder is made for the dialog to start in";

    // Cancelled: nothing happens. A dialog program that fails hands over to the editor's field.
    stubProgram("zenity", "exit 1");
    // With the stub exiting 1 and printing nothing, the dialog counts as cancelled.
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    const std::string statusBefore = browser.status();
    ASSERT_TRUE(waitFor([&] {
        // Checked on every poll, not only the last: nothing but Nothing may come back while the
        // cancelled dialog ends.
        EXPECT_EQ(browser.poll(), PresetBrowser::PollResult::Nothing);
        return !browser.dialogRunning();
    }));
    EXPECT_EQ(browser.status(), statusBefore);
    // A relative answer is no usable file, so poll asks for the overlay save field instead of
    // saving.
    stubProgram("zenity", "echo 'relative/path'");
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    ASSERT_TRUE(waitFor([&] { return (result = browser.poll()) != PresetBrowser::PollResult::Nothing; }));
    EXPECT_EQ(result, PresetBrowser::PollResult::ShowSaveOverlay);
    ::unlink((binDir + "/zenity").c_str());
    // With zenity removed from the stub folder, startSave goes straight to the overlay, and the
    // Save As menu item does the same.
    EXPECT_EQ(browser.startSave(), PresetBrowser::SaveStart::UseOverlay);
    EXPECT_EQ(browser.handleMenuChoice(PresetBrowser::kTagSaveAs), PresetBrowser::PollResult::ShowSaveOverlay);
    // Choosing a user folder with no dialog program still reports Changed, carrying the status
    // "File dialog unavailable".
    EXPECT_EQ(browser.handleMenuChoice(PresetBrowser::kTagChooseUserFolder), PresetBrowser::PollResult::Changed);
    EXPECT_EQ(browser.status(), "File dialog unavailable");
}

TEST_F(PresetBrowserModel, KdialogIsUsedWhenItIsTheOneInstalled)
{
    target.state = bank;
    const std::string chosen = folder("k");
    // kdialog answers with the extension already there. The file must exist under exactly that
    // name, not with a second extension added.
    stubProgram("kdialog", "printf '%s\\n' \"$@\" > '" + path("args") + "'\necho '" + chosen + "/Lead.vstpreset'");
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", chosen);
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    ASSERT_TRUE(waitFor([&] { return browser.poll() != PresetBrowser::PollResult::Nothing; }));
    EXPECT_TRUE(exists(chosen + "/Lead.vstpreset"));
    // kdialog gets, in order: a title, --getsavefilename with the start path, and a filter pattern
    // with its label.
    EXPECT_EQ(readText(path("args")), "--title\nSave R7QX preset / full bank\n--getsavefilename\n" + chosen +
                                          "/Init R7QX.vstpreset\n*.vstpreset|R7QX preset / full bank\n");
}

TEST_F(PresetBrowserModel, DialogAnswerArrivesWhenTheHostIgnoresChildSignals)
{
    // Some hosts set SIGCHLD to SIG_IGN: the system reaps the dialog and no status is left.
    target.state = bank;
    const std::string chosen = folder("c");
    stubProgram("zenity", "echo '" + chosen + "/Reaped'");
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    // SIGCHLD is ignored for this test only. The old action is kept and put back before the first
    // assertion can end the test.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", chosen);
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    // The answer read from the dialog's output must still arrive, even though no exit status can
    // be collected for the child.
    const bool answered = waitFor([&] { return browser.poll() != PresetBrowser::PollResult::Nothing; });
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(exists(chosen + "/Reaped.vstpreset"));
}

TEST_F(PresetBrowserModel, ChosenUserFolderIsStoredAndScanned)
{
    const std::string user = folder("my presets");
    preset("my presets/Mine.vstpreset");
    // This stub answers a folder choice with the folder's absolute path.
    stubProgram("zenity", "echo '" + user + "'");
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", product());
    browser.rescanAtOpen();
    // The folders set here hold no preset, so the list starts empty.
    EXPECT_TRUE(browser.presetList().empty());
    ASSERT_TRUE(browser.startChooseUserFolder());
    ASSERT_TRUE(waitFor([&] { return browser.poll() == PresetBrowser::PollResult::Changed; }));
    // The chosen folder is written to the settings file and scanned at once, putting its one
    // preset in the list.
    EXPECT_EQ(readUserPresetPath(), user);
    EXPECT_EQ(browser.userFolder(), user);
    EXPECT_EQ(names(browser.presetList()), (std::vector<std::string>{"my presets/Mine.vstpreset"}));
    EXPECT_EQ(browser.status(), "User folder set");

    // A relative path is refused, and the stored folder stays as it was.
    EXPECT_FALSE(browser.chooseUserFolder("relative"));
    EXPECT_EQ(browser.status(), "User folder not usable");
    EXPECT_EQ(readUserPresetPath(), user);

    // A next editor session takes it from the settings file.
    PresetBrowser next(target, PresetSession());
    // A new browser on default folders reads the user folder back from the settings file.
    next.useDefaultFolders();
    EXPECT_EQ(next.userFolder(), user);
}

TEST_F(PresetBrowserModel, FactoryPresetsAreCopiedWhenMissingAndNeverOverwritten)
{
    preset("bundle/Presets/Bass/One.vstpreset");
    preset("bundle/Presets/Two.vstpreset");
    writeText(path("bundle/Presets/readme.txt"), "x");
    makeFolders("Tarnwell/R7QX");
    writeText(product() + "/Two.vstpreset", "the user's own");
    // The return value counts copies, here 1. Only One.vstpreset is copied: Two already exists
    // with the user's text and is kept, and readme.txt is no preset.
    EXPECT_EQ(installFactoryPresets(path("bundle"), product()), 1);
    EXPECT_EQ(readBytes(product() + "/Bass/One.vstpreset"), readBytes(path("bundle/Presets/Bass/One.vstpreset")));
    EXPECT_EQ(readText(product() + "/Two.vstpreset"), "the user's own");
    EXPECT_FALSE(exists(product() + "/readme.txt"));
    // A second install finds nothing missing. A bundle folder that does not exist gives 0 copies
    // rather than an error.
    EXPECT_EQ(installFactoryPresets(path("bundle"), product()), 0);
    EXPECT_EQ(installFactoryPresets(path("no-bundle"), product()), 0);
}

TEST_F(PresetBrowserModel, HomeWithoutLocalShareGetsItsFoldersOnFirstUse)
{
    const std::string home = folder("home");
    preset("bundle/Presets/Bass/One.vstpreset");
    // With XDG_DATA_HOME unset and HOME set to a fresh folder, the data folder falls back to
    // HOME/.local/share.
    ScopedEnv noDataHome("XDG_DATA_HOME", nullptr);
    ScopedEnv freshHome("HOME", home.c_str());
    const std::string productFolder = home + "/.local/share/Tarnwell/R7QX";
    ASSERT_EQ(applicationSupportFolder(), productFolder);
    // Nothing exists below home yet, so every level must be made on first use.
    ASSERT_FALSE(exists(home + "/.local"));

    target.state = bank;
    PresetBrowser browser(target, PresetSession());
    browser.useDefaultFolders();
    // Opening the editor copies the bundle's one factory preset into the new product folder and
    // lists it, leaving no error in the status.
    browser.onEditorOpen(path("bundle"));
    EXPECT_EQ(browser.status(), "");
    EXPECT_EQ(browser.presetList(), (std::vector<std::string>{productFolder + "/Bass/One.vstpreset"}));
    // The base folders are private, as the XDG rules ask of those an application makes.
    const mode_t umask = ::umask(022);
    ::umask(umask);
    // The umask can only be read by setting it, which the two lines above do before putting it
    // straight back. With umask 022 the base folders come out as 0700.
    EXPECT_EQ(modeOf(home + "/.local"), 0700 & ~umask);
    EXPECT_EQ(modeOf(home + "/.local/share"), 0700 & ~umask);

    // Saves and settings go into the same newly made product folder. The scale is stored in
    // R7QX.conf as "resize=" with six decimals.
    ASSERT_TRUE(browser.saveTyped("Fresh"));
    EXPECT_EQ(browser.status(), "Sound + 8 patterns saved");
    EXPECT_TRUE(exists(productFolder + "/Fresh.vstpreset"));
    ASSERT_TRUE(saveInterfaceScale(1.5));
    EXPECT_EQ(readInterfaceScale(), 1.5);
    EXPECT_NE(readText(productFolder + "/R7QX.conf").find("resize=1.500000"), std::string::npos);
}

TEST_F(PresetBrowserModel, FoldersThatCannotBeMadeOrWrittenAreNamedWithTheReason)
{
    // A data folder under a plain file can be made by nobody, root included.
    writeText(path("plain-file"), "x");
    // With the data home set to a plain file, every folder below it fails with ENOTDIR.
    ScopedEnv dataHome("XDG_DATA_HOME", path("plain-file").c_str());
    // The expected text names the first folder that cannot be made, followed by strerror's words
    // for the cause.
    const std::string cannotMake =
        "Cannot create folder " + path("plain-file/Tarnwell/R7QX") + ": " + std::strerror(ENOTDIR);
    preset("bundle/Presets/One.vstpreset");
    target.state = bank;
    PresetBrowser browser(target, PresetSession());
    browser.useDefaultFolders();
    browser.onEditorOpen(path("bundle"));
    // The same message stands for every action that needs that folder: the install at open, a
    // typed save, startSave (which falls back to the overlay and keeps the status) and a
    // user-folder choice whose settings file cannot be written.
    EXPECT_EQ(browser.status(), cannotMake) << "the factory presets have nowhere to go";
    EXPECT_FALSE(browser.saveTyped("Name"));
    EXPECT_EQ(browser.status(), cannotMake);
    EXPECT_EQ(browser.startSave(), PresetBrowser::SaveStart::UseOverlay);
    EXPECT_EQ(browser.status(), cannotMake);
    EXPECT_FALSE(browser.chooseUserFolder(folder("user")));
    EXPECT_EQ(browser.status(), cannotMake) << "the settings file cannot be written";
    IoFailure failure;
    EXPECT_FALSE(saveInterfaceScale(1.5, &failure));
    // ioFailureText gives the same wording as the browser's status for the failure that
    // saveInterfaceScale records.
    EXPECT_EQ(ioFailureText(failure), cannotMake);

    // The folder is there, the file cannot be put in it.
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // After the data home moves to the test folder, useDefaultFolders takes up the new product
    // folder.
    browser.useDefaultFolders();
    // A folder already holds Taken.vstpreset's name, so the write fails with EISDIR and the
    // message names the file.
    makeFolders("Tarnwell/R7QX/Taken.vstpreset");
    EXPECT_FALSE(browser.saveTyped("Taken"));
    EXPECT_EQ(browser.status(), "Cannot write " + product() + "/Taken.vstpreset: " + std::strerror(EISDIR));
    // What is no folder's fault keeps its own words.
    EXPECT_FALSE(browser.saveTyped(".."));
    EXPECT_EQ(browser.status(), "Save failed");
    // An empty state makes captureBank fail. That too is reported as "Save failed", since no
    // folder is at fault.
    target.state.clear();
    EXPECT_FALSE(browser.saveTyped("Nothing captured"));
    EXPECT_EQ(browser.status(), "Save failed");
    // A folder that does not exist is refused as "User folder not usable".
    EXPECT_FALSE(browser.chooseUserFolder(path("nowhere")));
    EXPECT_EQ(browser.status(), "User folder not usable");
}

TEST_F(PresetBrowserModel, LargeFoldersAreListedInOrderAndACutSaysWhatIsLeftOut)
{
    // Written last to first, so that no listing order happens to be the sorted one.
    makeFolders("many");
    // Only the bank's first 20 bytes go in, yet every file is listed as ours from its header.
    const Bytes file = VstPresetFile::build(kProcessorClassIdText, bank.data(), 20);
    char name[32];
    for (int i = 5000; i >= 1; --i) {
        // %04d pads the number to four digits, so the names sort as strings in number order.
        std::snprintf(name, sizeof(name), "many/p%04d.vstpreset", i);
        writeBytes(path(name), file);
    }
    // The same files as the user folder, through a link: their headers are read too.
    ASSERT_EQ(::symlink(path("many").c_str(), path("user").c_str()), 0);
    PresetBrowser browser(target, PresetSession());
    browser.setFolders(path("user"), path("many"));
    // A clock that stands still: every header is read at once (the ticks are tested apart).
    PresetVerdicts verdicts;
    // A clock that always returns zero never spends the header budget, so rescanAtOpen reads every
    // header before it returns.
    browser.setHeaderSources(verdicts, [] { return std::chrono::nanoseconds(0); });
    browser.rescanAtOpen();
    EXPECT_EQ(browser.headersWaiting(), 0u);
    // 5000 files through the user link plus 5000 in the factory folder, with the user copies
    // first.
    ASSERT_EQ(browser.presetList().size(), 10000u);
    EXPECT_EQ(browser.presetList().front(), path("user/p0001.vstpreset"));
    EXPECT_EQ(browser.presetList()[5000], path("many/p0001.vstpreset"));
    EXPECT_EQ(browser.presetList().back(), path("many/p5000.vstpreset"));
    EXPECT_TRUE(std::is_sorted(browser.presetList().begin(), browser.presetList().begin() + 5000));
    // The last menu entry is a folder, with no note after it, because nothing was cut.
    EXPECT_EQ(browser.buildMenu().children.back().kind, PresetMenuEntry::Kind::Folder) << "nothing cut";

    FolderScanLimits limits;
    // With at most 4096 entries per folder, each folder keeps p0001 to p4096 and drops 904 files
    // (5000 - 4096).
    limits.maxEntries = 4096;
    browser.setScanLimits(limits);
    browser.rescanAtOpen();
    ASSERT_EQ(browser.presetList().size(), 2u * 4096u);
    EXPECT_EQ(browser.presetList().front(), path("user/p0001.vstpreset"));
    EXPECT_EQ(browser.presetList()[4095], path("user/p4096.vstpreset"));
    const PresetMenuEntry& menu = browser.buildMenu();
    ASSERT_GE(menu.children.size(), 3u);
    const PresetMenuEntry& cut = menu.children.back();
    EXPECT_EQ(cut.kind, PresetMenuEntry::Kind::Note);
    // Both the top level and the user sub-menu end with a note of 904, the number one folder lost.
    // In each, the last listed title before the note is p4096.
    EXPECT_EQ(cut.title, "... 904 more presets not listed");
    const PresetMenuEntry& user = menu.children[menu.children.size() - 2];
    ASSERT_EQ(user.title, PresetBrowser::kUserMenuTitle);
    EXPECT_EQ(user.children.back().title, "... 904 more presets not listed");
    EXPECT_EQ(user.children[user.children.size() - 2].title, "p4096");
    EXPECT_EQ(menu.children[menu.children.size() - 3].title, "p4096");
    // Choosing the note does nothing.
    EXPECT_EQ(browser.handleMenuChoice(cut.tag), PresetBrowser::PollResult::Nothing);
    // No preset is loaded, so +1 starts at index 0. After the menu build that index holds the
    // factory folder's first file.
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 0);
    EXPECT_EQ(browser.presetList()[0], path("many/p0001.vstpreset")) << "\">\" starts at the first";
}

TEST_F(PresetBrowserModel, SavesKeepTheModeOfTheFileTheyReplace)
{
    target.state = bank;
    const std::string saves = folder("saves");
    makeFolders("Tarnwell/R7QX");
    const std::string conf = product() + "/R7QX.conf";
    PresetSession session;
    session.lastSaveFolder = saves;
    PresetBrowser browser(target, session);
    // Each pass first gives an existing preset and settings file the mode under test. After they
    // are replaced, both must keep that mode rather than one taken from the umask.
    for (mode_t mode : {mode_t(0600), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        writeText(saves + "/Kept.vstpreset", "old");
        writeText(conf, "[PluginUI]\n");
        ASSERT_EQ(::chmod((saves + "/Kept.vstpreset").c_str(), mode), 0);
        ASSERT_EQ(::chmod(conf.c_str(), mode), 0);
        ASSERT_TRUE(browser.saveTyped("Kept"));
        ASSERT_TRUE(saveInterfaceScale(1.25));
        EXPECT_NE(readText(saves + "/Kept.vstpreset"), "old");
        EXPECT_NE(readText(conf).find("resize=1.250000"), std::string::npos);
        EXPECT_EQ(modeOf(saves + "/Kept.vstpreset"), mode);
        EXPECT_EQ(modeOf(conf), mode);
    }
    // New files: 0644 less the umask.
    for (mode_t umask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(umask);
        ::unlink((saves + "/New.vstpreset").c_str());
        ::unlink(conf.c_str());
        // The umask is changed around the two writes only and put back before any assertion.
        const mode_t old = ::umask(umask);
        const bool saved = browser.saveTyped("New") && saveInterfaceScale(0.75);
        ::umask(old);
        ASSERT_TRUE(saved);
        EXPECT_EQ(modeOf(saves + "/New.vstpreset"), 0644 & ~umask);
        EXPECT_EQ(modeOf(conf), 0644 & ~umask);
    }
}

// Files the user keeps behind symbolic links (a dotfile manager's, a folder on another disk):
// a save goes into the file at the link's end and the link stays.
TEST_F(PresetBrowserModel, SavesWriteThroughSymbolicLinksToTheFileTheyName)
{
    target.state = bank;
    const std::string saves = folder("saves");
    const std::string kept = folder("dotfiles/presets");
    PresetSession session;
    session.lastSaveFolder = saves;
    PresetBrowser browser(target, session);
    // Each case gives the name typed, the text stored in the link, and the file the link finally
    // leads to.
    const struct {
        const char* name;
        std::string linkText;
        std::string end;
    } cases[] = {
        {"Absolute", kept + "/Absolute.vstpreset", kept + "/Absolute.vstpreset"},
        {"Relative", "../dotfiles/presets/Relative.vstpreset", kept + "/Relative.vstpreset"},
        {"Chain", "Absolute.vstpreset", kept + "/Absolute.vstpreset"},
    };
    // "Relative" is resolved against the link's own folder. "Chain" points at the Absolute link,
    // so its save passes through two links.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = saves + "/" + c.name + ".vstpreset";
        // The file at the link's end is made first with mode 0640, so the test can see that the
        // save kept it.
        writeText(c.end, "old");
        ASSERT_EQ(::chmod(c.end.c_str(), 0640), 0);
        ASSERT_EQ(::symlink(c.linkText.c_str(), link.c_str()), 0);
        ASSERT_TRUE(browser.saveTyped(c.name));
        EXPECT_EQ(browser.status(), "Sound + 8 patterns saved");
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        char text[256] = {};
        // readlink adds no terminator, so its returned length bounds the text. The link's text
        // must be exactly what was stored.
        EXPECT_EQ(std::string(text, static_cast<size_t>(::readlink(link.c_str(), text, sizeof(text)))), c.linkText);
        Bytes state;
        EXPECT_TRUE(readPresetComponentState(c.end, state)) << "the file it names has the preset";
        EXPECT_EQ(modeOf(c.end), 0640u);
        // currentPath is the link's path, not the file it resolves to.
        EXPECT_EQ(target.currentPath, link) << "the user's name for it";
        ASSERT_TRUE(browser.loadPreset(link));
    }
    // After all the saves, neither folder may hold a ".writing-" temporary file.
    for (const std::string& f : {saves, kept})
        EXPECT_EQ(temporaryFileIn(f), "") << f;
}

// A link whose file is gone, or a file the user may not write: the status names the file and
// the reason, never success, and nothing changes.
TEST_F(PresetBrowserModel, DanglingLinkOrReadOnlyFileIsNamedWithTheReasonAndKept)
{
    target.state = bank;
    const std::string saves = folder("saves");
    const std::string kept = folder("kept");
    PresetSession session;
    session.lastSaveFolder = saves;
    PresetBrowser browser(target, session);

    const std::string gone = kept + "/Gone.vstpreset";
    // The link points at a file in kept that does not exist.
    ASSERT_EQ(::symlink(gone.c_str(), (saves + "/Gone.vstpreset").c_str()), 0);
    EXPECT_FALSE(browser.saveTyped("Gone"));
    // The message names the link's end, not the link, with ENOENT. The missing file is not
    // created.
    EXPECT_EQ(browser.status(), "Cannot write " + gone + ": " + std::strerror(ENOENT));
    struct stat st {};
    ASSERT_EQ(::lstat((saves + "/Gone.vstpreset").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(exists(gone));
    EXPECT_EQ(target.currentPath, "") << "nothing was saved";

    // Linked and plain: the folders are the user's, the files are not theirs to write.
    writeText(kept + "/Locked.vstpreset", "old");
    ASSERT_EQ(::symlink((kept + "/Locked.vstpreset").c_str(), (saves + "/Locked.vstpreset").c_str()), 0);
    writeText(saves + "/Plain.vstpreset", "old");
    for (const char* f : {"kept/Locked.vstpreset", "saves/Plain.vstpreset"})
        makeReadOnlyForUnprivilegedUser(path(f));
    handToUnprivilegedUser({"saves", "kept"});
    const struct {
        const char* typed;
        std::string named;
    } cases[] = {{"Locked", kept + "/Locked.vstpreset"}, {"Plain", saves + "/Plain.vstpreset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both the save and the status check run as the unprivileged user, for whom the permission
        // bits stop the write. The message must name the file at the link's end for Locked and the
        // plain file for Plain.
        EXPECT_TRUE(asUnprivilegedUser([&] {
            return !browser.saveTyped(c.typed) &&
                   browser.status() == "Cannot write " + c.named + ": " + std::strerror(EACCES);
        }));
        // The refused file must still read "old".
        EXPECT_TRUE(readText(c.named) == "old") << "kept as it was";
    }
    // The refused save leaves the Locked link a link.
    ASSERT_EQ(::lstat((saves + "/Locked.vstpreset").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The menu's verdict on a user-folder file follows the file: one copied over in place (the same
// inode) or made anew is read again. The verdicts here take every file as settled (a wall
// clock an hour ahead), so only the stamps tell a change.
TEST_F(PresetBrowserModel, PresetReplacingAForeignFileIsListedAtTheNextMenuOpening)
{
    const std::string user = folder("user");
    const Bytes ours = VstPresetFile::build(kProcessorClassIdText, bank.data(), 20);
    Bytes foreign = ours;
    // The same file with another class id copied into its header, which makes it foreign to the
    // browser.
    std::memcpy(foreign.data() + 8, "0123456789ABCDEF0123456789ABCDEF", 32);
    const std::string x = user + "/X.vstpreset";
    // An old modification time, as a file copied with its times kept has: the copy over it
    // has the same size, so its times are what tells it apart.
    const auto writeOld = [&](const Bytes& bytes) {
        writeBytes(x, bytes);
        const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, x.c_str(), old, 0), 0);
    };
    // The verdicts' wall clock reads an hour ahead, so every file counts as settled from its first
    // reading.
    PresetVerdicts verdicts({}, {}, [] { return static_cast<int64_t>(std::time(nullptr)) + 3600; });
    PresetBrowser browser(target, PresetSession());
    browser.setFolders(user, folder("factory"));
    browser.setHeaderSources(verdicts, [] { return std::chrono::nanoseconds(0); });
    // Each call builds the menu anew, so each call is a fresh menu opening.
    const auto listed = [&] {
        std::vector<std::string> out;
        describe(browser.buildMenu(), "", out);
        return out;
    };
    const std::vector<std::string> withX{"Save As", "Choose user folder...", "", "User presets", "  X"};
    const std::vector<std::string> withoutX{"Save As", "Choose user folder...", ""};

    writeOld(foreign);
    // A foreign X is left out. Opening the menu twice reads its header only once.
    EXPECT_EQ(listed(), withoutX);
    EXPECT_EQ(listed(), withoutX);
    EXPECT_EQ(verdicts.headerReads(), 1u) << "an unchanged file is not read again";
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(x.c_str(), &before), 0);
    // Copied over in place: the same inode.
    std::ofstream(x, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size()));
    ASSERT_EQ(::stat(x.c_str(), &after), 0);
    // The inode is unchanged, so the new verdict can come only from the stamps that the write
    // changed. X now appears.
    ASSERT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(listed(), withX);
    EXPECT_EQ(browser.presetList(), std::vector<std::string>{x});

    // Removed and made again: foreign, then ours.
    ASSERT_EQ(::unlink(x.c_str()), 0);
    // X is made again with the same old time each time. The verdict follows the new file's
    // contents: foreign is left out, ours is listed.
    writeOld(foreign);
    EXPECT_EQ(listed(), withoutX);
    ASSERT_EQ(::unlink(x.c_str()), 0);
    writeOld(ours);
    EXPECT_EQ(listed(), withX);
}

// 10,000 files at the top of the user folder, on a simulated clock that each stat and header
// read moves on (one file is very slow): the opening and every idle tick read only while their
// budget lasts, the list holds what is known in its final order, and the ticks bring the rest.
TEST_F(PresetBrowserModel, TenThousandFilesAreReadWithinTheBudgetOfEachTick)
{
    const std::string user = folder("user");
    const std::string factory = folder("factory");
    const Bytes ours = VstPresetFile::build(kProcessorClassIdText, bank.data(), 20);
    Bytes foreign = ours;
    std::memcpy(foreign.data() + 8, "0123456789ABCDEF0123456789ABCDEF", 32);
    constexpr int kFiles = 10000;
    std::vector<std::string> expected;
    char name[64];
    for (int i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof(name), "/u%05d.vstpreset", i);
        // Every third file (i % 3 == 1) is foreign. The other files, then the factory preset, make
        // up expected, the list's final contents in order.
        writeBytes(user + name, i % 3 == 1 ? foreign : ours);
        if (i % 3 != 1)
            expected.push_back(user + name);
    }
    writeBytes(factory + "/Factory.vstpreset", ours);
    expected.push_back(factory + "/Factory.vstpreset");
    // This file's header read costs 25 ms against 700 microseconds for every other file.
    const std::string slow = user + "/u04321.vstpreset";

    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    nanoseconds now{0};
    std::string lastFile;
    nanoseconds lastFileCost{0};
    // spend moves the simulated clock and totals the current file's cost so far. The total
    // restarts when a new file begins, so one file's stat and header read add up.
    const auto spend = [&](const std::string& p, nanoseconds cost) {
        if (p != lastFile)
            lastFile = p, lastFileCost = nanoseconds(0);
        lastFileCost += cost;
        now += cost;
    };
    PresetVerdicts verdicts(
        [&](const std::string& p, FileStamp& s) {
            spend(p, microseconds(30));
            return fileStampOf(p, s);
        },
        [&](const std::string& p) {
            spend(p, p == slow ? microseconds(25000) : microseconds(700));
            return isOwnPresetFile(p);
        },
        [] { return static_cast<int64_t>(std::time(nullptr)) + 3600; });
    PresetBrowser browser(target, PresetSession());
    browser.setFolders(user, factory);
    browser.setHeaderSources(verdicts, [&now] { return now; });

    // The time a call spent less its last file's (which began before the deadline).
    const auto overBudget = [&](auto&& call) {
        const nanoseconds start = now;
        call();
        return now - start - lastFileCost;
    };
    // The list is always the known part of the final one, in its order.
    const auto isKnownPart = [&] {
        const std::vector<std::string>& list = browser.presetList();
        return !list.empty() && list.back() == expected.back() &&
               std::equal(list.begin(), list.end() - 1, expected.begin());
    };
    // In the second round the verdicts are already known, but each stamp still costs 30
    // microseconds. The rescan therefore again leaves more than 9000 files waiting.
    for (const char* round : {"first opening, nothing known", "again, every verdict known"}) {
        SCOPED_TRACE(round);
        EXPECT_LT(overBudget([&] { browser.rescanAtOpen(); }).count(), PresetBrowser::kHeaderBudget.count());
        EXPECT_GT(browser.headersWaiting(), 9000u);
        EXPECT_TRUE(isKnownPart());
        int ticks = 0;
        nanoseconds worst{0};
        // The 100000-tick cap stops the loop if the waiting count never reaches zero.
        while (browser.headersWaiting() > 0 && ticks < 100000) {
            const size_t waiting = browser.headersWaiting();
            PresetBrowser::PollResult polled = PresetBrowser::PollResult::Nothing;
            const nanoseconds over = overBudget([&] { polled = browser.poll(); });
            worst = std::max(worst, over);
            ASSERT_LT(over.count(), PresetBrowser::kHeaderBudget.count()) << "nanoseconds";
            // Each tick must take the waiting count down by at least one, the slow file included.
            ASSERT_LT(browser.headersWaiting(), waiting) << "each tick reads at least one file";
            ASSERT_NE(polled, PresetBrowser::PollResult::Changed) << "the status stays";
            ASSERT_TRUE(isKnownPart());
            ++ticks;
        }
        EXPECT_EQ(browser.presetList(), expected);
        EXPECT_GT(ticks, 10) << "spread over many ticks";
    }
    // Exactly one header read per user file, all of them in the first round.
    EXPECT_EQ(verdicts.headerReads(), static_cast<uint64_t>(kFiles)) << "the second round read stamps only";

    // The menu shows what is known and says what is still being read.
    PresetVerdicts fresh([&](const std::string& p, FileStamp& s) { return now += microseconds(30), fileStampOf(p, s); },
                         [&](const std::string& p) { return now += microseconds(700), isOwnPresetFile(p); });
    browser.setHeaderSources(fresh, [&now] { return now; });
    const PresetMenuEntry& user_level = browser.buildMenu().children.back();
    ASSERT_EQ(user_level.title, PresetBrowser::kUserMenuTitle);
    // The user sub-menu ends with a note whose text waitingText gives for the current waiting
    // count.
    EXPECT_EQ(user_level.children.back().title, waitingText(browser.headersWaiting()));
    EXPECT_EQ(user_level.children.back().kind, PresetMenuEntry::Kind::Note);
    int ticks = 0;
    while (browser.headersWaiting() > 0 && ticks++ < 100000)
        browser.poll();
    const PresetMenuEntry& done = browser.menu().children.back();
    ASSERT_EQ(done.title, PresetBrowser::kUserMenuTitle);
    // Once everything is read, the user sub-menu holds every expected entry but the factory file,
    // ending with u09999, and the note is gone.
    EXPECT_EQ(done.children.size(), expected.size() - 1) << "every preset, and the note gone";
    EXPECT_EQ(done.children.back().title, "u09999");
}

// File names as the file system has them: a backslash is part of the name, a control character
// shows as a mark on the one row of its entry.
TEST_F(PresetBrowserModel, OddFileNamesShowAsTheyAreOnOneRow)
{
    target.state = bank;
    const std::string factory = folder("factory");
    const struct {
        std::string file;
        std::string title;
    } cases[] = {
        {"back\\slash", "back\\slash"},
        {"new\nline\n", "new\xEF\xBF\xBDline\xEF\xBF\xBD"},
        {"tab\tesc\x1b"
         "del\x7f",
         "tab\xEF\xBF\xBD"
         "esc\xEF\xBF\xBD"
         "del\xEF\xBF\xBD"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases)
        preset("factory/" + c.file + ".vstpreset");
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", factory);
    // Each control character (newline, tab, escape, delete) becomes the same three-byte mark in
    // the title. A backslash and valid multi-byte bytes are left as they are.
    const PresetMenuEntry& menu = browser.buildMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string file = factory + "/" + c.file + ".vstpreset";
        // Entries are found by path, since the titles differ from the file names.
        const auto entry = std::find_if(menu.children.begin(), menu.children.end(),
                                        [&](const PresetMenuEntry& e) { return e.path == file; });
        ASSERT_NE(entry, menu.children.end());
        EXPECT_EQ(entry->title, c.title);
        ASSERT_TRUE(browser.loadPreset(file));
        // presetName keeps the raw name, control characters included.
        EXPECT_EQ(browser.presetName(), c.file) << "the name itself stays as it is";
    }
    // fileStem splits only on '/'. A backslash stays inside the stem, and a dot before a later
    // slash is not taken as an extension.
    EXPECT_EQ(fileStem("/a/back\\slash.vstpreset"), "back\\slash");
    EXPECT_EQ(fileStem("a\\b.c/d"), "d");
}

TEST_F(PresetBrowserModel, DialogStillOpenWhenTheEditorClosesIsEnded)
{
    // The stub writes "started", then waits on a two-minute sleep. On SIGTERM it kills the sleep,
    // writes "ended" and exits, so "ended" appears only if the dialog is signalled.
    stubProgram("zenity", "trap 'kill $!; echo ended > \"" + path("ended") + "\"; exit 0' TERM\n" +
                              "echo started > \"" + path("started") + "\"\n/bin/sleep 120 & wait");
    {
        PresetBrowser browser(target, PresetSession());
        browser.setFolders("", product());
        ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
        // Waits until the dialog surely runs before the browser goes out of scope.
        ASSERT_TRUE(waitFor([&] { return exists(path("started")); }));
    }
    // Destroying the browser at the end of the block must end the dialog still running.
    EXPECT_TRUE(waitFor([&] { return exists(path("ended")); }));
}

// A child reaped behind our back (a host's own waitpid(-1), or the system for a host that
// ignores SIGCHLD) leaves its process id free for another process: ending or reaping the child
// later must never reach that one.
TEST(ChildProcessHandle, ReapedChildIsNeverSignalledOrReapedThroughARecycledId)
{
    ChildProcess child;
    ASSERT_TRUE(child.start("/bin/sh", {"-c", "exit 0"}));
    const pid_t pid = child.pid();
    int status = 0;
    // The child is reaped here, outside ChildProcess, as a host's own waitpid would do, which
    // frees its id.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // Another process of ours takes the id (the kernel hands out the next one after
    // ns_last_pid).
    pid_t victim = -1;
    // Up to five tries to make a new fork get the freed id. Writing pid - 1 to ns_last_pid makes
    // the kernel hand out pid next; a fork that got another id is killed and reaped before the
    // next try.
    for (int attempt = 0; attempt < 5 && victim != pid; ++attempt) {
        if (victim > 0) {
            ::kill(victim, SIGKILL);
            ::waitpid(victim, &status, 0);
        }
        // Without the file, or without the right to write it, the test is skipped rather than
        // failed.
        FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (!last)
            GTEST_SKIP() << "process ids cannot be chosen here";
        const bool set = std::fprintf(last, "%d", pid - 1) > 0;
        if (std::fclose(last) != 0 || !set)
            GTEST_SKIP() << "process ids cannot be chosen here";
        victim = ::fork();
        // The forked child only pauses until it is killed.
        if (victim == 0) {
            for (;;)
                ::pause();
        }
        ASSERT_GT(victim, 0);
    }
    // If every try missed, the stray process is killed and reaped, and the test is skipped.
    if (victim != pid) {
        ::kill(victim, SIGKILL);
        ::waitpid(victim, &status, 0);
        GTEST_SKIP() << "the id went to another process";
    }

    // Once the child is abandoned, reapAbandonedChildren may neither signal nor wait on the id
    // that the victim now holds.
    child.abandon();
    reapAbandonedChildren();
    // No waiting needed: a SIGTERM sent to the victim would have fixed its end as SIGTERM the
    // moment it was sent, whatever the kill below does.
    EXPECT_EQ(::waitpid(victim, &status, WNOHANG), 0) << "the process now holding the id still runs";
    ::kill(victim, SIGKILL);
    // The status can still be collected here, which shows that nothing reaped through the recycled
    // id.
    EXPECT_EQ(::waitpid(victim, &status, 0), victim) << "and its end is still ours to collect";
    // The victim's end must be the test's own SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(PresetBrowserModel, RenamingTakesOnlyAUsableName)
{
    PresetBrowser browser(target, PresetSession());
    // The colon and the question mark are removed, and spaces and dots at the ends are trimmed,
    // giving "Deep Bass". The target hears the same name.
    browser.renamePreset("  Deep: Bass?. ");
    EXPECT_EQ(browser.presetName(), "Deep Bass");
    EXPECT_EQ(target.name, "Deep Bass");
    // A name with nothing usable left is ignored, and the previous name stays.
    browser.renamePreset("???");
    EXPECT_EQ(browser.presetName(), "Deep Bass");
}

TEST_F(PresetBrowserModel, WebLinksOpenOnlyWebAddresses)
{
    stubProgram("xdg-open", "printf '%s\\n' \"$@\" > '" + path("opened") + "'");
    // Each address is refused: a file scheme, an option-like word, an embedded space or newline,
    // and a script scheme.
    for (const char* bad : {"file:///etc/passwd", "--help", "https://x y", "https://x\n", "javascript:alert(1)"})
        EXPECT_FALSE(openWebLink(bad)) << bad;
    ASSERT_TRUE(openUserManual());
    // The manual's address reaches xdg-open as its only argument.
    ASSERT_TRUE(waitFor([&] { return readText(path("opened")) == std::string(kUserManualUrl) + "\n"; }));
    // Collects the finished opener that openUserManual left running.
    reapAbandonedChildren();
    noHelperPrograms();
    ::unlink((binDir + "/xdg-open").c_str());
    // With xdg-open gone, openUserManual reports failure.
    EXPECT_FALSE(openUserManual());
}

} // namespace
} // namespace r7qx::testing

// The preset browser's model against a recording target: list orders at open and menu time,
// stepping, loading banks and sound lists, saving through dialogs (stand-in programs on
// PATH) and the editor's own save field, the user folder chooser and the factory presets.
#include "editor/PresetBrowser.h"
#include "editor/PresetFiles.h"
#include "editor/SettingsFile.h"
#include "editor/UserManual.h"
#include "engine/SynthEngine.h"
#include "platform/AppFolders.h"
#include "platform/FileDialog.h"
#include "platform/FileIo.h"
#include "formats/BankContainer.h"
#include "formats/VstPresetFile.h"
#include "tests/presets/PresetTestSupport.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace r7qx::testing {
namespace {

// Stands in for the controller and the processor: holds a state blob that banks replace.
struct RecordingTarget : PresetTarget {
    Bytes state;
    std::vector<std::pair<int, double>> edits;
    int restores = 0;
    int releasedNotes = 0;
    bool hostTakesEdits = true;
    bool processorAcceptsBanks = true;
    std::string name, currentPath, lastSaveFolder;

    bool restoreBank(Bytes& bank) override
    {
        Bytes payload;
        if (!processorAcceptsBanks || !BankContainer::parse(bank.data(), bank.size(), payload))
            return false;
        ++restores;
        state = payload;
        return true;
    }
    bool captureBank(Bytes& bank) override
    {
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
    auto engine = std::make_unique<SynthEngine>();
    engine->setParameter(0, 0, volume);
    return engine->writeState();
}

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
        std::memcpy(&bits, &e.second, 8);
        put32(list, static_cast<uint32_t>(bits));
        put32(list, static_cast<uint32_t>(bits >> 32));
    }
    return VstPresetFile::build(kProcessorClassIdText, list.data(), list.size());
}

// Sets an environment variable for one scope (nullptr unsets it).
class ScopedEnv {
public:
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

mode_t modeOf(const std::string& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class PresetBrowserModel : public PresetFolder {
protected:
    void SetUp() override
    {
        PresetFolder::SetUp();
        noHelperPrograms();
        bank = engineState(0.5f);
    }
    std::string preset(const std::string& relative, float volume = 0.5f)
    {
        const size_t slash = relative.find_last_of('/');
        if (slash != std::string::npos)
            makeFolders(relative.substr(0, slash));
        EXPECT_TRUE(writeBankFile(path(relative), engineState(volume)));
        return path(relative);
    }
    std::vector<std::string> names(const std::vector<std::string>& list) const
    {
        std::vector<std::string> out;
        for (const std::string& p : list)
            out.push_back(p.substr(dir.size() + 1));
        return out;
    }
    // The menu as "title" lines, sub-menus indented.
    static void describe(const PresetMenuEntry& level, const std::string& indent, std::vector<std::string>& out)
    {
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
    for (const char* p : {"factory/b.vstpreset", "factory/A.vstpreset", "factory/aa/x.vstpreset",
                          "factory/empty/readme.txt", "user/mine.vstpreset", "user/sub/deep.vstpreset"})
        preset(p);
    // At the top of the user folder only files of ours count; below it any preset file.
    writeBytes(path("user/foreign.vstpreset"),
               VstPresetFile::build("0123456789ABCDEF0123456789ABCDEF", bank.data(), 20));
    writeBytes(path("user/sub/other.vstpreset"), Bytes(60, 0));

    PresetBrowser browser(target, PresetSession());
    browser.setFolders(path("user"), path("factory"));
    browser.rescanAtOpen();
    EXPECT_EQ(names(browser.presetList()),
              (std::vector<std::string>{"user/mine.vstpreset", "user/sub/deep.vstpreset", "user/sub/other.vstpreset",
                                        "factory/A.vstpreset", "factory/aa/x.vstpreset", "factory/b.vstpreset"}));

    ASSERT_TRUE(browser.loadPreset(path("factory/b.vstpreset")));
    EXPECT_EQ(browser.presetIndex(), 5);
    const PresetMenuEntry& menu = browser.buildMenu();
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"Save As", "Choose user folder...", "", "aa", "  x", "A", "b *",
                                                        "User presets", "  sub", "    deep", "    other", "  mine"}));
    EXPECT_EQ(names(browser.presetList()),
              (std::vector<std::string>{"factory/aa/x.vstpreset", "factory/A.vstpreset", "factory/b.vstpreset",
                                        "user/sub/deep.vstpreset", "user/sub/other.vstpreset", "user/mine.vstpreset"}));
    // The index follows the loaded file into the new order.
    EXPECT_EQ(browser.presetIndex(), 2);
    browser.stepPreset(+1);
    EXPECT_EQ(target.currentPath, path("user/sub/deep.vstpreset")) << "across into the user presets";
    EXPECT_EQ(browser.handleMenuChoice(1), PresetBrowser::PollResult::Changed);
    EXPECT_EQ(target.currentPath, path("factory/A.vstpreset")) << "a menu tag is a place in the menu-time list";
    browser.stepPreset(+2); // only -1 and +1 step
    EXPECT_EQ(browser.presetIndex(), 1);
    browser.stepPreset(+1);
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 3);

    // A rebuild without the loaded file leaves no index.
    ASSERT_EQ(::unlink(path("user/sub/deep.vstpreset").c_str()), 0);
    browser.buildMenu();
    EXPECT_EQ(browser.presetIndex(), -1);
    browser.stepPreset(-1);
    EXPECT_EQ(target.currentPath, path("user/mine.vstpreset")) << "\"<\" without an index loads the last";
}

TEST_F(PresetBrowserModel, SteppingWrapsAndAFailedLoadKeepsItsPlace)
{
    preset("f/1.vstpreset");
    preset("f/2.vstpreset", 0.25f);
    writeBytes(path("f/3.vstpreset"), Bytes(100, 1)); // not a preset at all
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", path("f"));
    browser.rescanAtOpen();
    ASSERT_EQ(browser.presetList().size(), 3u);

    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 0);
    EXPECT_EQ(browser.presetName(), "1");
    EXPECT_EQ(target.name, "1");
    EXPECT_EQ(target.releasedNotes, 1);
    browser.stepPreset(+1);
    EXPECT_EQ(target.state, engineState(0.25f));
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 2);
    EXPECT_EQ(browser.status(), "Preset unavailable");
    EXPECT_EQ(browser.presetName(), "2") << "nothing else changes";
    browser.stepPreset(+1);
    EXPECT_EQ(browser.presetIndex(), 0) << "wraps to the first";
    EXPECT_EQ(browser.status(), "");

    // A damaged bank never reaches the processor; a processor refusing one fails the load.
    Bytes damaged = VstPresetFile::build(kProcessorClassIdText, BankContainer::build(bank.data(), bank.size()).data(),
                                         bank.size() + 16);
    damaged[48 + 20] ^= 1;
    writeBytes(path("f/2.vstpreset"), damaged);
    const int restores = target.restores;
    EXPECT_FALSE(browser.loadPreset(path("f/2.vstpreset")));
    EXPECT_EQ(target.restores, restores);
    target.processorAcceptsBanks = false;
    EXPECT_FALSE(browser.loadPreset(path("f/1.vstpreset")));
    EXPECT_EQ(browser.status(), "Preset unavailable");
}

TEST_F(PresetBrowserModel, SoundListsSetParametersInIdOrderAndMustReachTheHost)
{
    makeFolders("f");
    writeBytes(path("f/sound.vstpreset"), soundListPreset({{3, 0.25}, {0, 0.75}}));
    PresetBrowser browser(target, PresetSession());
    ASSERT_TRUE(browser.loadPreset(path("f/sound.vstpreset")));
    EXPECT_EQ(target.edits, (std::vector<std::pair<int, double>>{{0, 0.75}, {3, 0.25}}));
    EXPECT_EQ(browser.presetName(), "sound");

    target.hostTakesEdits = false;
    EXPECT_FALSE(browser.loadPreset(path("f/sound.vstpreset")));
    EXPECT_EQ(browser.status(), "Preset unavailable");

    // A value outside 0..1 refuses the whole list before anything is set.
    target.hostTakesEdits = true;
    target.edits.clear();
    writeBytes(path("f/bad.vstpreset"), soundListPreset({{0, 0.5}, {3, 1.5}}));
    EXPECT_FALSE(browser.loadPreset(path("f/bad.vstpreset")));
    EXPECT_TRUE(target.edits.empty());
}

TEST_F(PresetBrowserModel, HostileNamesNeverLeaveTheChosenFolder)
{
    target.state = bank;
    const std::string saves = folder("saves");
    PresetSession restored;
    restored.presetName = "../../../../tmp/escape";
    restored.lastSaveFolder = saves;
    PresetBrowser browser(target, restored);
    EXPECT_EQ(browser.defaultSaveFileName(), "escape.vstpreset");
    EXPECT_EQ(browser.defaultSaveFolder(), saves);
    for (const char* hostile : {"..", ".", "/", ":?*"}) {
        PresetSession s;
        s.presetName = hostile;
        EXPECT_EQ(PresetBrowser(target, s).defaultSaveFileName(), "R7QX preset.vstpreset") << hostile;
    }

    ASSERT_TRUE(browser.saveTyped("../up/.Sneaky"));
    EXPECT_TRUE(exists(saves + "/Sneaky.vstpreset"));
    EXPECT_EQ(browser.status(), "Sound + 8 patterns saved");
    EXPECT_EQ(target.currentPath, saves + "/Sneaky.vstpreset");
    EXPECT_FALSE(browser.saveTyped(".."));
    EXPECT_EQ(browser.status(), "Save failed");

    // A save, then a load: the same state comes back.
    target.state = engineState(0.125f);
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
    stubProgram("zenity", "printf '%s\\n' \"$@\" > '" + path("args") + "'\necho '" + chosen + "/My Bass'");
    PresetSession session;
    session.presetName = "Init R7QX";
    PresetBrowser browser(target, session);
    browser.setFolders("", product());
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    EXPECT_EQ(browser.startSave(), PresetBrowser::SaveStart::Busy);
    PresetBrowser::PollResult result = PresetBrowser::PollResult::Nothing;
    ASSERT_TRUE(waitFor([&] { return (result = browser.poll()) != PresetBrowser::PollResult::Nothing; }));
    EXPECT_EQ(result, PresetBrowser::PollResult::Changed);
    EXPECT_TRUE(exists(chosen + "/My Bass.vstpreset"));
    EXPECT_EQ(browser.presetName(), "My Bass");
    EXPECT_EQ(target.lastSaveFolder, chosen);
    EXPECT_EQ(browser.defaultSaveFolder(), chosen);
    const std::string args = readText(path("args"));
    EXPECT_NE(args.find("--save\n"), std::string::npos);
    EXPECT_NE(args.find("--filename=" + product() + "/Init R7QX.vstpreset\n"), std::string::npos) << args;
    EXPECT_TRUE(exists(product())) << "the product folder is made for the dialog to start in";

    // Cancelled: nothing happens. A dialog program that fails hands over to the editor's field.
    stubProgram("zenity", "exit 1");
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    const std::string statusBefore = browser.status();
    ASSERT_TRUE(waitFor([&] {
        EXPECT_EQ(browser.poll(), PresetBrowser::PollResult::Nothing);
        return !browser.dialogRunning();
    }));
    EXPECT_EQ(browser.status(), statusBefore);
    stubProgram("zenity", "echo 'relative/path'");
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    ASSERT_TRUE(waitFor([&] { return (result = browser.poll()) != PresetBrowser::PollResult::Nothing; }));
    EXPECT_EQ(result, PresetBrowser::PollResult::ShowSaveOverlay);
    ::unlink((binDir + "/zenity").c_str());
    EXPECT_EQ(browser.startSave(), PresetBrowser::SaveStart::UseOverlay);
    EXPECT_EQ(browser.handleMenuChoice(PresetBrowser::kTagSaveAs), PresetBrowser::PollResult::ShowSaveOverlay);
    EXPECT_EQ(browser.handleMenuChoice(PresetBrowser::kTagChooseUserFolder), PresetBrowser::PollResult::Changed);
    EXPECT_EQ(browser.status(), "File dialog unavailable");
}

TEST_F(PresetBrowserModel, KdialogIsUsedWhenItIsTheOneInstalled)
{
    target.state = bank;
    const std::string chosen = folder("k");
    stubProgram("kdialog", "printf '%s\\n' \"$@\" > '" + path("args") + "'\necho '" + chosen + "/Lead.vstpreset'");
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", chosen);
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    ASSERT_TRUE(waitFor([&] { return browser.poll() != PresetBrowser::PollResult::Nothing; }));
    EXPECT_TRUE(exists(chosen + "/Lead.vstpreset"));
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
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", chosen);
    ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
    const bool answered = waitFor([&] { return browser.poll() != PresetBrowser::PollResult::Nothing; });
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(exists(chosen + "/Reaped.vstpreset"));
}

TEST_F(PresetBrowserModel, ChosenUserFolderIsStoredAndScanned)
{
    const std::string user = folder("my presets");
    preset("my presets/Mine.vstpreset");
    stubProgram("zenity", "echo '" + user + "'");
    PresetBrowser browser(target, PresetSession());
    browser.setFolders("", product());
    browser.rescanAtOpen();
    EXPECT_TRUE(browser.presetList().empty());
    ASSERT_TRUE(browser.startChooseUserFolder());
    ASSERT_TRUE(waitFor([&] { return browser.poll() == PresetBrowser::PollResult::Changed; }));
    EXPECT_EQ(readUserPresetPath(), user);
    EXPECT_EQ(browser.userFolder(), user);
    EXPECT_EQ(names(browser.presetList()), (std::vector<std::string>{"my presets/Mine.vstpreset"}));
    EXPECT_EQ(browser.status(), "User folder set");

    EXPECT_FALSE(browser.chooseUserFolder("relative"));
    EXPECT_EQ(browser.status(), "User folder not usable");
    EXPECT_EQ(readUserPresetPath(), user);

    // A next editor session takes it from the settings file.
    PresetBrowser next(target, PresetSession());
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
    EXPECT_EQ(installFactoryPresets(path("bundle"), product()), 1);
    EXPECT_EQ(readBytes(product() + "/Bass/One.vstpreset"), readBytes(path("bundle/Presets/Bass/One.vstpreset")));
    EXPECT_EQ(readText(product() + "/Two.vstpreset"), "the user's own");
    EXPECT_FALSE(exists(product() + "/readme.txt"));
    EXPECT_EQ(installFactoryPresets(path("bundle"), product()), 0);
    EXPECT_EQ(installFactoryPresets(path("no-bundle"), product()), 0);
}

TEST_F(PresetBrowserModel, HomeWithoutLocalShareGetsItsFoldersOnFirstUse)
{
    const std::string home = folder("home");
    preset("bundle/Presets/Bass/One.vstpreset");
    ScopedEnv noDataHome("XDG_DATA_HOME", nullptr);
    ScopedEnv freshHome("HOME", home.c_str());
    const std::string productFolder = home + "/.local/share/Tarnwell/R7QX";
    ASSERT_EQ(applicationSupportFolder(), productFolder);
    ASSERT_FALSE(exists(home + "/.local"));

    target.state = bank;
    PresetBrowser browser(target, PresetSession());
    browser.useDefaultFolders();
    browser.onEditorOpen(path("bundle"));
    EXPECT_EQ(browser.status(), "");
    EXPECT_EQ(browser.presetList(), (std::vector<std::string>{productFolder + "/Bass/One.vstpreset"}));
    // The base folders are private, as the XDG rules ask of those an application makes.
    const mode_t umask = ::umask(022);
    ::umask(umask);
    EXPECT_EQ(modeOf(home + "/.local"), 0700 & ~umask);
    EXPECT_EQ(modeOf(home + "/.local/share"), 0700 & ~umask);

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
    ScopedEnv dataHome("XDG_DATA_HOME", path("plain-file").c_str());
    const std::string cannotMake =
        "Cannot create folder " + path("plain-file/Tarnwell/R7QX") + ": " + std::strerror(ENOTDIR);
    preset("bundle/Presets/One.vstpreset");
    target.state = bank;
    PresetBrowser browser(target, PresetSession());
    browser.useDefaultFolders();
    browser.onEditorOpen(path("bundle"));
    EXPECT_EQ(browser.status(), cannotMake) << "the factory presets have nowhere to go";
    EXPECT_FALSE(browser.saveTyped("Name"));
    EXPECT_EQ(browser.status(), cannotMake);
    EXPECT_EQ(browser.startSave(), PresetBrowser::SaveStart::UseOverlay);
    EXPECT_EQ(browser.status(), cannotMake);
    EXPECT_FALSE(browser.chooseUserFolder(folder("user")));
    EXPECT_EQ(browser.status(), cannotMake) << "the settings file cannot be written";
    IoFailure failure;
    EXPECT_FALSE(saveInterfaceScale(1.5, &failure));
    EXPECT_EQ(ioFailureText(failure), cannotMake);

    // The folder is there, the file cannot be put in it.
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    browser.useDefaultFolders();
    makeFolders("Tarnwell/R7QX/Taken.vstpreset");
    EXPECT_FALSE(browser.saveTyped("Taken"));
    EXPECT_EQ(browser.status(), "Cannot write " + product() + "/Taken.vstpreset: " + std::strerror(EISDIR));
    // What is no folder's fault keeps its own words.
    EXPECT_FALSE(browser.saveTyped(".."));
    EXPECT_EQ(browser.status(), "Save failed");
    target.state.clear();
    EXPECT_FALSE(browser.saveTyped("Nothing captured"));
    EXPECT_EQ(browser.status(), "Save failed");
    EXPECT_FALSE(browser.chooseUserFolder(path("nowhere")));
    EXPECT_EQ(browser.status(), "User folder not usable");
}

TEST_F(PresetBrowserModel, LargeFoldersAreListedInOrderAndACutSaysWhatIsLeftOut)
{
    // Written last to first, so that no listing order happens to be the sorted one.
    makeFolders("many");
    const Bytes file = VstPresetFile::build(kProcessorClassIdText, bank.data(), 20);
    char name[32];
    for (int i = 5000; i >= 1; --i) {
        std::snprintf(name, sizeof(name), "many/p%04d.vstpreset", i);
        writeBytes(path(name), file);
    }
    // The same files as the user folder, through a link: their headers are read too.
    ASSERT_EQ(::symlink(path("many").c_str(), path("user").c_str()), 0);
    PresetBrowser browser(target, PresetSession());
    browser.setFolders(path("user"), path("many"));
    browser.rescanAtOpen();
    // One turn of header reads at open; the other files join from the idle tick.
    const size_t turn = PresetBrowser::kHeaderReadsPerTurn;
    EXPECT_EQ(browser.presetList().size(), turn + 5000);
    EXPECT_EQ(browser.presetList()[turn - 1], path(std::string("user/p") + std::to_string(turn) + ".vstpreset"));
    EXPECT_EQ(browser.headersWaiting(), 5000 - turn);
    int ticks = 0;
    PresetBrowser::PollResult polled = PresetBrowser::PollResult::Nothing;
    while ((polled = browser.poll()) == PresetBrowser::PollResult::Nothing && ticks < 100)
        ++ticks;
    EXPECT_EQ(polled, PresetBrowser::PollResult::ListChanged);
    EXPECT_EQ(ticks, static_cast<int>((5000 - turn + turn - 1) / turn) - 1);
    EXPECT_EQ(browser.headersWaiting(), 0u);
    ASSERT_EQ(browser.presetList().size(), 10000u);
    EXPECT_EQ(browser.presetList().front(), path("user/p0001.vstpreset"));
    EXPECT_EQ(browser.presetList()[5000], path("many/p0001.vstpreset"));
    EXPECT_EQ(browser.presetList().back(), path("many/p5000.vstpreset"));
    EXPECT_TRUE(std::is_sorted(browser.presetList().begin(), browser.presetList().begin() + 5000));
    EXPECT_EQ(browser.buildMenu().children.back().kind, PresetMenuEntry::Kind::Folder) << "nothing cut";

    FolderScanLimits limits;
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
    EXPECT_EQ(cut.title, "... 904 more presets not listed");
    const PresetMenuEntry& user = menu.children[menu.children.size() - 2];
    ASSERT_EQ(user.title, PresetBrowser::kUserMenuTitle);
    EXPECT_EQ(user.children.back().title, "... 904 more presets not listed");
    EXPECT_EQ(user.children[user.children.size() - 2].title, "p4096");
    EXPECT_EQ(menu.children[menu.children.size() - 3].title, "p4096");
    EXPECT_EQ(browser.handleMenuChoice(cut.tag), PresetBrowser::PollResult::Nothing);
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
        const mode_t old = ::umask(umask);
        const bool saved = browser.saveTyped("New") && saveInterfaceScale(0.75);
        ::umask(old);
        ASSERT_TRUE(saved);
        EXPECT_EQ(modeOf(saves + "/New.vstpreset"), 0644 & ~umask);
        EXPECT_EQ(modeOf(conf), 0644 & ~umask);
    }
}

TEST_F(PresetBrowserModel, DialogStillOpenWhenTheEditorClosesIsEnded)
{
    stubProgram("zenity", "trap 'kill $!; echo ended > \"" + path("ended") + "\"; exit 0' TERM\n" +
                              "echo started > \"" + path("started") + "\"\n/bin/sleep 120 & wait");
    {
        PresetBrowser browser(target, PresetSession());
        browser.setFolders("", product());
        ASSERT_EQ(browser.startSave(), PresetBrowser::SaveStart::DialogRunning);
        ASSERT_TRUE(waitFor([&] { return exists(path("started")); }));
    }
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
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // Another process of ours takes the id (the kernel hands out the next one after
    // ns_last_pid).
    pid_t victim = -1;
    for (int attempt = 0; attempt < 5 && victim != pid; ++attempt) {
        if (victim > 0) {
            ::kill(victim, SIGKILL);
            ::waitpid(victim, &status, 0);
        }
        FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (!last)
            GTEST_SKIP() << "process ids cannot be chosen here";
        const bool set = std::fprintf(last, "%d", pid - 1) > 0;
        if (std::fclose(last) != 0 || !set)
            GTEST_SKIP() << "process ids cannot be chosen here";
        victim = ::fork();
        if (victim == 0) {
            for (;;)
                ::pause();
        }
        ASSERT_GT(victim, 0);
    }
    if (victim != pid) {
        ::kill(victim, SIGKILL);
        ::waitpid(victim, &status, 0);
        GTEST_SKIP() << "the id went to another process";
    }

    child.abandon();
    reapAbandonedChildren();
    // No waiting needed: a SIGTERM sent to the victim would have fixed its end as SIGTERM the
    // moment it was sent, whatever the kill below does.
    EXPECT_EQ(::waitpid(victim, &status, WNOHANG), 0) << "the process now holding the id still runs";
    ::kill(victim, SIGKILL);
    EXPECT_EQ(::waitpid(victim, &status, 0), victim) << "and its end is still ours to collect";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(PresetBrowserModel, RenamingTakesOnlyAUsableName)
{
    PresetBrowser browser(target, PresetSession());
    browser.renamePreset("  Deep: Bass?. ");
    EXPECT_EQ(browser.presetName(), "Deep Bass");
    EXPECT_EQ(target.name, "Deep Bass");
    browser.renamePreset("???");
    EXPECT_EQ(browser.presetName(), "Deep Bass");
}

TEST_F(PresetBrowserModel, WebLinksOpenOnlyWebAddresses)
{
    stubProgram("xdg-open", "printf '%s\\n' \"$@\" > '" + path("opened") + "'");
    for (const char* bad : {"file:///etc/passwd", "--help", "https://x y", "https://x\n", "javascript:alert(1)"})
        EXPECT_FALSE(openWebLink(bad)) << bad;
    ASSERT_TRUE(openUserManual());
    ASSERT_TRUE(waitFor([&] { return readText(path("opened")) == std::string(kUserManualUrl) + "\n"; }));
    reapAbandonedChildren();
    noHelperPrograms();
    ::unlink((binDir + "/xdg-open").c_str());
    EXPECT_FALSE(openUserManual());
}

} // namespace
} // namespace r7qx::testing

// The preset browser's model against a recording target: list orders at open and menu time,
// stepping, loading banks and sound lists, saving through dialogs (stand-in programs on
// PATH) and the editor's own save field, the user folder chooser and the factory presets.
#include "editor/PresetBrowser.h"
#include "editor/PresetFiles.h"
#include "editor/SettingsFile.h"
#include "editor/UserManual.h"
#include "engine/SynthEngine.h"
#include "platform/FileDialog.h"
#include "formats/BankContainer.h"
#include "formats/VstPresetFile.h"
#include "tests/presets/PresetTestSupport.h"

#include <signal.h>

#include <gtest/gtest.h>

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

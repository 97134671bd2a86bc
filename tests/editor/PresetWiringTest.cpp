// The preset browser in the open editor, driven through the frame as a window drives it: the
// top bar's "<", ">", "v" and SAVE, the preset menu in the internal menu, the name field, the
// save overlay, the dialogs (stand-in programs on PATH, polled by the idle tick), the user
// folder chooser and the interface scale kept in the settings file. Every test has its own
// data folder (XDG_DATA_HOME) and only its stand-ins on PATH.
#include "EditorFakes.h"
#include "PanelTestAccess.h"

#include "editor/PanelPresets.h"
#include "editor/PresetFiles.h"
#include "editor/PresetVerdicts.h"
#include "editor/SettingsFile.h"
#include "editor/UserManual.h"
#include "editor/VectorQ44MEditor.h"
#include "engine/SynthEngine.h"
#include "host/PlugFrame.h"
#include "host/RunLoop.h"
#include "platform/AppFolders.h"
#include "platform/FolderScan.h"
#include "formats/BankContainer.h"
#include "formats/VstPresetFile.h"
#include "tests/presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

using namespace Steinberg;
using namespace r7qx::editor;
using namespace r7qx::editor::test;

namespace r7qx::testing {
namespace {

// The controller with the processor's bank exchange: a capture returns `state`, a restore
// takes the bank's payload as the new state.
class BankController : public FakeController {
public:
    // The processor's current state. A capture hands it out as the bank, and an empty state makes
    // the capture fail.
    Bytes state;
    // Counts successful restores, so a test can show that a blocked click loaded nothing.
    int restores = 0;

    // A restore unwraps the bank's container. A bank that fails to parse leaves state and restores
    // unchanged and reports failure.
    bool bankRoundTrip(bool capture, Bytes& bank) override
    {
        if (capture) {
            bank = state;
            return !state.empty();
        }
        Bytes payload;
        if (!BankContainer::parse(bank.data(), bank.size(), payload))
            return false;
        state = payload;
        ++restores;
        return true;
    }
    // Returns the controller to nothing loaded: no path, no save folder, index -1, the default
    // name and an empty message log. Each case then starts like a first open.
    void forgetPreset()
    {
        presetPath.clear();
        saveFolder.clear();
        presetIndex = -1;
        displayedName = "Init R7QX";
        messages.clear();
    }
};

// Top-bar points in view units at zoom 1; click multiplies them by the current zoom.
const ui::Point kPrevious{422, 43};
const ui::Point kNext{454, 43};
const ui::Point kMenuButton{755, 43};
const ui::Point kSaveButton{819, 43};
const ui::Point kNameField{600, 43};
// The save overlay's CANCEL and SAVE buttons.
const ui::Point kOverlayCancel{612, 421};
const ui::Point kOverlaySave{722, 421};

// PresetFolder gives each test its own data folder and PATH. This fixture adds the bank
// controller, an editor built per test, and helpers that drive it by clicks and keys.
class PresetWiring : public PresetFolder {
protected:
    void SetUp() override
    {
        PresetFolder::SetUp();
        // No dialog program on PATH by default, so SAVE opens the overlay unless a test installs
        // one.
        noHelperPrograms();
        // The processor starts from the known state named "Init".
        controller.state = stateFor("Init");
    }
    void TearDown() override
    {
        // Removes a still-open editor before the base class tears down the folders it may be
        // reading.
        if (view)
            view->removed();
        view = nullptr;
        PresetFolder::TearDown();
    }

    // Builds the view over the bank controller and the settings-file scale store. The test fails
    // unless the attach succeeds and the preset browser exists.
    void openEditor()
    {
        view = owned(new VectorQ44MEditor(&controller, nullptr, &scaleStore,
                                          [this](ui::Frame& f, void*) -> std::unique_ptr<ui::PlatformWindow> {
                                              return std::make_unique<HeadlessWindow>(f, windows);
                                          }));
        view->setFrame(plugFrame);
        ASSERT_EQ(view->attached(&parent, kPlatformTypeX11EmbedWindowID), kResultTrue);
        ASSERT_NE(view->presets(), nullptr);
    }
    void closeEditor()
    {
        view->removed();
        view = nullptr;
    }
    PanelQ44M& panel() { return *view->panel(); }
    PanelPresets& presets() { return *view->presets(); }
    ui::Frame& frame() { return *view->frame(); }

    // A press and release at a point of the canvas (in view units, whatever the zoom).
    void click(ui::Point p)
    {
        // The render before the press lays out the current state for the hit-test; the render
        // after it shows what the click changed.
        frame().render();
        const double z = frame().zoom();
        // Each click moves the time stamp on by a whole second, so two separate clicks never pair
        // up as a double click.
        clock += 1000;
        frame().mouseDown({p.x * z, p.y * z}, ui::buttons::kLeft, clock);
        frame().mouseUp({p.x * z, p.y * z}, ui::buttons::kLeft);
        frame().render();
    }
    void doubleClick(ui::Point p)
    {
        click(p);
        // The second press is stamped 100 ms after the first, so the frame can take the two as a
        // double click.
        frame().mouseDown({p.x, p.y}, ui::buttons::kLeft, clock + 100);
        frame().mouseUp({p.x, p.y}, ui::buttons::kLeft);
        frame().render();
    }
    void key(ui::VirtualKey k)
    {
        ui::KeyEvent e;
        e.key = k;
        frame().keyDown(e);
    }
    void type(const std::string& text)
    {
        for (unsigned char c : text) {
            ui::KeyEvent e;
            e.character = c;
            frame().keyDown(e);
        }
    }
    // Moves the caret to the end and deletes once per character, which empties the field whatever
    // was selected.
    void clearField(const ui::TextEdit& field)
    {
        key(ui::VirtualKey::End);
        for (size_t i = field.text().size(); i > 0; --i)
            key(ui::VirtualKey::Backspace);
    }
    // The internal menu's row `row` (as shown, no scrolling).
    void clickMenuRow(int row)
    {
        const ui::Rect r = menuRect(panel());
        // Rows are 22 units tall, starting 27 below the menu's top, and +10 lands inside the row.
        // Row 4, for example, is at top + 125, centred across the menu.
        click({(r.left + r.right) / 2, r.top + 27 + 22 * row + 10});
    }
    // Runs the idle tick until `done`, for at most ten seconds.
    template <class F>
    bool tickUntil(F done)
    {
        // Each round runs one idle tick, which is what picks up a finished dialog program; waitFor
        // bounds the wait.
        return waitFor([&] {
            view->idleTick();
            return done();
        });
    }

    // A real engine state (banks must pass the container's payload checks), told apart from
    // the others by its volume and known by `name`.
    const Bytes& stateFor(const std::string& name)
    {
        // Each name is built once and cached, so the same name always gives the same bytes.
        auto it = states_.find(name);
        if (it == states_.end()) {
            auto engine = std::make_unique<SynthEngine>();
            // The n-th new name gets n/128: the first 1/128 and the third 3/128. Every state
            // therefore differs, which nameOf relies on.
            engine->setParameter(0, 0, static_cast<float>(states_.size() + 1) / 128.0f);
            it = states_.emplace(name, engine->writeState()).first;
        }
        return it->second;
    }
    // Reverse lookup by exact bytes. A state not made by stateFor reads as "(unknown state)".
    std::string nameOf(const Bytes& state) const
    {
        for (const auto& [name, bytes] : states_)
            if (bytes == state)
                return name;
        return "(unknown state)";
    }
    // The preset the processor holds now.
    std::string loaded() const { return nameOf(controller.state); }

    // Writes a preset file holding the named state under the product folder and returns its full
    // path. Any sub-folder in the relative path is made first, so "aa/x.vstpreset" creates aa.
    std::string preset(const std::string& relative, const std::string& content)
    {
        const std::string p = product() + "/" + relative;
        const size_t slash = relative.rfind('/');
        makeFolders("Tarnwell/R7QX" + (slash == std::string::npos ? std::string() : "/" + relative.substr(0, slash)));
        EXPECT_TRUE(writeBankFile(p, stateFor(content))) << p;
        return p;
    }
    // Reads the file's component state, unwraps the bank container and names the payload. Any read
    // or parse failure gives "(unreadable)".
    std::string savedContent(const std::string& path)
    {
        Bytes state, payload;
        if (!readPresetComponentState(path, state) || !BankContainer::parse(state.data(), state.size(), payload))
            return "(unreadable)";
        return nameOf(payload);
    }
    std::string settingsText() { return readText(product() + "/R7QX.conf"); }
    // Flattens a menu into its titles, with "--" for separators; a null menu gives an empty list.
    std::vector<std::string> menuTitles(ui::OptionMenu* menu)
    {
        std::vector<std::string> titles;
        for (int32_t i = 0; menu && i < menu->count(); ++i)
            titles.push_back(menu->entry(i)->separator ? "--" : menu->entry(i)->title);
        return titles;
    }

    BankController controller;
    SettingsFileScaleStore scaleStore;
    WindowLog windows;
    IPtr<host::RunLoop> runLoop = owned(new host::RunLoop);
    IPtr<host::PlugFrame> plugFrame = owned(new host::PlugFrame(runLoop));
    IPtr<VectorQ44MEditor> view;
    int parent = 0;
    // Press time stamp in milliseconds, raised only by click.
    uint64_t clock = 1000;

private:
    // Maps each name to its state bytes; nameOf searches it by value.
    std::map<std::string, Bytes> states_;
};

TEST_F(PresetWiring, ArrowsStepThroughTheOpenTimeListAndWrap)
{
    preset("b.vstpreset", "b");
    preset("A.vstpreset", "A");
    preset("aa/x.vstpreset", "x");
    // Open-time order: A, then aa's presets, then b.
    struct Case {
        const char* clicks;
        std::vector<std::string> loaded;
    } cases[] = {
        {">>>>", {"A", "x", "b", "A"}},
        {"<", {"b"}},
        {"<<<<", {"b", "x", "A", "b"}},
        {"><", {"A", "b"}},
    };
    // Each case starts from nothing loaded: ">" goes to the first entry and "<" to the last, and
    // both wrap. So ">>>>" ends back on A and "<<<<" runs b, x, A, b.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clicks);
        controller.forgetPreset();
        openEditor();
        for (size_t i = 0; c.clicks[i]; ++i) {
            click(c.clicks[i] == '>' ? kNext : kPrevious);
            const std::string& name = c.loaded[i];
            EXPECT_EQ(loaded(), name);
            EXPECT_EQ(panel().nameField()->text(), name);
            EXPECT_EQ(controller.displayedName, name);
            // A good load clears the status, and the index points at the file whose stem is the
            // loaded name.
            EXPECT_EQ(panelState(panel()).statusText, "");
            ASSERT_GE(panelState(panel()).presetIndex, 0);
            EXPECT_EQ(fileStem(panelState(panel()).presetList.at(static_cast<size_t>(panelState(panel()).presetIndex))),
                      name);
            // The last "setskinname" message carries the shown name as raw bytes.
            const auto names = controller.messagesWithKey("setskinname");
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(std::string(names.back().bytes.begin(), names.back().bytes.end()), name);
        }
        closeEditor();
    }
}

TEST_F(PresetWiring, LoadingReleasesTheHeldKeyAndABrokenFileReportsUnavailable)
{
    preset("A.vstpreset", "A");
    writeText(product() + "/B broken.vstpreset", "VST3 not really a preset file, long enough to be read whole");
    openEditor();
    // Holds key 60 before stepping, so the load has to release it.
    panel().pressKey(60);
    controller.messages.clear();
    click(kNext);
    EXPECT_EQ(panel().heldNote(), -1);
    const auto notes = controller.messagesWithKey("midiFromUI");
    // Exactly one message from the UI: its first word is 0x80 and its second the key, 60.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].u32(0), 0x80u);
    EXPECT_EQ(notes[0].u32(1), 60u);
    EXPECT_EQ(loaded(), "A");

    // The broken file: the state and the name stay, the status says so, the index moves on.
    click(kNext);
    EXPECT_EQ(loaded(), "A");
    EXPECT_EQ(panel().nameField()->text(), "A");
    EXPECT_EQ(panelState(panel()).statusText, "Preset unavailable");
    // "B broken" sorts after A, so the index moves to 1 even though nothing loaded.
    EXPECT_EQ(panelState(panel()).presetIndex, 1);
    // From index 1 the next step wraps to A at index 0, and that good load clears the status.
    click(kNext);
    EXPECT_EQ(loaded(), "A");
    EXPECT_EQ(panelState(panel()).statusText, "");
}

TEST_F(PresetWiring, MenuShowsSubMenusFirstAPickLoadsAndTheArrowsFollowTheMenuOrder)
{
    preset("b.vstpreset", "b");
    preset("A.vstpreset", "A");
    preset("aa/x.vstpreset", "x");
    makeFolders("Tarnwell/R7QX/empty");
    openEditor();
    click(kMenuButton);
    ASSERT_TRUE(panel().isInternalMenuOpen());
    // Two fixed rows and a separator, then folders before files; the empty folder gets no entry.
    EXPECT_EQ(menuTitles(panel().presetMenu()),
              (std::vector<std::string>{"Save As", "Choose user folder...", "--", "aa", "A", "b"}));
    EXPECT_EQ(menuRect(panel()).width(), 360.0);

    // Rows count from the first one shown, so row 4 is A.
    clickMenuRow(4); // A
    EXPECT_FALSE(panel().isInternalMenuOpen());
    EXPECT_EQ(loaded(), "A");
    EXPECT_EQ(panel().nameField()->text(), "A");
    // The menu-time list is aa's presets, then A and b: ">" from A goes to b.
    click(kNext);
    EXPECT_EQ(loaded(), "b");

    // The loaded preset is the menu's chosen entry; a sub-menu pick loads too.
    click(kMenuButton);
    ui::OptionMenu* menu = panel().presetMenu();
    // Index 5 is b, loaded by the arrow, and only that entry is checked.
    EXPECT_EQ(menu->currentIndex(), 5);
    EXPECT_TRUE(menu->entry(5)->checked);
    EXPECT_FALSE(menu->entry(4)->checked);
    // A folder row opens its sub-menu inside the same internal menu; row 0 there is x.
    clickMenuRow(3); // aa  >
    ASSERT_TRUE(panel().isInternalMenuOpen());
    clickMenuRow(0); // x
    EXPECT_EQ(loaded(), "x");
    // x is index 0 because the menu-time list starts with aa's presets.
    EXPECT_EQ(panelState(panel()).presetIndex, 0);

    // Opened with nothing loaded from the list, no row is marked (the separator is current).
    controller.forgetPreset();
    closeEditor();
    openEditor();
    click(kMenuButton);
    // With index -1 the current entry is the separator at 2, which marks no preset.
    EXPECT_EQ(panel().presetMenu()->currentIndex(), 2);
}

TEST_F(PresetWiring, SaveThroughADialogProgram)
{
    makeFolders("mine");
    struct Case {
        const char* name;
        std::string body;
        bool saved;
        bool overlay;
    } cases[] = {
        {"chosen path without the extension", "echo '" + dir + "/mine/Saved'", true, false},
        {"chosen path with a hidden name", "echo '" + dir + "/mine/..Saved'", true, false},
        {"cancelled", "exit 1", false, false},
        {"dialog program failing", "exit 3", false, true},
    };
    // Each case installs a zenity shell body. Printing a path chooses that path, exit 1 cancels,
    // and exit 3 is the failing program, which falls back to the overlay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path("mine/Saved.vstpreset").c_str());
        controller.forgetPreset();
        // The state a save would write, named so savedContent can recognise it.
        controller.state = stateFor("Saved");
        stubProgram("zenity", c.body);
        openEditor();
        click(kSaveButton);
        EXPECT_FALSE(presets().saveOverlayOpen()) << "the dialog program runs first";
        // The dialog runs as a separate program and ticks poll it until it ends; one more tick
        // applies the result.
        ASSERT_TRUE(tickUntil([&] { return !presets().browser().dialogRunning(); }));
        view->idleTick();
        // A path without an extension gets ".vstpreset", and leading dots of the name are dropped.
        // Both path cases therefore write mine/Saved.vstpreset.
        EXPECT_EQ(exists(path("mine/Saved.vstpreset")), c.saved);
        EXPECT_EQ(presets().saveOverlayOpen(), c.overlay);
        if (c.saved) {
            EXPECT_EQ(savedContent(path("mine/Saved.vstpreset")), "Saved");
            EXPECT_EQ(panel().nameField()->text(), "Saved");
            EXPECT_EQ(panelState(panel()).statusText, "Sound + 8 patterns saved");
            EXPECT_EQ(controller.presetPath, path("mine/Saved.vstpreset"));
            // The controller keeps the saved file and its folder.
            EXPECT_EQ(controller.saveFolder, path("mine"));
        } else {
            EXPECT_EQ(panel().nameField()->text(), "Init R7QX");
            EXPECT_TRUE(controller.presetPath.empty());
        }
        closeEditor();
    }
}

TEST_F(PresetWiring, SaveThroughTheOverlayWhenNoDialogProgramIsInstalled)
{
    preset("A.vstpreset", "A");
    openEditor();
    click(kSaveButton);
    // With no dialog program, SAVE opens the overlay at once, editing the current name.
    ASSERT_TRUE(presets().saveOverlayOpen());
    ui::TextEdit* field = presets().saveField();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(field->text(), "Init R7QX");
    frame().render();
    // The top bar's name field is hidden while the overlay covers it.
    EXPECT_FALSE(panel().nameField()->isVisible());

    // Modal: the arrows and the menu button under it do nothing.
    click(kNext);
    click(kMenuButton);
    // The overlay is modal: the clicks under it restored nothing and opened no menu.
    EXPECT_EQ(controller.restores, 0);
    EXPECT_FALSE(panel().isInternalMenuOpen());
    ASSERT_TRUE(presets().saveOverlayOpen());

    struct Case {
        const char* typed;
        const char* file;
    } cases[] = {
        {"My Bass", "My Bass.vstpreset"},
        {"../../escape/Out", "Out.vstpreset"},
        {"  Lead?: *", "Lead.vstpreset"},
        {"..hidden", "hidden.vstpreset"},
    };
    // Each typed name becomes a plain file name in the product folder. Path parts, forbidden
    // characters, surrounding spaces and leading dots all go, so "  Lead?: *" becomes "Lead".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A save closes the overlay, so every case after the first reopens it.
        if (!presets().saveOverlayOpen())
            click(kSaveButton);
        ASSERT_TRUE(presets().saveOverlayOpen());
        click({560, 340}); // into the field
        clearField(*field);
        type(c.typed);
        // The state is named after the file, so the check below proves this save wrote it.
        controller.state = stateFor(c.file);
        key(ui::VirtualKey::Return);
        EXPECT_FALSE(presets().saveOverlayOpen());
        EXPECT_FALSE(field->isVisible());
        const std::string saved = product() + "/" + c.file;
        EXPECT_EQ(savedContent(saved), c.file);
        EXPECT_EQ(controller.presetPath, saved);
        EXPECT_EQ(panel().nameField()->text(), fileStem(c.file));
        EXPECT_EQ(panelState(panel()).statusText, "Sound + 8 patterns saved");
    }
    // The "../../" in a typed name never created a folder outside.
    EXPECT_FALSE(exists(path("escape")));
    frame().render();
    EXPECT_TRUE(panel().nameField()->isVisible());
}

// The proposed name is selected without its extension: typing a name replaces it (it used to
// be appended, saving "Init R7QX.vstpresetMy Acid.vstpreset").
TEST_F(PresetWiring, SaveFieldProposesTheNameSelectedSoTypingReplacesIt)
{
    openEditor();
    click(kSaveButton);
    ASSERT_TRUE(presets().saveOverlayOpen());
    ui::TextEdit* field = presets().saveField();
    EXPECT_EQ(field->text(), "Init R7QX");
    // The whole proposed name is selected, with no extension in it, so typed text replaces it.
    EXPECT_EQ(field->selectionStart(), 0u);
    EXPECT_EQ(field->selectionEnd(), field->text().size());
    type("My Acid");
    controller.state = stateFor("mine");
    key(ui::VirtualKey::Return);
    EXPECT_FALSE(presets().saveOverlayOpen());
    EXPECT_EQ(savedContent(product() + "/My Acid.vstpreset"), "mine");
    EXPECT_FALSE(exists(product() + "/Init R7QX.vstpresetMy Acid.vstpreset"));
    EXPECT_EQ(panel().nameField()->text(), "My Acid");
}

TEST_F(PresetWiring, OverlayAsksBeforeReplacingAndCancelsWithoutWriting)
{
    // An existing file holding "old" whose stem matches the displayed name, so the overlay
    // proposes that name.
    const std::string existing = preset("Kept.vstpreset", "old");
    controller.displayedName = "Kept";
    openEditor();
    // The state a replacing save would write.
    controller.state = stateFor("new");

    // Escape and CANCEL close it and write nothing.
    click(kSaveButton);
    key(ui::VirtualKey::Escape);
    EXPECT_FALSE(presets().saveOverlayOpen());
    click(kSaveButton);
    click(kOverlayCancel);
    EXPECT_FALSE(presets().saveOverlayOpen());
    EXPECT_EQ(savedContent(existing), "old");

    // The proposed name exists: the first SAVE asks, the second replaces.
    click(kSaveButton);
    EXPECT_EQ(presets().saveField()->text(), "Kept");
    click(kOverlaySave);
    // The first SAVE on an existing name only warns; the file keeps its old content until the
    // second SAVE.
    EXPECT_TRUE(presets().saveOverlayOpen());
    EXPECT_NE(presets().overlayMessage().find("exists"), std::string::npos) << presets().overlayMessage();
    EXPECT_EQ(savedContent(existing), "old");
    click(kOverlaySave);
    EXPECT_FALSE(presets().saveOverlayOpen());
    EXPECT_EQ(savedContent(existing), "new");

    // A name with nothing usable in it keeps the overlay open and asks for one.
    click(kSaveButton);
    click({560, 340});
    clearField(*presets().saveField());
    // Only forbidden characters leave an empty name. Return keeps the overlay open with a prompt
    // and the field editing.
    type("?*");
    key(ui::VirtualKey::Return);
    EXPECT_TRUE(presets().saveOverlayOpen());
    EXPECT_EQ(presets().overlayMessage(), "Type a name for the preset");
    EXPECT_TRUE(presets().saveField()->isEditing());
}

TEST_F(PresetWiring, AFolderThatCannotBeMadeIsNamedAndTheNameIsNotBlamed)
{
    // A data folder under a plain file: no one can make it, root included.
    writeText(path("plain-file"), "x");
    ::setenv("XDG_DATA_HOME", path("plain-file").c_str(), 1);
    // The expected message names the folder and the system text for ENOTDIR, which any path
    // through a regular file produces.
    const std::string why = "Cannot create folder " + path("plain-file/Tarnwell/R7QX") + ": " + std::strerror(ENOTDIR);
    openEditor();
    click(kSaveButton);
    ASSERT_TRUE(presets().saveOverlayOpen());
    // Return tries to save the proposed name. The folder error goes to both the overlay and the
    // status, and the field stays editing so the user can retry.
    key(ui::VirtualKey::Return);
    EXPECT_TRUE(presets().saveOverlayOpen());
    EXPECT_EQ(presets().overlayMessage(), why);
    EXPECT_EQ(panelState(panel()).statusText, why);
    EXPECT_TRUE(presets().saveField()->isEditing());
    key(ui::VirtualKey::Escape);
}

TEST_F(PresetWiring, AMenuCutShortEndsInADisabledRowSayingWhatIsLeftOut)
{
    // Twenty files made from p20 down to p01, zero-padded so name order matches number order
    // whatever the creation order.
    for (int i = 20; i >= 1; --i)
        preset("p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".vstpreset", "x");
    openEditor();
    FolderScanLimits limits;
    limits.maxEntries = 16;
    // The limits set here apply when the menu is next built, at the click below.
    presets().browser().setScanLimits(limits);
    click(kMenuButton);
    ui::OptionMenu* menu = panel().presetMenu();
    // Three fixed rows, sixteen presets and one note row: 20. That leaves 20 − 16 = 4 presets out,
    // which the note reports.
    ASSERT_EQ(menu->count(), 3 + 16 + 1);
    const ui::MenuItem* last = menu->entry(menu->count() - 1);
    EXPECT_EQ(last->title, "... 4 more presets not listed");
    EXPECT_FALSE(last->enabled);
    EXPECT_EQ(menu->entry(menu->count() - 2)->title, "p16");
    EXPECT_EQ(menuTitles(menu)[3], "p01");
}

TEST_F(PresetWiring, HeadersOfALargeUserFolderAreReadOnTheIdleTickAfterTheOpening)
{
    // Small files of ours: only their headers are read while listing.
    makeFolders("user");
    // One file made with the processor's class id and a 20-byte payload, written 1200 times under
    // numbered names.
    const Bytes file = VstPresetFile::build(kProcessorClassIdText, stateFor("x").data(), 20);
    const size_t count = 1200;
    for (size_t i = 0; i < count; ++i)
        writeBytes(path("user/u" + std::to_string(10000 + i) + ".vstpreset"), file);
    // The user folder is in the settings before the open, so the browser lists it.
    ASSERT_TRUE(saveUserPresetPath(path("user")));
    openEditor();
    // The status right after opening; the reading ticks must not replace it.
    const std::string greeting = panelState(panel()).statusText;
    // However much the opening read, the ticks bring the rest, in order.
    for (int tick = 0; tick < 100000 && panelState(panel()).presetList.size() < count; ++tick)
        view->idleTick();
    // After the ticks the list holds all 1200 in name order, from u10000 to 10000 + 1199 = u11199.
    ASSERT_EQ(panelState(panel()).presetList.size(), count);
    EXPECT_EQ(panelState(panel()).presetList.front(), path("user/u10000.vstpreset"));
    EXPECT_EQ(panelState(panel()).presetList.back(), path("user/u" + std::to_string(10000 + count - 1) + ".vstpreset"));
    EXPECT_EQ(panelState(panel()).statusText, greeting) << "the greeting stays";
}

TEST_F(PresetWiring, OpenPresetMenuGrowsAsTheUserFolderIsRead)
{
    makeFolders("user/sub");
    const Bytes file = VstPresetFile::build(kProcessorClassIdText, stateFor("x").data(), 20);
    const size_t count = 60;
    for (size_t i = 0; i < count; ++i)
        writeBytes(path("user/u" + std::to_string(100 + i) + ".vstpreset"), file);
    writeBytes(path("user/sub/inner.vstpreset"), file);
    ASSERT_TRUE(saveUserPresetPath(path("user")));
    openEditor();
    // A clock that a millisecond passes on at each look: four files per tick.
    std::chrono::nanoseconds now{0};
    PresetVerdicts verdicts;
    // Installs a header cache that counts reads and a clock that gains 1 ms at every look, so each
    // tick's time budget covers only a few files.
    view->presets()->browser().setHeaderSources(verdicts, [&now] { return now += std::chrono::milliseconds(1); });
    click(kMenuButton);
    ui::OptionMenu* menu = panel().presetMenu();
    ui::OptionMenu* user = nullptr;
    for (int32_t i = 0; i < menu->count(); ++i)
        if (menu->entry(i)->title == PresetBrowser::kUserMenuTitle)
            user = menu->subMenu(i);
    ASSERT_NE(user, nullptr);
    // At the click only part of the 60 files has been read, so the user sub-menu ends in a
    // disabled note beginning "... ".
    ASSERT_LT(user->count(), static_cast<int32_t>(count));
    EXPECT_EQ(user->entry(user->count() - 1)->title.find("... "), 0u);
    EXPECT_FALSE(user->entry(user->count() - 1)->enabled);
    ui::OptionMenu* sub = user->subMenu(0);
    ASSERT_NE(sub, nullptr) << "the sub-folder first";
    int32_t shown = user->count();
    // Ticks until all 60 headers are read, at most 1000 ticks. After each tick the same menu
    // object may only grow.
    for (int tick = 0; tick < 1000 && verdicts.headerReads() < count; ++tick) {
        view->idleTick();
        ASSERT_GE(user->count(), shown) << "the same level grows";
        shown = user->count();
    }
    EXPECT_TRUE(panel().isInternalMenuOpen());
    // Finished: the sub-folder row plus 60 files, and the note row is gone.
    ASSERT_EQ(user->count(), static_cast<int32_t>(1 + count)) << "the note is gone";
    EXPECT_EQ(user->subMenu(0), sub) << "a sub-menu the user may be in stays";
    // The files follow the sub-folder in name order, u100 through u159.
    EXPECT_EQ(user->entry(1)->title, "u100");
    EXPECT_EQ(user->entry(user->count() - 1)->title, "u159");
    EXPECT_EQ(panelState(panel()).presetList.back(), path("user/u159.vstpreset"));
}

TEST_F(PresetWiring, NameFieldRenamesThroughTheBrowser)
{
    openEditor();
    doubleClick(kNameField);
    ASSERT_TRUE(panel().nameField()->isEditing());
    clearField(*panel().nameField());
    // Slash and colon are removed and the surrounding spaces and trailing dot trimmed, so "
    // Deep/Sub: Bass. " becomes "DeepSub Bass".
    type("  Deep/Sub: Bass. ");
    key(ui::VirtualKey::Return);
    EXPECT_EQ(controller.displayedName, "DeepSub Bass");
    EXPECT_EQ(panel().nameField()->text(), "DeepSub Bass");
    EXPECT_EQ(panel().presetName(), "DeepSub Bass");
    const auto names = controller.messagesWithKey("setskinname");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::string(names.back().bytes.begin(), names.back().bytes.end()), "DeepSub Bass");
    // Only forbidden characters: the old name stays.
    doubleClick(kNameField);
    clearField(*panel().nameField());
    type("???");
    key(ui::VirtualKey::Return);
    // Nothing remains once the forbidden characters go, so the rename is ignored.
    EXPECT_EQ(panel().nameField()->text(), "DeepSub Bass");
    // The save proposes the new name.
    click(kSaveButton);
    EXPECT_EQ(presets().saveField()->text(), "DeepSub Bass");
    key(ui::VirtualKey::Escape);
    // An edit still open when the editor closes is kept.
    doubleClick(kNameField);
    clearField(*panel().nameField());
    type("Last Word");
    closeEditor();
    // Closing while still editing commits the typed name to the controller.
    EXPECT_EQ(controller.displayedName, "Last Word");
}

TEST_F(PresetWiring, PresetIndexFollowsTheLoadedFileAcrossCloseAndReopen)
{
    preset("b.vstpreset", "b");
    preset("c.vstpreset", "c");
    openEditor();
    click(kNext);
    click(kNext);
    EXPECT_EQ(loaded(), "c");
    closeEditor();
    // c is index 1 of [b, c], and the controller keeps that number after the close.
    EXPECT_EQ(controller.presetIndex, 1);

    // A new file sorts before it: the index is found again by the file, not the number.
    preset("a.vstpreset", "a");
    openEditor();
    // With a added, c is found again by its path at index 2. ">" then wraps to a and "<" wraps
    // back to c.
    EXPECT_EQ(panelState(panel()).presetIndex, 2);
    click(kNext);
    EXPECT_EQ(loaded(), "a");
    click(kPrevious);
    EXPECT_EQ(loaded(), "c");
    closeEditor();

    // The loaded file is gone: no index, and ">" starts at the first preset.
    ::unlink((product() + "/c.vstpreset").c_str());
    openEditor();
    // The remembered file is gone, so the index is -1 and ">" starts at index 0, which is a.
    EXPECT_EQ(panelState(panel()).presetIndex, -1);
    click(kNext);
    EXPECT_EQ(loaded(), "a");
}

TEST_F(PresetWiring, InterfaceScaleIsKeptInTheSettingsFileAcrossCloseAndReopen)
{
    makeFolders("Tarnwell/R7QX");
    // A settings file with a comment and another section, which writing the scale must keep.
    writeText(product() + "/R7QX.conf", "; mine\n[Other]\nkeep=1\n");
    openEditor();
    EXPECT_DOUBLE_EQ(frame().zoom(), 1.0);
    // The settings page: the drop-down, SETTINGS, GRAPHICS, 125%.
    click({1066, 42});
    click({985, 77});
    click({486, 255});
    click({555, 377});
    EXPECT_DOUBLE_EQ(frame().zoom(), 1.25);
    closeEditor();
    // The close writes the scale as resize with six decimals, and the other lines survive.
    EXPECT_NE(settingsText().find("resize=1.250000"), std::string::npos) << settingsText();
    EXPECT_NE(settingsText().find("; mine"), std::string::npos);
    EXPECT_NE(settingsText().find("keep=1"), std::string::npos);

    // Clears earlier requests so only the reopen's counts: 1120 by 752 times 1.25 is 1400 by 940.
    plugFrame->clearRequests();
    openEditor();
    EXPECT_DOUBLE_EQ(frame().zoom(), 1.25);
    ASSERT_EQ(plugFrame->resizeRequests().size(), 1u);
    EXPECT_EQ(plugFrame->resizeRequests()[0].getWidth(), 1400);
    EXPECT_EQ(plugFrame->resizeRequests()[0].getHeight(), 940);
    // Back to 100% at the zoomed size, kept as well.
    click({1066, 42});
    click({985, 77});
    click({486, 255});
    // The 100% button, on the same row as 125%.
    click({443, 377});
    EXPECT_DOUBLE_EQ(frame().zoom(), 1.0);
    closeEditor();
    EXPECT_NE(settingsText().find("resize=1.000000"), std::string::npos) << settingsText();
    openEditor();
    EXPECT_DOUBLE_EQ(frame().zoom(), 1.0);
}

TEST_F(PresetWiring, ChooseUserFolderWritesTheSettingAndListsTheFolder)
{
    makeFolders("user");
    EXPECT_TRUE(writeBankFile(path("user/u1.vstpreset"), stateFor("u1")));
    preset("A.vstpreset", "A");
    struct Case {
        const char* name;
        std::string body; // empty: no dialog program
        const char* status;
        bool stored;
    } cases[] = {
        {"no dialog program", "", "File dialog unavailable", false},
        {"a missing folder", "echo '" + dir + "/nowhere'", "User folder not usable", false},
        {"cancelled", "exit 1", "", false},
        {"the user folder", "echo '" + dir + "/user'", "User folder set", true},
    };
    // Each case opens the editor, picks "Choose user folder..." and ticks until the dialog program
    // ends. The status and the settings file then show the outcome.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body.empty())
            noHelperPrograms();
        else
            stubProgram("zenity", c.body);
        openEditor();
        click(kMenuButton);
        clickMenuRow(1); // Choose user folder...
        ASSERT_TRUE(tickUntil([&] { return !presets().browser().dialogRunning(); }));
        view->idleTick();
        EXPECT_EQ(panelState(panel()).statusText, c.status);
        // Only a usable folder is written as userpresetpath. No program, a missing folder and a
        // cancel leave the settings alone.
        EXPECT_EQ(settingsText().find("userpresetpath=" + dir + "/user") != std::string::npos, c.stored)
            << settingsText();
        if (c.stored) {
            // The user folder comes first at open time, and has its own sub-menu.
            ASSERT_FALSE(panelState(panel()).presetList.empty());
            // The user folder comes first in the open-time list, so ">" from nothing loaded picks
            // u1.
            EXPECT_EQ(panelState(panel()).presetList.front(), path("user/u1.vstpreset"));
            click(kNext);
            EXPECT_EQ(loaded(), "u1");
            click(kMenuButton);
            EXPECT_EQ(menuTitles(panel().presetMenu()).back(), PresetBrowser::kUserMenuTitle);
        }
        closeEditor();
    }
    // The next open reads the folder from the settings file.
    openEditor();
    // A fresh open takes the folder from the settings file.
    EXPECT_EQ(presets().browser().userFolder(), path("user"));
}

TEST_F(PresetWiring, AboutLinkOpensTheManualWithTheDesktopsOpener)
{
    // The stub writes its first argument, without a newline, into the file "opened".
    stubProgram("xdg-open", "printf '%s' \"$1\" > '" + dir + "/opened'");
    openEditor();
    click({1066, 42});
    click({985, 136}); // ABOUT
    click({330, 495});
    // The opener runs as a separate program, so the test polls until its file has content.
    ASSERT_TRUE(waitFor([&] { return !readText(path("opened")).empty(); }));
    EXPECT_EQ(readText(path("opened")), kUserManualUrl);
}

// PNGs for people to look at (build outputs): the top bar with a preset loaded and its status,
// and the save overlay, in $R7QX_SNAPSHOT_DIR or editor-snapshots/ in the working folder.
TEST_F(PresetWiring, WritesPngsOfTheTopBarWithAPresetAndOfTheSaveOverlay)
{
    const char* env = std::getenv("R7QX_SNAPSHOT_DIR");
    // An unset or empty variable falls back to the folder in the working directory.
    const std::filesystem::path folder = env && *env ? env : "editor-snapshots";
    std::error_code ec;
    // The error-code form does not throw; if the folder cannot be made, writePng fails the test
    // instead.
    std::filesystem::create_directories(folder, ec);

    preset("Acid Leads/Squelch Lead.vstpreset", "Squelch Lead");
    preset("Broken.vstpreset", "Broken");
    openEditor();
    click(kNext);
    ASSERT_EQ(loaded(), "Squelch Lead");
    ASSERT_TRUE(frame().writePng((folder / "preset-loaded.png").string()));
    ::truncate((product() + "/Broken.vstpreset").c_str(), 60);
    // Broken was cut to 60 bytes just before this step, so the load fails and the status says so.
    click(kNext);
    ASSERT_EQ(panelState(panel()).statusText, "Preset unavailable");
    ASSERT_TRUE(frame().writePng((folder / "preset-unavailable.png").string()));

    click(kMenuButton);
    ASSERT_TRUE(panel().isInternalMenuOpen());
    ASSERT_TRUE(frame().writePng((folder / "preset-menu.png").string()));
    // A click outside the internal menu closes it before SAVE.
    click({20, 740}); // outside: closes it

    click(kSaveButton);
    ASSERT_TRUE(presets().saveOverlayOpen());
    const ui::Image image = frame().render();
    // The box over the dimmed panel, the field in it.
    EXPECT_EQ(image.pixel(340, 300), (ui::Color{19, 25, 27}));
    EXPECT_EQ(image.pixel(765, 340), (ui::Color{12, 16, 17}));
    ASSERT_TRUE(frame().writePng((folder / "save-overlay.png").string()));
}

} // namespace
} // namespace r7qx::testing

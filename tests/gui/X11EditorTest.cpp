// The editor in a real X server (a private Xvfb started by run-under-xvfb.sh): the built
// bundle's view embedded in a host window the way a Linux host embeds it, driven by XTest
// pointer and key input, and compared with the headless render.
#include "platform/AppFolders.h"
#include "tests/gui/X11EditorRig.h"
#include "tools/EditorSnapshot.h"

#include <X11/keysym.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::host::EditorEmbedder;
using r7qx::host::RecordingComponentHandler;

using r7qx::test::kPatienceMs;

namespace {

int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

using X11Editor = r7qx::test::X11EditorRig;

} // namespace

TEST_F(X11Editor, ClickAndDragReachTheController)
{
    ASSERT_TRUE(openView());
    IEditController* controller = instance->controller();
    auto& handler = instance->componentHandler();
    handler.clear();

    // The VOLUME fader: 55 units of travel, its bottom (value 0) at y 363.
    drag(97, 340, 97, 310);
    EXPECT_TRUE(embedder->pumpUntil([&] { return !handler.callsOf(RecordingComponentHandler::Kind::EndEdit).empty(); },
                                    kPatienceMs));
    EXPECT_NEAR(controller->getParamNormalized(0), (363.0 - 310.0) / 55.0, 0.02);
    const auto begins = handler.callsOf(RecordingComponentHandler::Kind::BeginEdit);
    const auto ends = handler.callsOf(RecordingComponentHandler::Kind::EndEdit);
    const auto performs = handler.callsOf(RecordingComponentHandler::Kind::PerformEdit);
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(begins[0].id, 0u);
    EXPECT_EQ(ends[0].id, 0u);
    ASSERT_GE(performs.size(), 2u);
    EXPECT_NEAR(performs.front().value, (363.0 - 340.0) / 55.0, 0.02);

    // A plain click on the TUNE fader sets it where it lands.
    handler.clear();
    click(572, 180);
    EXPECT_TRUE(embedder->pumpUntil([&] { return !handler.callsOf(RecordingComponentHandler::Kind::EndEdit).empty(); },
                                    kPatienceMs));
    EXPECT_NEAR(controller->getParamNormalized(2), (200.0 - 180.0) / 55.0, 0.02);
    EXPECT_EQ(handler.callsOf(RecordingComponentHandler::Kind::EndEdit).size(), 1u);

    embedder->detach();
}

TEST_F(X11Editor, NameFieldTakesKeysAfterADoubleClick)
{
    // The in-process editor, so the controller's fields can be read.
    r7qx::tools::EditorSnapshot editor;
    IPtr<r7qx::editor::VectorQ44MEditor> view = editor.createView(false);
    ASSERT_EQ(embedder->attach(view), kResultTrue);
    struct Detach {
        EditorEmbedder& e;
        ~Detach() { e.detach(); }
    } detachFirst{*embedder};
    // This view's timer runs on the in-process controller's loop.
    ASSERT_TRUE(embedder->pumpUntil(
        [&] {
            editor.idle(1);
            return embedder->editorShown();
        },
        kPatienceMs));
    embedder->pump(150);
    const unsigned long focusBefore = embedder->keyboardFocus();
    r7qx::test::quickDoubleClick(*embedder, 600, 43);
    ASSERT_TRUE(embedder->pumpUntil([&] { return view->panel()->nameField()->isEditing(); }, kPatienceMs));
    EXPECT_NE(embedder->keyboardFocus(), focusBefore) << "the editing field has the keyboard";
    embedder->typeKey(XK_End);
    embedder->typeKey(XK_BackSpace);
    embedder->typeKey(XK_2);
    embedder->typeKey(XK_Return);
    EXPECT_TRUE(embedder->pumpUntil([&] { return !view->panel()->nameField()->isEditing(); }, kPatienceMs));
    EXPECT_EQ(editor.controller().displayedPresetName(), "Init R7Q2");
    EXPECT_EQ(embedder->keyboardFocus(), focusBefore) << "the keyboard goes back after the edit";
}

TEST_F(X11Editor, WindowShowsWhatTheHeadlessRenderShows)
{
    ASSERT_TRUE(openView());
    r7qx::tools::EditorSnapshot snapshot;
    std::string error;
    ASSERT_TRUE(snapshot.open(1.0, error)) << error;
    snapshot.idle(1);
    const r7qx::ui::Image headless = snapshot.frame()->render();

    // The window shows the same pixels once it has painted.
    double meanDifference = 1e9;
    size_t differing = 0;
    const bool same = embedder->pumpUntil(
        [&] {
            std::vector<uint8_t> screen;
            int w = 0, h = 0;
            if (!embedder->capture(screen, w, h) || w != headless.width || h != headless.height)
                return false;
            differing = 0;
            double total = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* s = screen.data() + (static_cast<size_t>(y) * w + x) * 4;
                    const r7qx::ui::Color p = headless.pixel(x, y);
                    const int d = std::abs(s[0] - p.r) + std::abs(s[1] - p.g) + std::abs(s[2] - p.b);
                    total += d;
                    if (d > 6)
                        ++differing;
                }
            meanDifference = total / (w * h);
            return meanDifference < 0.5 && differing < static_cast<size_t>(w * h / 500);
        },
        kPatienceMs);
    EXPECT_TRUE(same) << "mean difference " << meanDifference << ", " << differing << " pixels differ";
    EXPECT_EQ(embedder->parentWidth(), 1120);
    EXPECT_EQ(embedder->parentHeight(), 752);
    embedder->detach();
}

TEST_F(X11Editor, FiftyOpenCloseCyclesLeaveNoConnectionOrTimerBehind)
{
    const int descriptorsBefore = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        IPtr<IPlugView> view = owned(instance->controller()->createView("editor"));
        ASSERT_TRUE(view);
        ASSERT_EQ(embedder->attach(view), kResultTrue) << i;
        embedder->pump(5);
        embedder->detach();
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_EQ(context->runLoop().eventHandlerCount(), 0);
}

namespace {

// Every preset file under folder, as paths relative to it.
void presetFilesUnder(const std::string& folder, const std::string& prefix, std::vector<std::string>& found)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            presetFilesUnder(path, prefix + name + "/", found);
        else if (name.size() > 10 && name.compare(name.size() - 10, 10, ".vstpreset") == 0)
            found.push_back(prefix + name);
    }
    closedir(d);
}

} // namespace

// A musician who copies the bundle into place and opens the editor finds the factory presets:
// the editor puts the bundle's presets into the product folder, which the host's own loading of
// the bundle is enough to locate.
TEST_F(X11Editor, OpeningTheEditorInstallsTheBundlesFactoryPresets)
{
    std::vector<std::string> shipped;
    presetFilesUnder(bundlePath + "/Contents/Resources/Presets", "", shipped);
    ASSERT_FALSE(shipped.empty()) << "the built bundle ships no presets";
    const std::string product = r7qx::applicationSupportFolder();
    ASSERT_FALSE(product.empty());

    ASSERT_TRUE(openView());
    embedder->detach();
    std::vector<std::string> installed;
    presetFilesUnder(product, "", installed);
    for (const std::string& preset : shipped)
        EXPECT_NE(std::find(installed.begin(), installed.end(), preset), installed.end()) << preset;
}

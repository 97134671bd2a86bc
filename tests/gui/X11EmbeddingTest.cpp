// The editor embedded the four ways Linux hosts embed it, in a real X server (a private Xvfb
// started by run-under-xvfb.sh): an embedder that speaks XEmbed as the VST3 SDK's editorhost
// does, one that gives the X focus to the embedded window when asked for the focus (as JUCE's
// XEmbedComponent does, in every JUCE-based host), a GTK 3 GtkSocket (whose XEmbed code Ardour's
// socket derives from), and a parent that only reparents. In each the editor appears, takes a
// click and a drag, takes the keyboard for its text fields from their first edit on and gives
// it back, takes every interface size at once, and paints nothing while its host window is
// hidden.
#include "tests/gui/X11Gestures.h"
#include "editor/PanelPresets.h"
#include "host/ComponentHandler.h"
#include "host/EditorEmbedder.h"
#include "tools/EditorSnapshot.h"
#include "ui/TextEdit.h"
#include "ui/X11Window.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#if R7QX_HAVE_GTK3
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#endif

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace Steinberg;
using r7qx::host::EditorEmbedder;
using r7qx::host::RecordingComponentHandler;

using r7qx::test::kPatienceMs;

namespace {

enum class HostKind { SdkEditorHost, JuceLike, GtkSocket, ReparentOnly };

struct HostCase {
    const char* name;
    HostKind kind;
    bool speaksXEmbed;
};

const HostCase kHosts[] = {
    {"SdkEditorHost", HostKind::SdkEditorHost, true},
    {"JuceLike", HostKind::JuceLike, true},
    {"GtkSocket", HostKind::GtkSocket, true},
    {"ReparentOnly", HostKind::ReparentOnly, false},
};

void PrintTo(const HostCase& host, std::ostream* out)
{
    *out << host.name;
}

#if R7QX_HAVE_GTK3
// A GTK window holding a GtkSocket and, after it, an entry the keyboard can move on to.
struct GtkHost {
    GtkWidget* window = nullptr;
    GtkWidget* socket = nullptr;
    GtkWidget* entry = nullptr;

    GtkHost()
    {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        socket = gtk_socket_new();
        entry = gtk_entry_new();
        gtk_box_pack_start(GTK_BOX(box), socket, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_widget_show_all(window);
        iterate();
        // No window manager gives the window the keyboard under the test server.
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        iterate();
    }
    ~GtkHost()
    {
        gtk_widget_destroy(window);
        iterate();
    }
    static void iterate()
    {
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }
    unsigned long socketId() const { return gtk_socket_get_id(GTK_SOCKET(socket)); }
};
#endif

class EmbeddedEditor : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run through run-under-xvfb.sh)";
        const HostCase& host = GetParam();
        if (host.kind == HostKind::GtkSocket) {
#if R7QX_HAVE_GTK3
            // No accessibility bus: GTK would connect to it over D-Bus for the process's life.
            setenv("NO_AT_BRIDGE", "1", 1);
            ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
            gtk = std::make_unique<GtkHost>();
#else
            GTEST_SKIP() << "built without GTK 3";
#endif
        }
        std::string error;
        EditorEmbedder::Embedding embedding = EditorEmbedder::Embedding::Reparent;
        if (host.kind == HostKind::SdkEditorHost)
            embedding = EditorEmbedder::Embedding::XEmbedEditorHost;
        else if (host.kind == HostKind::JuceLike)
            embedding = EditorEmbedder::Embedding::XEmbedFocusesChild;
        embedder = EditorEmbedder::create(nullptr, error, &editor.runLoop(), embedding);
        ASSERT_TRUE(embedder) << error;
        editor.controller().setComponentHandler(&handler);
        view = editor.createView(false);
        tresult attached = kResultFalse;
#if R7QX_HAVE_GTK3
        if (gtk)
            attached = embedder->attachTo(view, gtk->socketId(), [] { GtkHost::iterate(); });
#endif
        if (!gtk)
            attached = embedder->attach(view);
        ASSERT_EQ(attached, kResultTrue);
        ASSERT_TRUE(embedder->pumpUntil([&] { return embedder->editorShown(); }, kPatienceMs))
            << "the editor never showed";
        EXPECT_FALSE(embedder->refusedChild());
        embedder->pump(150);
    }

    void TearDown() override
    {
        if (embedder)
            embedder->detach();
        view = nullptr;
        embedder.reset();
        editor.controller().setComponentHandler(nullptr);
#if R7QX_HAVE_GTK3
        gtk.reset();
#endif
    }

    r7qx::ui::X11Window& window()
    {
        return *static_cast<r7qx::ui::X11Window*>(view->window());
    }

    // The embedders that answer a request for the focus themselves.
    bool answersFocusRequests() const
    {
        return GetParam().kind == HostKind::SdkEditorHost || GetParam().kind == HostKind::JuceLike;
    }

    // Opens an edit of `field` with `gesture` and waits until the edit holds the keyboard: the
    // host has answered the field's request for it, and the X focus is on the editor's own
    // window (the one that takes the keys in every host, as some never pass keys on).
    void openEdit(const std::function<void()>& gesture, const r7qx::ui::TextEdit& field)
    {
        const int requests = embedder->focusRequests();
        gesture();
        ASSERT_TRUE(embedder->pumpUntil([&] { return field.isEditing(); }, kPatienceMs)) << "the edit opens";
        if (answersFocusRequests()) {
            ASSERT_TRUE(embedder->pumpUntil([&] { return embedder->focusRequests() == requests + 1; }, kPatienceMs));
        }
#if R7QX_HAVE_GTK3
        if (gtk) {
            ASSERT_TRUE(embedder->pumpUntil(
                [&] { return gtk_window_get_focus(GTK_WINDOW(gtk->window)) == gtk->socket; }, kPatienceMs));
        }
#endif
        ASSERT_TRUE(embedder->pumpUntil([&] { return embedder->keyboardFocus() == window().windowId(); }, kPatienceMs))
            << "the editing field has the keyboard";
        ASSERT_TRUE(field.isEditing()) << "the host's answer ended the edit";
    }

    // After Return or Escape: the X focus back where it was, and an XEmbed embedder's focus
    // moved on (a GtkSocket that kept it would go on forwarding the host's keys to the editor).
    void expectTheKeyboardBack(unsigned long focusBefore)
    {
        EXPECT_TRUE(embedder->pumpUntil([&] { return embedder->keyboardFocus() == focusBefore; }, kPatienceMs))
            << "the keyboard goes back after the edit";
        if (answersFocusRequests()) {
            EXPECT_TRUE(embedder->pumpUntil([&] { return embedder->focusNextRequests() == 1; }, kPatienceMs));
        }
#if R7QX_HAVE_GTK3
        if (gtk) {
            EXPECT_TRUE(embedder->pumpUntil([&] { return gtk_window_get_focus(GTK_WINDOW(gtk->window)) == gtk->entry; },
                                            kPatienceMs));
        }
#endif
    }

    void drag(int x0, int y0, int x1, int y1)
    {
        r7qx::test::drag(*embedder, x0, y0, x1, y1);
    }

    void showParent(bool shown)
    {
#if R7QX_HAVE_GTK3
        if (gtk) {
            if (shown)
                gtk_widget_show(gtk->window);
            else
                gtk_widget_hide(gtk->window);
            GtkHost::iterate();
            return;
        }
#endif
        embedder->showParent(shown);
    }

    r7qx::tools::EditorSnapshot editor;
    RecordingComponentHandler handler;
    IPtr<r7qx::editor::VectorQ44MEditor> view;
    std::unique_ptr<EditorEmbedder> embedder;
#if R7QX_HAVE_GTK3
    std::unique_ptr<GtkHost> gtk;
#else
    std::unique_ptr<int> gtk;
#endif
};

TEST_P(EmbeddedEditor, AppearsAndTakesAClickAndADrag)
{
    EXPECT_EQ(window().speaksXEmbed(), GetParam().speaksXEmbed);
    auto edits = [&] { return handler.callsOf(RecordingComponentHandler::Kind::EndEdit).size(); };

    // The VOLUME fader: 55 units of travel, its bottom (value 0) at y 363.
    drag(97, 340, 97, 310);
    ASSERT_TRUE(embedder->pumpUntil([&] { return edits() == 1; }, kPatienceMs));
    EXPECT_NEAR(editor.controller().getParamNormalized(0), (363.0 - 310.0) / 55.0, 0.02);
    EXPECT_GE(handler.callsOf(RecordingComponentHandler::Kind::PerformEdit).size(), 2u);

    // A plain click on the TUNE fader sets it where it lands.
    embedder->moveTo(572, 180);
    embedder->pump(30);
    embedder->press(1);
    embedder->pump(30);
    embedder->release(1);
    ASSERT_TRUE(embedder->pumpUntil([&] { return edits() == 2; }, kPatienceMs));
    EXPECT_NEAR(editor.controller().getParamNormalized(2), (200.0 - 180.0) / 55.0, 0.02);
}

// The first edit after the editor opens, as every later one: the host's answer to the field's
// request for the keyboard (a JUCE-like host focuses the embedded window) leaves it editing.
TEST_P(EmbeddedEditor, NameFieldTakesTheKeyboardAndGivesItBack)
{
    const unsigned long focusBefore = embedder->keyboardFocus();
    r7qx::ui::TextEdit& field = *view->panel()->nameField();
    ASSERT_NO_FATAL_FAILURE(openEdit([&] { r7qx::test::quickDoubleClick(*embedder, 600, 43); }, field));

    // The edit opened with the name selected: End keeps it, and the keys reach the field.
    embedder->typeKey(XK_End);
    embedder->typeKey(XK_BackSpace);
    embedder->typeKey(XK_2);
    embedder->typeKey(XK_Return);
    EXPECT_TRUE(embedder->pumpUntil([&] { return !field.isEditing(); }, kPatienceMs));
    EXPECT_EQ(editor.controller().displayedPresetName(), "Init R7Q2");
    expectTheKeyboardBack(focusBefore);
}

TEST_P(EmbeddedEditor, SaveFieldTakesTheKeysFromTheFirstSave)
{
    // No file dialog program is found: SAVE opens the editor's own save field.
    const char* path = std::getenv("PATH");
    const std::string pathBefore = path ? path : "";
    char emptyFolder[] = "/tmp/r7qx-no-programs-XXXXXX";
    ASSERT_NE(::mkdtemp(emptyFolder), nullptr);
    ::setenv("PATH", emptyFolder, 1);
    struct Restore {
        const std::string& path;
        const char* folder;
        ~Restore()
        {
            ::setenv("PATH", path.c_str(), 1);
            ::rmdir(folder);
        }
    } restore{pathBefore, emptyFolder};

    const unsigned long focusBefore = embedder->keyboardFocus();
    r7qx::ui::TextEdit* field = view->presets()->saveField();
    ASSERT_NE(field, nullptr);
    ASSERT_NO_FATAL_FAILURE(openEdit([&] { r7qx::test::click(*embedder, 819, 43); }, *field));
    ASSERT_TRUE(view->presets()->saveOverlayOpen());

    // The proposed name is selected: what is typed replaces it.
    embedder->typeKey(XK_q);
    EXPECT_TRUE(embedder->pumpUntil([&] { return field->text() == "q"; }, kPatienceMs)) << field->text();
    embedder->typeKey(XK_Escape);
    EXPECT_TRUE(embedder->pumpUntil([&] { return !view->presets()->saveOverlayOpen(); }, kPatienceMs));
    expectTheKeyboardBack(focusBefore);
}

// An edit also ends, keeping what was typed, when the host takes the keyboard (the user clicks
// one of its controls; the keyboard stays there) and when the editor closes.
TEST_P(EmbeddedEditor, NameFieldKeepsItsTextWhenTheHostTakesTheKeyboardOrTheEditorCloses)
{
    r7qx::ui::TextEdit& field = *view->panel()->nameField();
    ASSERT_NO_FATAL_FAILURE(openEdit([&] { r7qx::test::quickDoubleClick(*embedder, 600, 43); }, field));
    embedder->typeKey(XK_q);
    ASSERT_TRUE(embedder->pumpUntil([&] { return field.text() == "q"; }, kPatienceMs)) << field.text();
    embedder->focusHostWindow();
    EXPECT_TRUE(embedder->pumpUntil([&] { return !field.isEditing(); }, kPatienceMs));
    EXPECT_EQ(editor.controller().displayedPresetName(), "q");
    const unsigned long host = embedder->keyboardFocus();
    EXPECT_NE(host, window().windowId());
    EXPECT_NE(host, window().embeddedWindowId());

    ASSERT_NO_FATAL_FAILURE(openEdit([&] { r7qx::test::quickDoubleClick(*embedder, 600, 43); }, field));
    embedder->typeKey(XK_w);
    ASSERT_TRUE(embedder->pumpUntil([&] { return field.text() == "w"; }, kPatienceMs)) << field.text();
    embedder->detach();
    EXPECT_EQ(editor.controller().displayedPresetName(), "w");
}

TEST_P(EmbeddedEditor, EveryInterfaceSizeGivesTheWindowThatSize)
{
    for (double scale : {0.75, 1.25, 1.5, 2.0, 1.0}) {
        SCOPED_TRACE(scale);
        const int w = static_cast<int>(1120 * scale), h = static_cast<int>(752 * scale);
        ASSERT_TRUE(view->applyInterfaceScale(scale));
        // Our own window takes the size at once, whatever the host does (the request is out
        // when the call returns; another connection sees it once the server has it).
        int ownW = 0, ownH = 0;
        EXPECT_TRUE(embedder->pumpUntil(
            [&] { return embedder->windowSize(window().windowId(), ownW, ownH) && ownW == w && ownH == h; },
            kPatienceMs))
            << ownW << " x " << ownH;
        // The embedded window grows once the host has given it room: nothing is cropped. (A
        // GTK window keeps a larger size when the request shrinks.)
        int outW = 0, outH = 0;
        EXPECT_TRUE(embedder->pumpUntil(
            [&] {
                return embedder->windowSize(window().embeddedWindowId(), outW, outH) && outW >= w && outH >= h &&
                       (GetParam().kind == HostKind::GtkSocket || (outW == w && outH == h));
            },
            kPatienceMs))
            << outW << " x " << outH;
    }
}

TEST_P(EmbeddedEditor, HiddenOrCoveredItPaintsNothingAndShownAgainItPaints)
{
    ASSERT_TRUE(embedder->pumpUntil([&] { return window().paintCount() > 0; }, kPatienceMs));
    struct Way {
        const char* name;
        std::function<void(bool)> hide;
    } ways[] = {
        {"host window unmapped", [&](bool hidden) { showParent(!hidden); }},
        {"host window covered", [&](bool hidden) { embedder->coverParent(hidden); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.hide(true);
        ASSERT_TRUE(embedder->pumpUntil([&] { return !window().canBeSeen(); }, kPatienceMs))
            << "the editor never learnt it was hidden";
        const uint64_t hidden = window().paintCount();
        // Half a second of the host loop's time: its ticks run, and none paints.
        const uint64_t tickTimeBefore = editor.runLoop().now();
        ASSERT_TRUE(embedder->pumpUntil([&] { return editor.runLoop().now() - tickTimeBefore >= 500; }, kPatienceMs));
        EXPECT_EQ(window().paintCount(), hidden) << "painted while it could not be seen";

        const uint64_t shownAt = editor.runLoop().now();
        way.hide(false);
        EXPECT_TRUE(
            embedder->pumpUntil([&] { return window().canBeSeen() && window().paintCount() > hidden; }, kPatienceMs));
        embedder->pump(20);
        // Showing adds one paint, not a burst; each 33 ms tick that came due meanwhile (a loaded
        // machine may run the pump late) may paint once more.
        const uint64_t ticksSinceShown = (editor.runLoop().now() - shownAt) / r7qx::editor::VectorQ44MEditor::kIdleMs;
        EXPECT_LE(window().paintCount(), hidden + 2 + ticksSinceShown) << "one paint when shown, not a burst";
    }
}

TEST_P(EmbeddedEditor, IdleItPaintsNothingAndAHostChangeShowsAtTheNextTick)
{
    ASSERT_TRUE(embedder->pumpUntil([&] { return window().canBeSeen() && window().paintCount() > 0; }, kPatienceMs));
    // The opening settles (its exposes, the folder scan's reads): five ticks in a row paint nothing.
    uint64_t paints = window().paintCount();
    uint64_t quietSince = editor.runLoop().now();
    ASSERT_TRUE(embedder->pumpUntil(
        [&] {
            if (window().paintCount() != paints) {
                paints = window().paintCount();
                quietSince = editor.runLoop().now();
            }
            return editor.runLoop().now() - quietSince >= 5 * r7qx::editor::VectorQ44MEditor::kIdleMs;
        },
        kPatienceMs));
    const uint64_t idle = window().paintCount();
    // Half a second of the host loop's time: its ticks run, and none paints.
    const uint64_t tickTimeBefore = editor.runLoop().now();
    ASSERT_TRUE(embedder->pumpUntil([&] { return editor.runLoop().now() - tickTimeBefore >= 500; }, kPatienceMs));
    EXPECT_EQ(window().paintCount(), idle) << "painted while nothing changed";

    // The host moves a parameter (automation, a generic editor): the next tick shows it.
    editor.controller().setParamNormalized(r7qx::pid::CutOff, 0.2);
    EXPECT_TRUE(embedder->pumpUntil([&] { return window().paintCount() > idle; }, kPatienceMs));
}

INSTANTIATE_TEST_SUITE_P(Hosts, EmbeddedEditor, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

} // namespace

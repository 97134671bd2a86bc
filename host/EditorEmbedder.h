// A host's editor window on X11: a top-level parent window into which a plug-in view embeds
// itself (kPlatformTypeX11EmbedWindowID), the host frame and run loop the view uses, a pump
// that serves the view's descriptors and timers in real time, pointer input through XTest,
// and screenshots of the window. It embeds as a host that only reparents, as the VST3 SDK's
// editorhost does with XEmbed, or as JUCE's XEmbedComponent does; or it serves a parent window
// that another toolkit made.
#pragma once

#include "host/PlugFrame.h"
#include "host/RunLoop.h"

#include "pluginterfaces/gui/iplugview.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace r7qx::host {

class EditorEmbedder {
public:
    enum class Embedding {
        // Hands the view its window and does nothing more (no XEmbed message ever).
        Reparent,
        // As the SDK's editorhost: reads the child's _XEMBED_INFO when it is created, refuses a
        // child without it or already flagged mapped, else sends EMBEDDED_NOTIFY, maps it,
        // gives it the window's size and sends WINDOW_ACTIVATE and FOCUS_IN; answers
        // REQUEST_FOCUS with FOCUS_IN.
        XEmbedEditorHost,
        // As JUCE's XEmbedComponent: embeds as XEmbedEditorHost does, but keeps the keyboard on
        // its own window, answers REQUEST_FOCUS by giving the X focus to the embedded window
        // before it sends FOCUS_IN, and FOCUS_NEXT by taking the keyboard back.
        XEmbedFocusesChild,
    };

    // Connects to `display` (nullptr: $DISPLAY). `runLoop` is the host's main loop that the
    // frame offers (nullptr: a loop of the embedder's own); a host has one loop for everything,
    // so pass the host context's. Returns nullptr with a reason when there is no X server or it
    // lacks the XTest extension.
    static std::unique_ptr<EditorEmbedder> create(const char* display, std::string& error, RunLoop* runLoop = nullptr,
                                                  Embedding embedding = Embedding::Reparent);
    ~EditorEmbedder();

    // Creates the parent window at the view's size, maps it, and attaches the view.
    // Returns the view's result.
    Steinberg::tresult attach(Steinberg::IPlugView* view);
    // Attaches the view to `parent`, a window another toolkit made and keeps (never destroyed
    // here); `turn` runs on every pump turn (that toolkit's loop).
    Steinberg::tresult attachTo(Steinberg::IPlugView* view, unsigned long parent, std::function<void()> turn);
    // Removes the view and destroys the parent window (when it is ours).
    void detach();

    // Maps or unmaps the parent window, as a host hides and shows its editor window.
    void showParent(bool shown);
    // Puts a window of another client over the whole parent, or takes it away again.
    void coverParent(bool covered);
    // Whether the child the view put into the parent is viewable (mapped, and its parents).
    bool editorShown();
    // The child the view put into the parent (0 before there is one).
    unsigned long embeddedChild();
    // The host's own window takes the keyboard, as when the user clicks one of its controls
    // (an XEmbed embedder tells the child with FOCUS_OUT).
    void focusHostWindow();
    // XEmbed modes: a child was refused; the messages the child sent.
    bool refusedChild() const;
    int focusRequests() const;
    int focusNextRequests() const;
    // A window's size as the server has it; false when there is no such window.
    bool windowSize(unsigned long window, int& width, int& height);

    // Serves the X connection, the view's event descriptors and timers for `milliseconds` of
    // real time, sleeping in poll() between them as a host's idle loop does (at most 5 ms at a
    // time while another toolkit's loop runs in the turn). The run loop's clock has moved on by
    // at least `milliseconds` when it returns, and every timer due by then has run.
    void pump(int milliseconds);
    // Pumps until `done` holds or `timeoutMilliseconds` have passed; returns whether it held.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds);
    // Pointer input at coordinates of the parent window, as a user gives it.
    void moveTo(int x, int y);
    void press(int button);
    void release(int button);
    // A key press and release of the key that types `keysym` (an X keysym, e.g. XK_Return).
    void typeKey(unsigned long keysym);

    // The window that has the keyboard focus (an X window id, or PointerRoot / None).
    unsigned long keyboardFocus();

    // The parent window's pixels (RGBA) at its current size.
    bool capture(std::vector<uint8_t>& rgba, int& width, int& height);
    int parentWidth() const;
    int parentHeight() const;

    RunLoop& runLoop() { return *runLoop_; }
    PlugFrame& plugFrame() { return *plugFrame_; }

private:
    struct X;
    explicit EditorEmbedder(RunLoop* runLoop);
    void serveX();
    void followViewSize();
    std::unique_ptr<X> x_;
    Steinberg::IPtr<RunLoop> runLoop_;
    Steinberg::IPtr<PlugFrame> plugFrame_;
    Steinberg::IPtr<Steinberg::IPlugView> view_;
    uint64_t lastAdvanceMs_{0};
    std::function<void()> turn_;
};

} // namespace r7qx::host

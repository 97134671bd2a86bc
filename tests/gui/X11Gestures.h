// Mouse gestures on an embedded editor as a user makes them, each followed by time for the view
// to handle it and repaint.
#pragma once

#include "host/EditorEmbedder.h"

namespace r7qx::test {

// How long a wait for something the editor does may take before the test fails: far more than a
// sanitizer build on a loaded machine needs, and still an end to a hang.
constexpr int kPatienceMs = 60000;

// A left click.
inline void click(host::EditorEmbedder& embedder, int x, int y)
{
    embedder.moveTo(x, y);
    embedder.pump(30);
    embedder.press(1);
    embedder.pump(30);
    embedder.release(1);
    embedder.pump(60);
}

// A left-button drag in four moves.
inline void drag(host::EditorEmbedder& embedder, int x0, int y0, int x1, int y1)
{
    embedder.moveTo(x0, y0);
    embedder.pump(30);
    embedder.press(1);
    embedder.pump(30);
    for (int k = 1; k <= 4; ++k) {
        embedder.moveTo(x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4);
        embedder.pump(20);
    }
    embedder.release(1);
    embedder.pump(60);
}

// A quick left double click. Both clicks reach the server before the editor reads either: the
// server's timestamps then lie within the double-click time however long the editor (under a
// sanitizer, on a loaded machine) takes to draw after the first. The caller waits for its effect.
inline void quickDoubleClick(host::EditorEmbedder& embedder, int x, int y)
{
    embedder.moveTo(x, y);
    embedder.pump(20);
    for (int i = 0; i < 2; ++i) {
        embedder.press(1);
        embedder.release(1);
    }
}

} // namespace r7qx::test

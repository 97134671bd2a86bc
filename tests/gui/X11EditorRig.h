#pragma once

// The rig of the tests in a real X server (a private Xvfb started by run-under-xvfb.sh): the
// built bundle loaded through the project's host with its controller in step with the
// processor, and a host window that embeds the editor view the way a Linux host does, driven by
// XTest pointer and key input.

#include "tests/gui/X11Gestures.h"
#include "host/EditorEmbedder.h"
#include "tests/support/BundleRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace r7qx::test {

class X11EditorRig : public ::testing::Test, protected BundleRig {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run through run-under-xvfb.sh)";
        ASSERT_TRUE(open());
        instance->syncControllerState();
        prepareInstance();
        if (HasFatalFailure())
            return;
        std::string error;
        embedder = host::EditorEmbedder::create(nullptr, error, &context->runLoop());
        ASSERT_TRUE(embedder) << error;
    }

    void TearDown() override
    {
        if (embedder)
            embedder->detach();
        view = nullptr;
        embedder.reset();
        if (instance && active)
            instance->setActive(false);
        instance.reset();
        module.reset();
    }

    // Runs between making the instance and opening the window.
    virtual void prepareInstance() {}

    // Processing set up and the instance active, as a host does before it runs blocks.
    void activate(double rate, Steinberg::int32 block)
    {
        ASSERT_TRUE(BundleRig::activate(rate, block));
        active = true;
    }

    // The bundle's editor view embedded in the window, shown, with time to paint.
    Steinberg::IPtr<Steinberg::IPlugView> openView()
    {
        view = Steinberg::owned(instance->controller()->createView("editor"));
        EXPECT_TRUE(view);
        if (view) {
            EXPECT_EQ(embedder->attach(view), Steinberg::kResultTrue);
        }
        waitUntilShown();
        return view;
    }

    // A host that only reparents sees the editor map itself after a short while.
    void waitUntilShown()
    {
        EXPECT_TRUE(embedder->pumpUntil([&] { return embedder->editorShown(); }, kPatienceMs));
        embedder->pump(150);
    }

    void click(int x, int y) { test::click(*embedder, x, y); }
    void drag(int x0, int y0, int x1, int y1) { test::drag(*embedder, x0, y0, x1, y1); }

    std::unique_ptr<host::EditorEmbedder> embedder;
    Steinberg::IPtr<Steinberg::IPlugView> view; // the view openView embedded
    bool active = false;
};

} // namespace r7qx::test

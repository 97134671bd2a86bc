// The processor hands the host's Linux run loop to the module's timers while it is initialized.
#include "host/HostContext.h"
#include "platform/vst3/Timer.h"
#include "plugin/PluginIds.h"

#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

// The module's factory entry point is declared here so that the test can create the processor
// without a host bundle loader.
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

struct NullCallback : ITimerCallback {
    void onTimer(Timer*) override { ++ticks; }
    int ticks{0};
};

// Creates the processor through the module's own factory. If createInstance fails, component stays
// null and owned() yields an empty pointer, which the test catches with ASSERT_TRUE.
IPtr<IComponent> createProcessor()
{
    IPluginFactory* factory = GetPluginFactory();
    TUID pid;
    kProcessorUID.toTUID(pid);
    IComponent* component = nullptr;
    factory->createInstance(pid, IComponent::iid, reinterpret_cast<void**>(&component));
    // The factory is released right after use, and owned() adopts the reference that
    // createInstance handed back.
    factory->release();
    return owned(component);
}

TEST(RunLoopAnnouncement, ProcessorAnnouncesTheHostRunLoopUntilTerminate)
{
    IPtr<r7qx::host::HostContext> context = owned(new r7qx::host::HostContext("Host", true));
    auto processor = createProcessor();
    ASSERT_TRUE(processor);
    // The announced run loop must start out empty, so that the check after initialize proves the
    // processor set it.
    ASSERT_EQ(TimerRunLoop::active(), nullptr);

    ASSERT_EQ(processor->initialize(context), kResultOk);
    EXPECT_EQ(TimerRunLoop::active(), &context->runLoop());

    NullCallback cb;
    // A 10 ms timer over 100 ms of advanced run-loop time fires exactly 100 / 10 = 10 times.
    Timer* timer = Timer::create(&cb, 10);
    EXPECT_EQ(context->runLoop().timerCount(), 2) << "the processor's own 10 ms timer and this one";
    context->runLoop().advance(100);
    EXPECT_EQ(cb.ticks, 10);

    EXPECT_EQ(processor->terminate(), kResultOk);
    EXPECT_EQ(TimerRunLoop::active(), nullptr);
    EXPECT_EQ(context->runLoop().timerCount(), 0) << "the timer left the withdrawn run loop";
    // After terminate the timer is no longer counted in the run loop, but the test still owns it
    // and must stop and release it.
    timer->stop();
    timer->release();
}

TEST(RunLoopAnnouncement, HostWithoutRunLoopLeavesTheFallback)
{
    // With false as its second argument the host context offers no run loop, yet initialize still
    // succeeds and nothing is announced.
    IPtr<r7qx::host::HostContext> context = owned(new r7qx::host::HostContext("Host", false));
    auto processor = createProcessor();
    ASSERT_EQ(processor->initialize(context), kResultOk);
    EXPECT_EQ(TimerRunLoop::active(), nullptr);
    EXPECT_EQ(processor->terminate(), kResultOk);
}

} // namespace

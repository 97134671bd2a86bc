// The project's host pieces on their own: run loop, process buffers, host context, module loading.
#include "host/ComponentHandler.h"
#include "host/HostContext.h"
#include "host/PluginModule.h"
#include "host/ProcessBuffers.h"
#include "host/RunLoop.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace r7qx::host;

namespace {

// A timer stub that appends its id and the loop's current time to a shared log on each firing; it
// holds references, so the log and the loop must outlive it.
struct RecordingTimer : Linux::ITimerHandler {
    RecordingTimer(std::vector<std::pair<int, uint64_t>>& log, int id, RunLoop& loop) : log(log), id(id), loop(loop) {}
    void PLUGIN_API onTimer() override { log.emplace_back(id, loop.now()); }
    // It answers no interface query and leaves the out pointer null, so the loop can reach it only
    // through the handler pointer it was given.
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // Reference counting does nothing and returns 1, since these timers live on the test's stack
    // and must never be deleted through a release.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::vector<std::pair<int, uint64_t>>& log;
    int id;
    RunLoop& loop;
};

TEST(HostRunLoop, FiresTimersInDueOrderAtTheirOwnTimes)
{
    IPtr<RunLoop> loop = owned(new RunLoop);
    std::vector<std::pair<int, uint64_t>> log;
    RecordingTimer ten(log, 10, *loop), fifteen(log, 15, *loop);
    ASSERT_EQ(loop->registerTimer(&ten, 10), kResultOk);
    ASSERT_EQ(loop->registerTimer(&fifteen, 15), kResultOk);
    // A zero interval is refused, and the refusal leaves ten's 10 ms registration in place, as the
    // log below shows.
    EXPECT_EQ(loop->registerTimer(&ten, 0), kInvalidArgument);

    // advance moves the loop's clock forward and returns how many timers fired; at 9 ms none is
    // due yet.
    EXPECT_EQ(loop->advance(9), 0);
    EXPECT_EQ(loop->advance(21), 5); // both due at 30: registration order decides
    // Each pair is (id, now() at firing): each timer sees its own due time, not the end of the 21
    // ms advance.
    const std::vector<std::pair<int, uint64_t>> expected = {{10, 10}, {15, 15}, {10, 20}, {10, 30}, {15, 30}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(loop->now(), 30u);

    ASSERT_EQ(loop->unregisterTimer(&ten), kResultOk);
    // A second unregistration of the same handler fails, so the loop tracks which handlers it
    // holds.
    EXPECT_EQ(loop->unregisterTimer(&ten), kInvalidArgument);
    log.clear();
    EXPECT_EQ(loop->advance(30), 2); // fifteen at 45 and 60
    EXPECT_EQ(loop->timerCount(), 1);
    // Removed before the stack timer goes out of scope, so the loop keeps no pointer to it.
    loop->unregisterTimer(&fifteen);
}

TEST(HostProcessBuffers, ParamQueueKeepsPointsOrderedAndBounded)
{
    // Room for three points; reset sets the id that getParameterId reports.
    IPtr<ParamValueQueue> queue = owned(new ParamValueQueue(3));
    queue->reset(7);
    int32 index = -1;
    EXPECT_EQ(queue->addPoint(100, 0.5, index), kResultTrue);
    // Offset 10 arrives after 100 but is inserted in front of it, so the returned index is 0, not
    // the append position.
    EXPECT_EQ(queue->addPoint(10, 0.1, index), kResultTrue);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(queue->addPoint(100, 0.7, index), kResultTrue); // same offset: replaced
    EXPECT_EQ(queue->getPointCount(), 2);
    EXPECT_EQ(queue->addPoint(50, 0.3, index), kResultTrue);
    // A fourth distinct offset finds all three slots taken and is refused with kResultFalse.
    EXPECT_EQ(queue->addPoint(60, 0.3, index), kResultFalse); // full

    std::vector<int32> offsets;
    for (int32 i = 0; i < queue->getPointCount(); ++i) {
        int32 offset = 0;
        ParamValue value = 0;
        ASSERT_EQ(queue->getPoint(i, offset, value), kResultTrue);
        offsets.push_back(offset);
    }
    EXPECT_EQ(offsets, (std::vector<int32>{10, 50, 100}));
    int32 offset = 0;
    ParamValue value = 0;
    // Index 3 is one past the last of the three points.
    EXPECT_EQ(queue->getPoint(3, offset, value), kResultFalse);
    EXPECT_EQ(queue->getParameterId(), 7u);
}

TEST(HostProcessBuffers, ParameterChangesShareOneQueuePerId)
{
    // The first argument caps the number of queues at two, as the refused third id below shows.
    IPtr<ParameterChanges> changes = owned(new ParameterChanges(2, 4));
    EXPECT_TRUE(changes->add(5, 0, 0.25));
    // A second point for id 5 joins id 5's queue instead of opening another.
    EXPECT_TRUE(changes->add(5, 10, 0.5));
    EXPECT_TRUE(changes->add(9, 0, 1.0));
    EXPECT_FALSE(changes->add(11, 0, 1.0)); // no third queue
    EXPECT_EQ(changes->getParameterCount(), 2);
    EXPECT_EQ(changes->getParameterData(0)->getPointCount(), 2);
    // An index past the last queue yields null.
    EXPECT_EQ(changes->getParameterData(2), nullptr);
    // clear drops every queue, so the next block starts with no parameter ids.
    changes->clear();
    EXPECT_EQ(changes->getParameterCount(), 0);
}

TEST(HostProcessBuffers, EventListHoldsNotesUpToItsCapacity)
{
    // Room for two events; the third note-on is refused.
    IPtr<EventList> list = owned(new EventList(2));
    EXPECT_TRUE(list->addNoteOn(3, 1, 60, 0.5f));
    EXPECT_TRUE(list->addNoteOff(9, 1, 60));
    EXPECT_FALSE(list->addNoteOn(10, 1, 62, 0.5f));
    Event e{};
    ASSERT_EQ(list->getEvent(0, e), kResultTrue);
    EXPECT_EQ(e.type, Event::kNoteOnEvent);
    EXPECT_EQ(e.sampleOffset, 3);
    EXPECT_EQ(e.noteOn.pitch, 60);
    EXPECT_EQ(e.noteOn.channel, 1);
    // Only requires that the out-of-range index does not report success.
    EXPECT_NE(list->getEvent(2, e), kResultTrue);
}

TEST(HostContextTest, ReportsItsConfiguredNameAndMakesMessages)
{
    // The name is held and handed back as a UTF-16 String128, converted here with toUtf8.
    IPtr<HostContext> context = owned(new HostContext("Studio One"));
    String128 name{};
    ASSERT_EQ(context->getName(name), kResultTrue);
    EXPECT_EQ(toUtf8(name), "Studio One");
    context->setName("Ableton Live 11");
    context->getName(name);
    EXPECT_EQ(toUtf8(name), "Ableton Live 11");

    TUID messageId, listId;
    IMessage::iid.toTUID(messageId);
    IAttributeList::iid.toTUID(listId);
    IMessage* message = nullptr;
    // With IMessage as both class and interface id, createInstance makes a message and hands the
    // caller a reference, released below.
    ASSERT_EQ(context->createInstance(messageId, messageId, reinterpret_cast<void**>(&message)), kResultTrue);
    ASSERT_NE(message, nullptr);
    message->setMessageID("IntMessage");
    EXPECT_STREQ(message->getMessageID(), "IntMessage");
    ASSERT_NE(message->getAttributes(), nullptr);
    EXPECT_EQ(message->getAttributes()->setInt("key", 42), kResultOk);
    message->release();
    // The count records messages made, so it stays 1 after the release.
    EXPECT_EQ(context->messagesCreated(), 1);

    // A non-null sentinel, so the test proves the refused call writes nullptr.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(context->createInstance(listId, messageId, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
}

TEST(HostContextTest, OffersTheRunLoopOnlyWhenAskedTo)
{
    // The second argument makes the context answer queries for the run loop.
    IPtr<HostContext> context = owned(new HostContext("Host", true));
    // FUnknownPtr queries the interface, so its truth shows whether the context answers IRunLoop
    // at that moment.
    FUnknownPtr<Linux::IRunLoop> offered(context);
    EXPECT_TRUE(offered);
    context->setOfferRunLoop(false);
    FUnknownPtr<Linux::IRunLoop> hidden(context);
    EXPECT_FALSE(hidden);
}

TEST(HostContextTest, NamesRoundTripThroughUtf16)
{
    String128 text{};
    // A two-byte and a three-byte UTF-8 character both round-trip through UTF-16.
    toString128("Zündel \xE2\x82\xAC", text);
    EXPECT_EQ(toUtf8(text), "Zündel \xE2\x82\xAC");
    const std::string longName(300, 'x');
    toString128(longName, text);
    // 300 characters are cut to 127, so the 128-unit buffer keeps its terminator.
    EXPECT_EQ(toUtf8(text).size(), 127u); // bounded, terminated
}

TEST(HostComponentHandler, RecordsEveryCallInOrder)
{
    IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler);
    handler->beginEdit(3);
    handler->performEdit(3, 0.25);
    handler->endEdit(3);
    handler->restartComponent(kParamValuesChanged);
    handler->setDirty(true);
    using K = RecordingComponentHandler::Kind;
    const auto calls = handler->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, K::BeginEdit);
    EXPECT_EQ(calls[1].kind, K::PerformEdit);
    EXPECT_DOUBLE_EQ(calls[1].value, 0.25);
    EXPECT_EQ(calls[2].kind, K::EndEdit);
    EXPECT_EQ(calls[3].flags, kParamValuesChanged);
    // setDirty(true) is recorded with flags 1.
    EXPECT_EQ(calls[4].flags, 1);
    EXPECT_EQ(handler->callsOf(K::PerformEdit).size(), 1u);
    // The handler is queried through its IComponentHandler base, so it must also answer
    // IComponentHandler2.
    FUnknownPtr<IComponentHandler2> second(static_cast<IComponentHandler*>(handler.get()));
    EXPECT_TRUE(second);
}

TEST(HostPluginModule, RefusesWhatIsNotALoadableBundle)
{
    struct Case {
        std::string path;
        const char* reason;
    };
    // Each case pairs a path with text that the error message must contain.
    const Case cases[] = {
        {"/nonexistent/R7QX.vst3", "no such bundle"},
        {"/tmp", "not a VST3 bundle"},
        {"/etc/passwd", "cannot load"},
    };
    for (const auto& c : cases) {
        std::string error;
        // load returns null on failure and writes the reason into error.
        EXPECT_EQ(PluginModule::load(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}

} // namespace

// The built bundle as a host sees it: classes, controller link, busses and a processing cycle.
#include "plugin/PluginIds.h"
#include "tests/support/BundleRig.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The fixture only opens the bundle. Nothing is activated here, so each test sets its own bus
// arrangement, processing setup and activation. Where a test activates, it deactivates again
// itself.
class BundleInstance : public ::testing::Test, protected r7qx::test::BundleRig {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs against an instance that
    // failed to open.
    void SetUp() override { ASSERT_TRUE(open()); }
};

// The processor, the controller and the factory must agree on which class is the controller, so a
// host finding it by either route gets the same class.
TEST_F(BundleInstance, ProcessorNamesTheFactorysControllerClass)
{
    EXPECT_EQ(instance->processorClassId(), kProcessorUID);
    EXPECT_EQ(instance->controllerClassId(), kControllerUID);
    ASSERT_NE(instance->controller(), nullptr);

    TUID cid;
    ASSERT_EQ(instance->component()->getControllerClassId(cid), kResultTrue);
    PClassInfo info;
    // The factory's entry at index 1 is expected to hold the same class id that the component
    // reports through getControllerClassId.
    ASSERT_EQ(module->factory()->getClassInfo(1, &info), kResultOk);
    EXPECT_EQ(FUID::fromTUID(cid), FUID::fromTUID(info.cid));
}

// Audio output is the only audio bus. The event busses run one each way.
TEST_F(BundleInstance, DeclaresStereoOutAndMidiInAndOut)
{
    IComponent* c = instance->component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
    ASSERT_EQ(c->getBusCount(kAudio, kOutput), 1);
    ASSERT_EQ(c->getBusCount(kEvent, kInput), 1);
    ASSERT_EQ(c->getBusCount(kEvent, kOutput), 1);

    struct Expected {
        MediaType type;
        BusDirection dir;
        const char* name;
        int32 channels;
    };
    // Each bus must be a main bus, marked active by default. The event busses count 16 channels,
    // and their names are compared in UTF-8.
    const Expected busses[] = {
        {kAudio, kOutput, "Stereo Out", 2},
        {kEvent, kInput, "MIDI In", 16},
        {kEvent, kOutput, "MIDI Out Zundel", 16},
    };
    for (const auto& e : busses) {
        SCOPED_TRACE(e.name);
        BusInfo info{};
        ASSERT_EQ(c->getBusInfo(e.type, e.dir, 0, info), kResultTrue);
        EXPECT_EQ(r7qx::host::toUtf8(info.name), e.name);
        EXPECT_EQ(info.channelCount, e.channels);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags & BusInfo::kDefaultActive, static_cast<uint32>(BusInfo::kDefaultActive));
    }
    SpeakerArrangement arr = 0;
    ASSERT_EQ(instance->processor()->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
}

// A second initialize with the same context must return kResultFalse and leave exactly one bus of
// each kind, not declare them a second time.
TEST_F(BundleInstance, SecondInitializeIsRefusedAndAddsNoBusses)
{
    EXPECT_EQ(instance->component()->initialize(context), kResultFalse);
    EXPECT_EQ(instance->component()->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(instance->component()->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(instance->component()->getBusCount(kEvent, kOutput), 1);
}

// The component must expose IProcessContextRequirements. Only 32-bit samples are accepted, and a
// 64-bit setup must not succeed.
TEST_F(BundleInstance, AnswersProcessContextRequirementsAndOnly32BitSamples)
{
    FUnknownPtr<IProcessContextRequirements> requirements(instance->component());
    EXPECT_TRUE(requirements);
    EXPECT_EQ(instance->processor()->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(instance->processor()->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_NE(instance->setupProcessing(48000.0, 256, kRealtime, kSample64), kResultOk);
}

// Tempo is not set, so the expected position rests on the transport's own tempo: 2.0 beats per
// second.
TEST_F(BundleInstance, ProcessesFiniteBlocksOnItsStereoOutput)
{
    ASSERT_EQ(instance->setBusArrangements({SpeakerArr::kStereo}), kResultTrue);
    ASSERT_EQ(instance->setupProcessing(48000.0, 256), kResultOk);
    ASSERT_EQ(instance->setActive(true), kResultOk);
    instance->transport().playing = true;
    instance->inputEvents().addNoteOn(0, 0, 60, 0.8f);
    for (int block = 0; block < 8; ++block) {
        ASSERT_EQ(instance->process(256), kResultOk);
        ASSERT_EQ(instance->outputChannelCount(0), 2);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(instance->output(0, ch)[i]));
    }
    // 8 blocks of 256 frames make 2048 frames. 2048 / 48000 is about 0.042667 s, and times 2.0
    // beats per second that gives about 0.085333 beats.
    EXPECT_NEAR(instance->transport().positionBeats, 8 * 256 / 48000.0 * 2.0, 1e-9);
    EXPECT_EQ(instance->setActive(false), kResultOk);
}

// A second instance from the same module must get its own component and controller objects.
TEST_F(BundleInstance, TwoInstancesLiveSideBySide)
{
    auto second = createInstance();
    ASSERT_TRUE(second);
    EXPECT_NE(second->component(), instance->component());
    EXPECT_NE(second->controller(), instance->controller());
}

} // namespace

// The audio thread never allocates: a long render through the built bundle with automation of
// every parameter id, notes, transport changes, step-lane playback and engine hand-overs (a
// bank restored while keys are held), counting every heap allocation the plug-in makes inside
// process.
#include "params/ParamTable.h"
#include "host/AllocationCounter.h"
#include "formats/BankContainer.h"
#include "tests/support/BundleRig.h"

#include "pluginterfaces/vst/ivstmessage.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace pid = r7qx::pid;
using r7qx::test::BundleRig;

namespace {

// A small deterministic generator for automation values.
struct Lcg {
    uint32_t state = 12345;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

// The parameters the step lanes drive (their manual automation would switch the lanes off).
bool laneTarget(int id)
{
    switch (id) {
    case pid::Volume:
    case pid::Tuning:
    case pid::CutOff:
    case pid::Resonance:
    case pid::EnvMod:
    case pid::Decay:
    case pid::Accent:
    case pid::Gate:
    case pid::SubOscVol:
    case pid::Waveform2:
    case pid::DistoParam1:
    case pid::DelayVolume:
    case pid::DelayTime:
    case pid::DelayFeedback:
    case pid::SeqParamSpeed:
    case pid::RecordPattern:
        return true;
    default:
        return false;
    }
}

TEST(NoAllocation, CountingSeesAllocationsInsideTheBundle)
{
    BundleRig bundle;
    ASSERT_TRUE(bundle.open());
    r7qx::host::AllocationCounter::Scope counter;
    SpeakerArrangement mono = SpeakerArr::kMono;
    ASSERT_EQ(bundle.instance->processor()->setBusArrangements(nullptr, 0, &mono, 1), kResultOk);
    EXPECT_GT(counter.count(), 0) << "the plug-in's own operator new is counted";
}

TEST(NoAllocation, ProcessNeverAllocatesOverALongAutomatedRender)
{
    BundleRig bundle;
    ASSERT_TRUE(bundle.open("PreSonus Studio One"));
    constexpr int32 kBlock = 128;
    constexpr double kRate = 44100.0;
    ASSERT_TRUE(bundle.activate(kRate, kBlock));
    bundle.instance->setCountAllocations(true);
    auto& changes = bundle.instance->inputParameterChanges();
    auto& events = bundle.instance->inputEvents();
    bundle.instance->transport().playing = true;

    Lcg rng;
    // Phase 1, 4 s: "Arp" mode, a held key runs the pattern, lanes record the automation.
    changes.add(pid::SyncType, 0, 1.0);
    changes.add(pid::NoteParamSeq, 0, 1.0);
    changes.add(pid::RecordPattern, 0, 1.0 / 3.0);
    events.addNoteOn(0, 0, 60, 0.8f);
    const int recordBlocks = static_cast<int>(4.0 * kRate / kBlock);
    for (int b = 0; b < recordBlocks; ++b) {
        for (int id = 0; id < r7qx::kNumParams; ++id)
            if (laneTarget(id) && id != pid::RecordPattern && b % 3 == id % 3)
                changes.add(static_cast<ParamID>(id), b % kBlock, rng.next());
        ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
        if (b % 8 == 0)
            bundle.context->runLoop().advance(10);
    }

    // Phase 2, 4 s: lanes play back while everything else is automated, notes come and go.
    changes.add(pid::RecordPattern, 0, 0.0);
    const int playBlocks = static_cast<int>(4.0 * kRate / kBlock);
    for (int b = 0; b < playBlocks; ++b) {
        for (int id = 0; id < r7qx::kNumParams; ++id)
            if (!laneTarget(id) && id != pid::SyncType && (b + id) % 4 == 0)
                changes.add(static_cast<ParamID>(id), 0, rng.next());
        if (b % 16 == 0)
            events.addNoteOn(b % kBlock, 0, 36 + (b / 16) % 60, 0.9f);
        if (b % 16 == 8)
            events.addNoteOff(0, 0, 36 + (b / 16) % 60);
        if (b % 200 == 100)
            bundle.instance->transport().positionBeats = 0.0; // a jump back
        ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
        if (b % 8 == 0)
            bundle.context->runLoop().advance(10);
    }

    // Phase 3, 2 s: every id, in both play modes, with the transport stopping and starting.
    const int lastBlocks = static_cast<int>(2.0 * kRate / kBlock);
    for (int b = 0; b < lastBlocks; ++b) {
        for (int id = 0; id < r7qx::kNumParams; ++id)
            if ((b + id) % 3 == 0)
                changes.add(static_cast<ParamID>(id), 0, rng.next());
        bundle.instance->transport().playing = (b / 50) % 2 == 0;
        if (b % 10 == 0)
            events.addNoteOn(0, 1, 30 + b % 70, 0.6f);
        ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
        if (b % 8 == 0)
            bundle.context->runLoop().advance(10);
    }
    // Phase 4: hand-overs while playing. A bank restored from the editor builds a new engine on
    // the main thread; the audio thread picks it up, re-sends the held keys to it in the order
    // they were pressed and fades the old one out.
    std::vector<char> state;
    ASSERT_TRUE(bundle.instance->getState(state));
    const std::vector<uint8_t> bank =
        r7qx::BankContainer::build(reinterpret_cast<const uint8_t*>(state.data()), state.size());
    FUnknownPtr<IConnectionPoint> processorConnection(bundle.instance->component());
    ASSERT_TRUE(processorConnection);
    changes.add(pid::SyncType, 0, 1.0);
    for (int round = 0; round < 3; ++round) {
        // Keys pressed in an order other than their pitches.
        events.addNoteOn(0, 0, 64 - round, 0.8f);
        events.addNoteOn(5, 0, 48 + round, 0.7f);
        events.addNoteOn(9, 0, 55, 0.9f);
        ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
        TUID messageIid;
        IMessage::iid.toTUID(messageIid);
        IMessage* raw = nullptr;
        ASSERT_EQ(bundle.context->createInstance(messageIid, messageIid, reinterpret_cast<void**>(&raw)), kResultTrue);
        IPtr<IMessage> restore = owned(raw);
        restore->setMessageID("BinaryMessage");
        restore->getAttributes()->setBinary("RestoreBankQ44M", bank.data(), static_cast<uint32>(bank.size()));
        EXPECT_EQ(processorConnection->notify(restore), kResultOk) << "the bank was restored";
        // Through the 20 ms fade; the timer frees the outgoing engine.
        for (int b = 0; b < 40; ++b) {
            for (int id = 0; id < r7qx::kNumParams; ++id)
                if (!laneTarget(id) && id != pid::SyncType && (b + id) % 5 == 0)
                    changes.add(static_cast<ParamID>(id), 0, rng.next());
            ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
            bundle.context->runLoop().advance(10);
        }
        events.addNoteOff(0, 0, 64 - round);
        events.addNoteOff(0, 0, 48 + round);
        events.addNoteOff(0, 0, 55);
        ASSERT_EQ(bundle.instance->process(kBlock), kResultOk);
    }

    EXPECT_EQ(bundle.instance->allocationsInProcess(), 0);
    bundle.instance->setCountAllocations(false);
    EXPECT_EQ(bundle.instance->setActive(false), kResultOk);
}

} // namespace

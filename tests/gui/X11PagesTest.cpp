// The pages in a real X server (a private Xvfb started by run-under-xvfb.sh): XTest clicks on
// the built bundle's embedded editor reach the processor, a knob's edit through the host's
// parameter queue and a sequencer step through the message connection, as in a Linux host.
#include "formats/EngineStateBlob.h"
#include "params/ParamTable.h"
#include "tests/gui/X11EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::host::RecordingComponentHandler;

using r7qx::test::kPatienceMs;

namespace {

constexpr int32 kBlock = 256;

class X11Pages : public r7qx::test::X11EditorRig {
protected:
    void prepareInstance() override { activate(44100.0, kBlock); }
    void SetUp() override
    {
        X11EditorRig::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(openView());
        ASSERT_FALSE(HasFailure());
    }

    // What a host does with the edits the controller reported: queue them for the processor
    // and run a block.
    void deliverEditsToProcessor()
    {
        for (const auto& call : instance->componentHandler().callsOf(RecordingComponentHandler::Kind::PerformEdit))
            instance->inputParameterChanges().add(call.id, 0, call.value);
        instance->componentHandler().clear();
        ASSERT_EQ(instance->process(kBlock), kResultOk);
    }

    r7qx::EngineStateBlob processorState()
    {
        std::vector<char> bytes;
        r7qx::EngineStateBlob blob;
        EXPECT_TRUE(instance->getState(bytes));
        EXPECT_TRUE(r7qx::parseStateBlob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), blob));
        return blob;
    }

    bool endedEdit() { return !instance->componentHandler().callsOf(RecordingComponentHandler::Kind::EndEdit).empty(); }
};

} // namespace

TEST_F(X11Pages, KnobClickReachesTheProcessorsParameter)
{
    IEditController* controller = instance->controller();
    const double before = controller->getParamNormalized(r7qx::pid::VcoRange);
    const double expected = ((static_cast<int>(std::lround(6 * before)) + 1) % 7) / 6.0;
    instance->componentHandler().clear();

    click(490, 178); // the VCO range knob: one position up
    ASSERT_TRUE(embedder->pumpUntil([&] { return endedEdit(); }, kPatienceMs));
    EXPECT_NEAR(controller->getParamNormalized(r7qx::pid::VcoRange), expected, 1e-9);
    deliverEditsToProcessor();
    EXPECT_NEAR(processorState().values[r7qx::pid::VcoRange], expected, 1e-6);
}

TEST_F(X11Pages, SequencerStepClickReachesTheProcessorsPattern)
{
    // "Arp" from the mode button, then the sequencer page is what the panel shows.
    instance->componentHandler().clear();
    click(160, 43);
    ASSERT_TRUE(embedder->pumpUntil([&] { return endedEdit(); }, kPatienceMs));
    deliverEditsToProcessor();
    ASSERT_NEAR(processorState().values[r7qx::pid::SyncType], 1.0, 1e-6);
    embedder->pump(100); // the idle tick repaints with the sequencer page

    const r7qx::EngineStateBlob before = processorState();
    ASSERT_FALSE(before.patterns.empty());
    const int note = before.patterns[0].steps[0].note;
    const int expected = note != 0 ? 0 : 25;

    click(121 + 27, 598); // step 1's ON / OFF cell
    ASSERT_TRUE(
        embedder->pumpUntil([&] { return processorState().patterns[0].steps[0].note == expected; }, kPatienceMs))
        << "step 1 still holds note " << processorState().patterns[0].steps[0].note;

    click(121 + 60 + 27, 574); // step 2's NOTE cell: one semitone up (a rest starts from 1)
    const int second = before.patterns[0].steps[1].note;
    const int raised = std::min(std::max(second, 1) + 1, 60);
    EXPECT_TRUE(embedder->pumpUntil([&] { return processorState().patterns[0].steps[1].note == raised; }, kPatienceMs));
}

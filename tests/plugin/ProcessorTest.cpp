// The processor's block cycle: busses, transport, parameters, notes between the threads, blocks
// of unusual shape, MIDI output, and the hand-over of a newly built engine.
#include "tests/plugin/ProcessorRig.h"

#include "engine/SynthEngine.h"
#include "plugin/Zundel.h"
#include "tests/support/BundleRig.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#include <limits>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using r7qx::SynthEngine;
using r7qx::test::ProcessorRig;

namespace {

// NaN and infinity serve as tempos the transport has to replace with its 120 default.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Through the built bundle ----

class BundleProcessor : public ::testing::Test, protected r7qx::test::BundleRig {
protected:
    void SetUp() override { ASSERT_TRUE(open(r7qx::test::kTestHostName, false)); }
    // Reads output bus 0's name from the component and converts the SDK's UTF-16 string to UTF-8.
    std::string outputBusName()
    {
        BusInfo info{};
        instance->component()->getBusInfo(kAudio, kOutput, 0, info);
        return r7qx::host::toUtf8(info.name);
    }
    SpeakerArrangement outputArrangement()
    {
        SpeakerArrangement arr = 0;
        instance->processor()->getBusArrangement(kOutput, 0, arr);
        return arr;
    }
};

TEST_F(BundleProcessor, MonoReplacesStereoOutAndStereoKeepsTheName)
{
    IAudioProcessor* p = instance->processor();
    SpeakerArrangement mono = SpeakerArr::kMono;
    // Mono is accepted with kResultOk and renames the bus. The same request again also succeeds
    // and keeps the name.
    ASSERT_EQ(p->setBusArrangements(nullptr, 0, &mono, 1), kResultOk);
    EXPECT_EQ(outputBusName(), "Mono Out");
    EXPECT_EQ(outputArrangement(), SpeakerArr::kMono);
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, &mono, 1), kResultOk) << "same arrangement again";
    EXPECT_EQ(outputBusName(), "Mono Out");

    SpeakerArrangement stereo = SpeakerArr::kStereo;
    // Returning to stereo answers kResultTrue, not kResultOk, and the bus keeps the name "Mono
    // Out".
    ASSERT_EQ(p->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
    EXPECT_EQ(outputBusName(), "Mono Out");
    EXPECT_EQ(outputArrangement(), SpeakerArr::kStereo);

    // Mono renders one channel.
    ASSERT_EQ(instance->setBusArrangements({SpeakerArr::kMono}), kResultOk);
    ASSERT_EQ(instance->setupProcessing(44100.0, 128), kResultOk);
    ASSERT_EQ(instance->setActive(true), kResultOk);
    ASSERT_EQ(instance->outputChannelCount(0), 1);
    EXPECT_EQ(instance->process(128), kResultOk);
    // Zero silence flags mean the single channel was not reported silent.
    EXPECT_EQ(instance->outputSilenceFlags(0), 0u);
    EXPECT_EQ(instance->setActive(false), kResultOk);
}

// The processor accepts only one output bus, mono or stereo, with no inputs. After each refusal
// the default stereo bus and its name "Stereo Out" are unchanged.
TEST_F(BundleProcessor, RefusesEveryOtherBusShape)
{
    IAudioProcessor* p = instance->processor();
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    SpeakerArrangement two[] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement empty = SpeakerArr::kEmpty;
    SpeakerArrangement surround = SpeakerArr::k51;
    SpeakerArrangement lcr = SpeakerArr::k30Cine;
    EXPECT_EQ(p->setBusArrangements(&stereo, 1, &stereo, 1), kResultFalse) << "an input bus";
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, two, 2), kResultFalse) << "two outputs";
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, nullptr, 0), kResultFalse) << "no output";
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, &empty, 1), kResultFalse) << "empty";
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, &surround, 1), kResultFalse) << "5.1";
    EXPECT_EQ(p->setBusArrangements(nullptr, 0, &lcr, 1), kResultFalse) << "three speakers";
    EXPECT_EQ(outputBusName(), "Stereo Out");
    EXPECT_EQ(outputArrangement(), SpeakerArr::kStereo);
}

TEST_F(BundleProcessor, Refuses64BitAndAsksForTheWholeContext)
{
    // Only 32-bit samples are supported, so a setup asking for 64-bit is refused as well.
    EXPECT_EQ(instance->processor()->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(instance->setupProcessing(48000.0, 256, kRealtime, kSample64), kResultFalse);
    FUnknownPtr<IProcessContextRequirements> req(instance->component());
    ASSERT_TRUE(req);
    // Every requirement flag is expected, so the processor adding or dropping one fails the test.
    const uint32 all =
        IProcessContextRequirements::kNeedSystemTime | IProcessContextRequirements::kNeedContinousTimeSamples |
        IProcessContextRequirements::kNeedProjectTimeMusic | IProcessContextRequirements::kNeedBarPositionMusic |
        IProcessContextRequirements::kNeedCycleMusic | IProcessContextRequirements::kNeedSamplesToNextClock |
        IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedTimeSignature |
        IProcessContextRequirements::kNeedChord | IProcessContextRequirements::kNeedFrameRate |
        IProcessContextRequirements::kNeedTransportState;
    EXPECT_EQ(req->getProcessContextRequirements(), all);
}

// ---- In-process: the block cycle ----

TEST(Processor, CopiesTheTransportAndSanitisesTheTempo)
{
    struct Case {
        double tempo;
        bool valid;
        double expectTempo;
    };
    // The tempo is kept only when it is flagged valid, finite and above zero; otherwise 120 is
    // used. Example: 90 with the flag stays 90, while 90 without it, 0, -40, NaN and infinity all
    // become 120.
    const Case cases[] = {
        {90.0, true, 90.0},   {90.0, false, 120.0}, {0.0, true, 120.0},
        {-40.0, true, 120.0}, {kNaN, true, 120.0},  {kInf, true, 120.0},
    };
    ProcessorRig rig(44100.0, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        rig.processContext.tempo = c.tempo;
        rig.processContext.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                                   (c.valid ? ProcessContext::kTempoValid : 0);
        rig.processContext.projectTimeMusic = 3.5;
        rig.processContext.projectTimeSamples = 1234;
        rig.processContext.timeSigNumerator = 7;
        ASSERT_EQ(rig.process(64), kResultOk);
        const r7qx::HostTransport& t = rig.engine().transport();
        EXPECT_TRUE(t.received);
        EXPECT_TRUE(t.playing);
        EXPECT_EQ(t.tempo, c.expectTempo);
        // samplesPerBeat is rate x 60 / tempo: 44100 x 60 / 90 = 29400, or 22050 at 120. It is
        // never infinite because the tempo is sanitised first.
        EXPECT_DOUBLE_EQ(t.samplesPerBeat, 44100.0 * 60.0 / c.expectTempo);
        EXPECT_TRUE(std::isfinite(t.samplesPerBeat));
        EXPECT_EQ(t.projectTimeMusic, 3.5);
        EXPECT_EQ(t.projectTimeSamples, 1234);
        EXPECT_EQ(t.timeSigNumerator, 7.0);
        // kBarPositionValid is never set in the state, so the bar position stays invalid and zero.
        EXPECT_FALSE(t.barPositionValid);
        EXPECT_EQ(t.barPositionMusic, 0.0);
    }
}

TEST(Processor, AppliesTheLastPointOfEachQueueAndPitchBend)
{
    ProcessorRig rig;
    // Three points in one CutOff queue: only the last, 0.45 at offset 60, is expected to remain
    // after the block.
    rig.changes->add(r7qx::pid::CutOff, 0, 0.1);
    rig.changes->add(r7qx::pid::CutOff, 30, 0.2);
    rig.changes->add(r7qx::pid::CutOff, 60, 0.45);
    rig.changes->add(r7qx::pid::Resonance, 5, 0.8);
    rig.changes->add(r7qx::pid::PitchBend, 5, 1.0);
    // An unknown id must be skipped without stopping the queues after it.
    rig.changes->add(5000, 5, 1.0); // no such parameter
    ASSERT_EQ(rig.process(64), kResultOk);
    EXPECT_FLOAT_EQ(rig.engine().params().values[r7qx::pid::CutOff], 0.45f);
    EXPECT_FLOAT_EQ(rig.engine().params().values[r7qx::pid::Resonance], 0.8f);
    EXPECT_FLOAT_EQ(rig.engine().params().values[r7qx::pid::PitchBend], 1.0f);
    // PitchBend at its normalised maximum raises the voice's bend factor above 1.
    EXPECT_GT(rig.engine().monoVoice().pitchBendFactor(), 1.0);
}

TEST(Processor, IgnoresIdsNoHostMayWrite)
{
    ProcessorRig rig;
    rig.engine().setParameter(r7qx::pid::SyncType, 0, 1.0);
    ASSERT_EQ(rig.process(64), kResultOk);
    std::vector<int> notes;
    // The current pattern's 16 notes are recorded, so any randomisation that slipped through would
    // show as a changed step.
    for (int i = 0; i < 16; ++i)
        notes.push_back(rig.engine().currentPattern()->step(i)->note);
    const float tempo = rig.engine().params().values[r7qx::pid::HostTempo];
    // "RandomCustom" at action 1 would draw new notes (work handed to the main thread, which
    // then holds the engine); the processor's own values are its to report.
    rig.changes->add(r7qx::pid::RandomCustom, 0, 1.0 / 6.0);
    rig.changes->add(r7qx::pid::HostTempo, 0, 0.9);
    rig.changes->add(r7qx::pid::HostPlaying, 0, 1.0);
    // Id 13 is written like the other protected ids and must keep its value of 0.
    rig.changes->add(13, 0, 0.7);
    // Read-only ids a controller or a host rule writes still land.
    rig.changes->add(r7qx::pid::Disto, 0, 1.0);
    rig.changes->add(r7qx::pid::Delay, 0, 1.0);
    ASSERT_EQ(rig.process(64), kResultOk);
    r7qx::SynthEngine& e = rig.engine();
    // No main-thread work is queued, so the RandomCustom write was dropped before it could act.
    EXPECT_EQ(e.pendingWork(), 0u);
    EXPECT_FLOAT_EQ(e.params().values[r7qx::pid::RandomCustom], 0.f);
    EXPECT_FLOAT_EQ(e.params().values[r7qx::pid::HostTempo], tempo);
    EXPECT_FLOAT_EQ(e.params().values[13], 0.f);
    EXPECT_EQ(e.getParameter(r7qx::pid::HostPlaying), 0.f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(e.currentPattern()->step(i)->note, notes[static_cast<size_t>(i)]);
    EXPECT_FLOAT_EQ(e.params().values[r7qx::pid::Disto], 1.f);
    EXPECT_FLOAT_EQ(e.params().values[r7qx::pid::Delay], 1.f);
}

TEST(Processor, KeepsAChannelMaskPerHeldNote)
{
    ProcessorRig rig;
    // Pitch 60 on channels 3 and 0 sets bits 3 and 0, giving mask 9. Pitch 61 on channel 15 gives
    // bit 15, mask 32768.
    rig.inputEvents->addNoteOn(0, 3, 60, 0.5f);
    rig.inputEvents->addNoteOn(0, 0, 60, 0.5f);
    rig.inputEvents->addNoteOn(0, 15, 61, 0.5f);
    ASSERT_EQ(rig.process(64), kResultOk);
    EXPECT_EQ(rig.processor->heldNoteChannels(60), (1u << 3) | 1u);
    EXPECT_EQ(rig.processor->heldNoteChannels(61), 1u << 15);

    // A note-off on channel 3 clears only bit 3, so 60 stays held on channel 0 with mask 1.
    rig.inputEvents->addNoteOff(0, 3, 60);
    rig.inputEvents->addNoteOn(0, 15, 61, 0.001f); // velocity truncates to 0: clears the bit
    ASSERT_EQ(rig.process(64), kResultOk);
    EXPECT_EQ(rig.processor->heldNoteChannels(60), 1u);
    EXPECT_EQ(rig.processor->heldNoteChannels(61), 0u);

    // Out-of-range pitch or channel: masks unchanged.
    rig.inputEvents->addNoteOn(0, 16, 62, 0.5f);
    rig.inputEvents->addNoteOn(0, 0, 200, 0.5f);
    rig.inputEvents->addNoteOn(0, 0, -1, 0.5f);
    ASSERT_EQ(rig.process(64), kResultOk);
    EXPECT_EQ(rig.processor->heldNoteChannels(62), 0u);

    // The masks are reset by setActive(false) itself, with no block in between.
    rig.processor->setActive(false);
    EXPECT_EQ(rig.processor->heldNoteChannels(60), 0u) << "deactivation clears the masks";
}

TEST(Processor, SanitisesHostVelocities)
{
    struct Case {
        float velocity;
        int32_t expected;
    };
    // Velocity becomes the host value x 127, truncated and clamped to 0..127, with NaN mapped to
    // 0. Example: 0.5 x 127 = 63.5 gives 63, and 2.5 x 127 = 317.5 clamps to 127.
    const Case cases[] = {{0.5f, 63},
                          {1.0f, 127},
                          {2.5f, 127},
                          {std::numeric_limits<float>::infinity(), 127},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {-1.0f, 0}};
    ProcessorRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.velocity);
        rig.inputEvents->addNoteOn(0, 0, 64, c.velocity);
        ASSERT_EQ(rig.process(32), kResultOk);
        EXPECT_EQ(rig.engine().monoVoice().heldVelocity(64), c.expected);
        // A velocity that ends at 0 is treated as a release, so no channel bit is set.
        EXPECT_EQ(rig.processor->heldNoteChannels(64), c.expected > 0 ? 1u : 0u);
        // Each case releases its key, so the next case starts from an unheld 64.
        rig.inputEvents->addNoteOff(0, 0, 64);
        ASSERT_EQ(rig.process(32), kResultOk);
    }
}

TEST(Processor, OnScreenKeyboardRingOverflowSilencesEveryNote)
{
    ProcessorRig rig;
    // 0xA0 is polyphonic key pressure and 128 lies past the 7-bit note range, so both are refused
    // before queueing.
    EXPECT_FALSE(rig.processor->queueUiMidi(0xA0, 60, 100)) << "only note-on and note-off";
    EXPECT_FALSE(rig.processor->queueUiMidi(0x90, 128, 100));
    ASSERT_TRUE(rig.processor->queueUiMidi(0x90, 48, 100));
    ASSERT_EQ(rig.process(32), kResultOk);
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(48), 100);

    // The ring accepts 255 messages from empty, and the next one is refused.
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(rig.processor->queueUiMidi(0x90, 50, 90)) << i;
    EXPECT_FALSE(rig.processor->queueUiMidi(0x90, 52, 90)) << "the 256th finds the ring full";
    // After an overflow the next block releases every note, including 48 held since the first
    // block. It discards all 255 queued messages instead of playing a partial set.
    ASSERT_EQ(rig.process(32), kResultOk);
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(48), 0) << "all notes off";
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(50), 0) << "the queued messages are dropped";
    // The ring works again afterwards.
    ASSERT_TRUE(rig.processor->queueUiMidi(0x90, 55, 70));
    ASSERT_EQ(rig.process(32), kResultOk);
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(55), 70);
}

TEST(Processor, ABlockWithoutOutputsAppliesParametersAndNotesOnly)
{
    ProcessorRig rig;
    rig.changes->add(r7qx::pid::Decay, 0, 0.25);
    rig.inputEvents->addNoteOn(0, 0, 70, 0.5f);
    // The edit queues a note-on at offset 0 for the MIDI output.
    rig.processor->editEngine([](SynthEngine& e) { e.queueMidiNote(0x90, 60, 100, 0); });
    // Zero channels makes the rig pass no output bus at all.
    ASSERT_EQ(rig.process(64, 0), kResultOk);
    EXPECT_FLOAT_EQ(rig.engine().params().values[r7qx::pid::Decay], 0.25f);
    // Note 70 at 0.5 lands as 0.5 x 127 = 63.5, truncated to 63.
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(70), 63);
    EXPECT_EQ(rig.outputEvents->size(), 0u) << "no MIDI without outputs";
    ASSERT_EQ(rig.process(64), kResultOk);
    // The queued note is held while there is no output and goes out with the next block that has
    // one.
    ASSERT_GE(rig.outputEvents->size(), 1u) << "the queued note goes with the next block";
    EXPECT_EQ(rig.outputEvents->begin()->type, Event::kNoteOnEvent);
}

TEST(Processor, UnusableOutputBuffersAreNotWritten)
{
    ProcessorRig rig;
    // Zero channels, and a bus whose channel pointers are missing.
    EXPECT_EQ(rig.process(64, 0), kResultOk);
    // A hand-built ProcessData with no events, parameter changes or context. Each bus shape must
    // return kResultOk without writing through the null or empty channel pointers.
    Steinberg::Vst::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = nullptr;
    ProcessData data;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &bus;
    EXPECT_EQ(rig.processor->process(data), kResultOk);
    float* missing[2] = {nullptr, nullptr};
    bus.channelBuffers32 = missing;
    EXPECT_EQ(rig.processor->process(data), kResultOk);
    bus.numChannels = 0;
    EXPECT_EQ(rig.processor->process(data), kResultOk);
    // 64-bit buffers are left as the host gave them.
    std::vector<double> l(64, 7.0), r(64, 7.0);
    double* wide[2] = {l.data(), r.data()};
    bus.numChannels = 2;
    bus.channelBuffers64 = wide;
    data.symbolicSampleSize = kSample64;
    EXPECT_EQ(rig.processor->process(data), kResultOk);
    // One frame still at 7.0 shows the double buffers were left alone.
    EXPECT_EQ(l[10], 7.0);
}

TEST(Processor, ABlockLongerThanTheSetUpSizeIsRenderedInParts)
{
    // Set up for 64 frames, so a longer block has to be split into parts of at most 64.
    ProcessorRig rig(44100.0, 64);
    // A note in the third part still reaches the engine, and every frame is written.
    rig.inputEvents->addNoteOn(150, 0, 60, 0.5f);
    // 3 x 64 + 10 = 202 frames: three full parts and a short fourth part of 10.
    const int32 frames = 3 * 64 + 10;
    for (auto& c : rig.channel)
        c.assign(frames, 1e6f);
    Steinberg::Vst::AudioBusBuffers bus{};
    float* ch[2] = {rig.channel[0].data(), rig.channel[1].data()};
    bus.numChannels = 2;
    bus.channelBuffers32 = ch;
    ProcessData data;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = rig.inputEvents;
    data.outputEvents = rig.outputEvents;
    data.processContext = &rig.processContext;
    ASSERT_EQ(rig.processor->process(data), kResultOk);
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(60), 63);
    for (int c = 0; c < 2; ++c)
        for (int32 i = 0; i < frames; ++i)
            ASSERT_LT(std::fabs(rig.channel[c][i]), 10.f) << "channel " << c << " frame " << i;
}

TEST(Processor, AHostThatProcessesBeforeActivatingGetsSilence)
{
    // The third argument leaves the processor inactive, and 300 frames exceed the set-up size of
    // 256.
    ProcessorRig rig(44100.0, 256, false);
    rig.inputEvents->addNoteOn(0, 0, 60, 0.8f);
    ASSERT_EQ(rig.process(300), kResultOk);
    // Every frame must be overwritten with 0, replacing the rig's 1000 filler, even though a note
    // arrived.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(rig.channel[c][i], 0.f);
}

TEST(Processor, ABlockThatFindsTheEngineHeldKeepsItsInputForTheNext)
{
    ProcessorRig rig;
    ASSERT_EQ(rig.process(64), kResultOk);
    // blocksSkipped counts blocks that found the engine held and rendered nothing.
    const uint64_t skippedBefore = rig.processor->gate().blocksSkipped();
    rig.processor->editEngineExclusive([&](SynthEngine&) {
        // A block arrives on the audio thread while the main thread holds the engine.
        std::thread audio([&] {
            rig.changes->add(r7qx::pid::CutOff, 0, 0.123);
            rig.inputEvents->addNoteOn(10, 2, 62, 0.5f);
            rig.process(64);
        });
        // Joining inside the lambda guarantees the whole block ran while the engine was held.
        audio.join();
    });
    EXPECT_EQ(rig.processor->gate().blocksSkipped(), skippedBefore + 1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(rig.channel[c][i], 0.f) << "a skipped block is silent";
    // The channel mask is updated even in the skipped block, while the cutoff change and the note
    // itself wait for the next block.
    EXPECT_EQ(rig.processor->heldNoteChannels(62), 1u << 2);
    ASSERT_EQ(rig.process(64), kResultOk);
    // The kept input lands in the next block: cutoff 0.123, and note 62 at 0.5 x 127, truncated to
    // 63.
    EXPECT_FLOAT_EQ(rig.engine().params().values[r7qx::pid::CutOff], 0.123f);
    EXPECT_EQ(rig.engine().monoVoice().heldVelocity(62), 63);
}

TEST(Processor, MidiOutTranspositionClampsToTheMidiRange)
{
    struct Case {
        double transposeValue; // "Midi Out Transpose": ceil (48 v) - 24 semitones
        int note;
        int16 expected;
    };
    // With ceil(48 v) - 24, v 1.0 gives +24, so 120 becomes 144 and clamps to 127. v 0 gives -24,
    // so 10 becomes -14 and clamps to 0. v 0.5 gives 0, and v 0.75 gives 36 - 24 = 12, so 60
    // becomes 72.
    const Case cases[] = {{1.0, 120, 127}, {0.0, 10, 0}, {0.5, 64, 64}, {0.75, 60, 72}};
    ProcessorRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // A block first applies the transpose, so it is in force when the note is queued.
        rig.changes->add(r7qx::pid::MidiOutTranspose, 0, c.transposeValue);
        ASSERT_EQ(rig.process(32), kResultOk);
        rig.processor->editEngine([&](SynthEngine& e) { e.queueMidiNote(0x90, c.note, 127, 5); });
        ASSERT_EQ(rig.process(32), kResultOk);
        // The note, then the release that the idle "MIDI In" engine asks for, at the same pitch.
        ASSERT_EQ(rig.outputEvents->size(), 2u);
        const Event& ev = *rig.outputEvents->begin();
        EXPECT_EQ(ev.type, Event::kNoteOnEvent);
        EXPECT_EQ(ev.noteOn.pitch, c.expected);
        // The note id equals the transposed pitch, and velocity 127 maps to 1.0.
        EXPECT_EQ(ev.noteOn.noteId, c.expected);
        EXPECT_EQ(ev.noteOn.channel, 0);
        EXPECT_EQ(ev.sampleOffset, 5);
        EXPECT_FLOAT_EQ(ev.noteOn.velocity, 1.0f);
        const Event& off = *(rig.outputEvents->begin() + 1);
        EXPECT_EQ(off.type, Event::kNoteOffEvent);
        EXPECT_EQ(off.noteOff.pitch, c.expected);
    }
}

TEST(Processor, ARefusedNoteOffIsSentAgainWithTheNextBlock)
{
    ProcessorRig rig(44100.0, 256, true, 1); // the host's event list takes one event per block
    rig.processor->editEngine([](SynthEngine& e) { e.queueMidiNote(0x90, 60, 100, 0); });
    ASSERT_EQ(rig.process(32), kResultOk);
    ASSERT_EQ(rig.outputEvents->size(), 1u);
    EXPECT_EQ(rig.outputEvents->begin()->type, Event::kNoteOnEvent);
    // Each block carries one event: first the note-on, then the note-off the full list refused,
    // then nothing.
    ASSERT_EQ(rig.process(32), kResultOk);
    ASSERT_EQ(rig.outputEvents->size(), 1u);
    EXPECT_EQ(rig.outputEvents->begin()->type, Event::kNoteOffEvent);
    EXPECT_EQ(rig.outputEvents->begin()->noteOff.pitch, 60);
    ASSERT_EQ(rig.process(32), kResultOk);
    EXPECT_EQ(rig.outputEvents->size(), 0u);
}

#if defined(__SSE__) || defined(__x86_64__)
TEST(Processor, FlushesDenormalsOnlyWhileProcessing)
{
    ProcessorRig rig;
    std::atomic<bool> quit{false};
    std::atomic<unsigned> outside{0};
    std::thread audio([&] {
        // The audio thread's MXCSR before any block, to be compared once the loop ends.
        const unsigned before = _mm_getcsr();
        while (!quit.load())
            rig.process(32);
        // 1 means the mode on return matches the starting one, and 2 means it changed.
        outside.store(_mm_getcsr() == before ? 1u : 2u);
    });
    // An edit runs on the audio thread at the start of a block, inside process.
    unsigned inside = 0;
    bool onAudio = false;
    const auto audioId = audio.get_id();
    // (On a loaded machine an edit can miss its block and run on the main thread: try again.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!onAudio && std::chrono::steady_clock::now() < deadline)
        rig.processor->editEngine([&](SynthEngine&) {
            inside = _mm_getcsr();
            onAudio = std::this_thread::get_id() == audioId;
        });
    quit.store(true);
    audio.join();
    ASSERT_TRUE(onAudio);
    // In MXCSR, 0x8000 is flush-to-zero and 0x40 is denormals-are-zero; both must be set inside
    // the edit.
    EXPECT_EQ(inside & 0x8040u, 0x8040u) << "flush-to-zero and denormals-are-zero inside process";
    EXPECT_EQ(outside.load(), 1u) << "the thread's mode is restored on return";
}
#endif

// ---- In-process: the engine hand-over ----

TEST(EngineHandOver, CrossfadeLengthFollowsTheSampleRate)
{
    struct Case {
        double rate;
        int32 length;
    };
    // The crossfade is 20 ms of samples with a floor of 1: 44100 x 0.02 = 882 and 48000 x 0.02 =
    // 960. Rates of 0 and 10 give 0 and 0.2, raised to 1.
    for (const Case& c : {Case{44100.0, 882}, Case{48000.0, 960}, Case{0.0, 1}, Case{10.0, 1}}) {
        SCOPED_TRACE(c.rate);
        ProcessorRig rig(c.rate, 256);
        // The processor takes the raw engine, and the test never deletes it.
        rig.processor->publishEngine(new SynthEngine);
        ASSERT_EQ(rig.process(16), kResultOk);
        EXPECT_EQ(rig.processor->crossfadeSamples(), c.length);
    }
}

TEST(EngineHandOver, WhileInactiveTheNewEngineReplacesTheOldAtOnce)
{
    // The processor is inactive, so no block runs and publishEngine swaps the engine for both
    // threads at once, leaving nothing pending.
    ProcessorRig rig(44100.0, 256, false);
    auto* next = new SynthEngine;
    rig.processor->publishEngine(next);
    EXPECT_EQ(&rig.processor->mainEngine(), next);
    EXPECT_EQ(&rig.processor->renderedEngine(), next);
    EXPECT_FALSE(rig.processor->hasPendingEngine());
}

TEST(EngineHandOver, FadesRetiresAndTheTimerCollects)
{
    ProcessorRig rig(44100.0, 256);
    SynthEngine* first = &rig.engine();
    auto* next = new SynthEngine;
    rig.processor->publishEngine(next);
    EXPECT_EQ(&rig.processor->mainEngine(), next);
    // mainEngine changes at once, but the audio side takes the new engine only at the start of its
    // next block.
    EXPECT_EQ(&rig.processor->renderedEngine(), first) << "until the next block";
    ASSERT_EQ(rig.process(256), kResultOk);
    EXPECT_EQ(&rig.processor->renderedEngine(), next);

    // A second engine published during the fade waits; a third replaces it.
    rig.processor->publishEngine(new SynthEngine);
    auto* third = new SynthEngine;
    rig.processor->publishEngine(third);
    ASSERT_EQ(rig.process(256), kResultOk);
    ASSERT_EQ(rig.process(256), kResultOk); // 768 of 882 faded
    EXPECT_FALSE(rig.processor->hasRetiredEngine());
    ASSERT_EQ(rig.process(256), kResultOk);
    // At 1024 of 882 samples the fade has ended and the old engine is retired, while the third
    // stays pending.
    EXPECT_TRUE(rig.processor->hasRetiredEngine());
    EXPECT_TRUE(rig.processor->hasPendingEngine());
    ASSERT_EQ(rig.process(256), kResultOk);
    // A pending engine is not taken while a retired one still waits to be freed.
    EXPECT_EQ(&rig.processor->renderedEngine(), next) << "not picked up before the old one is freed";
    // The timer callback on the main thread frees the retired engine, and the next block takes the
    // third.
    rig.processor->onTimer(nullptr);
    EXPECT_FALSE(rig.processor->hasRetiredEngine());
    ASSERT_EQ(rig.process(256), kResultOk);
    EXPECT_EQ(&rig.processor->renderedEngine(), third);

    // Deactivation ends the fade: only the main thread's engine survives.
    rig.processor->setActive(false);
    EXPECT_EQ(&rig.processor->renderedEngine(), third);
    EXPECT_FALSE(rig.processor->hasRetiredEngine());
    EXPECT_FALSE(rig.processor->hasPendingEngine());
}

TEST(EngineHandOver, CrossfadeBlendsTheNewEngineInOver20Milliseconds)
{
    constexpr int32 kBlock = 256;
    // reference gets the same note and blocks but never changes engine, so its output is what the
    // old engine alone plays.
    ProcessorRig rig(44100.0, kBlock), reference(44100.0, kBlock);
    for (ProcessorRig* r : {&rig, &reference})
        r->inputEvents->addNoteOn(0, 0, 57, 0.8f);
    for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(rig.process(kBlock), kResultOk);
        ASSERT_EQ(reference.process(kBlock), kResultOk);
    }
    // A silent new engine: its output volume is 0 and settled.
    auto* next = new SynthEngine;
    // Twenty blocks rendered directly let the zero volume settle before the engine is published.
    next->prepare(kBlock, 44100.0);
    next->setParameter(r7qx::pid::Volume, 0, 0.0);
    std::vector<float> l(kBlock), r(kBlock);
    float* io[2] = {l.data(), r.data()};
    for (int b = 0; b < 20; ++b) {
        next->resetNoteEventRing();
        next->closeNoteEventRings();
        next->process(nullptr, io, kBlock);
    }
    rig.processor->publishEngine(next);

    std::vector<float> mixed, old;
    for (int b = 0; b < 5; ++b) {
        ASSERT_EQ(rig.process(kBlock), kResultOk);
        ASSERT_EQ(reference.process(kBlock), kResultOk);
        mixed.insert(mixed.end(), rig.channel[0].begin(), rig.channel[0].begin() + kBlock);
        old.insert(old.end(), reference.channel[0].begin(), reference.channel[0].begin() + kBlock);
    }
    // 20 ms at 44100 is 882 samples, so the fade ends during the fourth of the five 256-sample
    // blocks.
    ASSERT_EQ(rig.processor->crossfadeSamples(), 882);
    double oldEnergy = 0.0;
    for (size_t i = 0; i < mixed.size(); ++i) {
        // new x t + old x (1 - t), t from 1/882 to 1; the new engine is silent.
        const float t = i < 882 ? static_cast<float>(i + 1) / 882.f : 1.f;
        const float expected = old[i] * (1.f - t);
        // The tolerance is 1e-5 absolute plus 1e-4 of the old sample.
        ASSERT_NEAR(mixed[i], expected, 1e-5f + 1e-4f * std::fabs(old[i])) << "frame " << i;
        oldEnergy += static_cast<double>(old[i]) * old[i];
    }
    // Without a sounding old engine, the comparison would pass trivially on zeros.
    EXPECT_GT(oldEnergy, 1.0) << "the outgoing engine was sounding";
    EXPECT_TRUE(rig.processor->hasRetiredEngine());
}

TEST(EngineHandOver, HeldKeysReachTheNewEngineInPressOrder)
{
    ProcessorRig rig;
    // Keys are pressed in the order 64, 60, 67, 62 at distinct velocities, and 62 is released
    // again at offset 4 of the same block.
    rig.inputEvents->addNoteOn(0, 0, 64, 0.30f);
    rig.inputEvents->addNoteOn(1, 0, 60, 0.90f);
    rig.inputEvents->addNoteOn(2, 0, 67, 0.60f);
    rig.inputEvents->addNoteOn(3, 0, 62, 0.50f);
    rig.inputEvents->addNoteOff(4, 0, 62);
    ASSERT_EQ(rig.process(64), kResultOk);
    auto* next = new SynthEngine;
    rig.processor->publishEngine(next);
    ASSERT_EQ(rig.process(64), kResultOk);
    ASSERT_EQ(&rig.engine(), next);
    // Velocities carry over truncated: 0.30 x 127 = 38.1 gives 38, 0.90 gives 114 and 0.60 gives
    // 76.
    EXPECT_EQ(next->monoVoice().heldVelocity(64), static_cast<int32_t>(0.30f * 127.f));
    EXPECT_EQ(next->monoVoice().heldVelocity(60), static_cast<int32_t>(0.90f * 127.f));
    EXPECT_EQ(next->monoVoice().heldVelocity(67), static_cast<int32_t>(0.60f * 127.f));
    EXPECT_EQ(next->monoVoice().heldVelocity(62), 0);
    // A smaller keyAge marks an earlier press, so 64, 60 and 67 keep their order.
    EXPECT_LT(next->monoVoice().keyAge(64), next->monoVoice().keyAge(60));
    EXPECT_LT(next->monoVoice().keyAge(60), next->monoVoice().keyAge(67));
}

TEST(EngineHandOver, NotesTheOutgoingEngineSentAreReleased)
{
    ProcessorRig rig(44100.0, 64);
    // "Arp" with the transport playing and a held key: the pattern plays on the MIDI output.
    rig.processContext.state |= ProcessContext::kPlaying;
    rig.changes->add(r7qx::pid::SyncType, 0, 1.0);
    rig.inputEvents->addNoteOn(0, 0, 60, 0.8f);
    bool sounding[128] = {};
    int soundingPitch = -1;
    // Blocks run until a note is left sounding after its block, for at most 400 blocks.
    for (int b = 0; b < 400 && soundingPitch < 0; ++b) {
        ASSERT_EQ(rig.process(64), kResultOk);
        // Project time advances by one block in beats: 64 samples at 22050 samples per beat, which
        // is 120 BPM at 44100 Hz.
        rig.processContext.projectTimeMusic += 64 / 22050.0;
        for (const Event& e : *rig.outputEvents) {
            if (e.type == Event::kNoteOnEvent)
                sounding[e.noteOn.pitch] = true;
            if (e.type == Event::kNoteOffEvent)
                sounding[e.noteOff.pitch] = false;
        }
        // When several notes sound, the highest pitch is the one checked.
        for (int p = 0; p < 128; ++p)
            if (sounding[p])
                soundingPitch = p;
    }
    ASSERT_GE(soundingPitch, 0) << "the pattern sent a note";

    // The outgoing engine's sounding note is released by the first event of the next block, at
    // offset 0.
    rig.processor->publishEngine(new SynthEngine);
    ASSERT_EQ(rig.process(64), kResultOk);
    ASSERT_GE(rig.outputEvents->size(), 1u);
    const Event& off = *rig.outputEvents->begin();
    EXPECT_EQ(off.type, Event::kNoteOffEvent);
    EXPECT_EQ(off.noteOff.pitch, soundingPitch);
    EXPECT_EQ(off.sampleOffset, 0);
}

} // namespace

// The processor in-process, driven the way a host drives it, with process data the test shapes
// freely (blocks longer than the set-up size, missing outputs, refusing event lists).
#pragma once

#include "engine/SynthEngine.h"
#include "host/HostContext.h"
#include "host/ProcessBuffers.h"
#include "platform/vst3/Timer.h"
#include "plugin/Zundel.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <vector>

namespace r7qx::test {

struct ProcessorRig {
    Steinberg::IPtr<Steinberg::Vst::Zundel> processor;
    Steinberg::IPtr<host::HostContext> context;
    Steinberg::IPtr<host::EventList> inputEvents;
    Steinberg::IPtr<host::EventList> outputEvents;
    Steinberg::IPtr<host::ParameterChanges> changes;
    std::vector<float> channel[2];
    float* channels[2]{};
    Steinberg::Vst::AudioBusBuffers bus{};
    Steinberg::Vst::ProcessContext processContext{};
    double rate;
    Steinberg::int32 maxBlock;
    static constexpr float kUnwritten = 1000.f;

    explicit ProcessorRig(double sampleRate = 44100.0, Steinberg::int32 maxBlockSize = 256, bool activate = true,
                          Steinberg::int32 outputEventCapacity = 1024)
        : rate(sampleRate), maxBlock(maxBlockSize)
    {
        using namespace Steinberg;
        using namespace Steinberg::Vst;
        // With a run loop, the processor's timer ticks only when the test advances it. The loop
        // is announced before the processor exists, as a host whose loop already runs other
        // plug-ins does: otherwise the fallback thread may tick between construction and
        // initialize on a loaded machine and spend the processor's one "askpresonus".
        context = owned(new host::HostContext("R7QX Test Host", true));
        Steinberg::TimerRunLoop::attach(&context->runLoop());
        processor = owned(new Zundel);
        processor->initialize(context);
        inputEvents = owned(new host::EventList(1024));
        outputEvents = owned(new host::EventList(outputEventCapacity));
        changes = owned(new host::ParameterChanges(256, 64));
        ProcessSetup setup{kRealtime, kSample32, maxBlockSize, sampleRate};
        processor->setupProcessing(setup);
        processContext.state =
            ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid;
        processContext.sampleRate = sampleRate;
        processContext.tempo = 120.0;
        processContext.timeSigNumerator = 4;
        processContext.timeSigDenominator = 4;
        if (activate)
            processor->setActive(true);
    }

    ~ProcessorRig()
    {
        processor->setActive(false);
        processor->terminate();
        Steinberg::TimerRunLoop::detach(&context->runLoop());
    }

    r7qx::SynthEngine& engine() { return processor->renderedEngine(); }

    // One block of `frames` on `outputChannels` channels (0: no output bus at all).
    Steinberg::tresult process(Steinberg::int32 frames, Steinberg::int32 outputChannels = 2, bool withContext = true,
                               Steinberg::int32 sampleSize = Steinberg::Vst::kSample32)
    {
        using namespace Steinberg::Vst;
        for (int c = 0; c < 2; ++c) {
            // What the host's buffers held before: the processor must overwrite it.
            channel[c].assign(static_cast<size_t>(std::max(frames, 1)), kUnwritten);
            channels[c] = channel[c].data();
        }
        bus = AudioBusBuffers();
        bus.numChannels = outputChannels;
        bus.channelBuffers32 = channels;
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = sampleSize;
        data.numSamples = frames;
        data.numInputs = 0;
        data.numOutputs = outputChannels > 0 ? 1 : 0;
        data.inputs = nullptr;
        data.outputs = outputChannels > 0 ? &bus : nullptr;
        data.inputParameterChanges = changes;
        data.outputParameterChanges = nullptr;
        data.inputEvents = inputEvents;
        data.outputEvents = outputEvents;
        data.processContext = withContext ? &processContext : nullptr;
        outputEvents->clear();
        const Steinberg::tresult result = processor->process(data);
        inputEvents->clear();
        changes->clear();
        return result;
    }
};

} // namespace r7qx::test

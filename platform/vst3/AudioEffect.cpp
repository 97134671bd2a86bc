/*
 * Base audio component of the VST3 plug-in: it keeps four bus lists, answers the host's bus and
 * sample-size queries, and stores the processing setup, while setProcessing and process return
 * kNotImplemented. initialize and terminate run inside a MainThreadGate scope and attach or detach
 * the timer run loop taken from the host context. Buses are created with the add methods and
 * looked up by index through busAt.
 */
#include "platform/vst3/AudioEffect.h"

#include "platform/vst3/Timer.h"

namespace Steinberg {
namespace Vst {

AudioEffect::AudioEffect()
{
    // Defaults that hold until the host calls setupProcessing.
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.processMode = kRealtime;
    processSetup.sampleRate = 44100.0;
    processSetup.symbolicSampleSize = kSample32;
}

tresult PLUGIN_API AudioEffect::initialize(FUnknown* context)
{
    MainThreadGate::Scope gate;
    const tresult result = Component::initialize(context);
    if (result != kResultOk)
        return result;
    // Only reached when the base Component initialized, and kept so terminate detaches this same
    // run loop.
    announcedRunLoop = TimerRunLoop::attachFrom(context);
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::terminate()
{
    MainThreadGate::Scope gate;
    // Clearing the pointer makes a second terminate skip the detach; the run loop is detached
    // before the base class terminates.
    if (announcedRunLoop) {
        TimerRunLoop::detach(announcedRunLoop);
        announcedRunLoop = nullptr;
    }
    return Component::terminate();
}

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    // false adds no reference: the list takes over the one from new and releases the bus when it
    // drops it; the returned pointer lasts as long as the list holds it.
    audioInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    audioOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    eventInputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    eventOutputs.push_back(IPtr<Bus>(bus, false));
    return bus;
}

namespace {
template <typename BusT>
BusT* busAt(BusList& list, int32 index)
{
    // Negative or past-the-end indexes give null instead of reaching list.at.
    if (index < 0 || index >= static_cast<int32>(list.size()))
        return nullptr;
    // FCast gives null when the stored bus is not a BusT.
    return FCast<BusT>(list.at(static_cast<size_t>(index)).get());
}
} // namespace

AudioBus* AudioEffect::getAudioInput(int32 index)
{
    return busAt<AudioBus>(audioInputs, index);
}
AudioBus* AudioEffect::getAudioOutput(int32 index)
{
    return busAt<AudioBus>(audioOutputs, index);
}
EventBus* AudioEffect::getEventInput(int32 index)
{
    return busAt<EventBus>(eventInputs, index);
}
EventBus* AudioEffect::getEventOutput(int32 index)
{
    return busAt<EventBus>(eventOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0)
        return kInvalidArgument;
    // More arrangements than buses is refused; fewer is accepted, and the remaining buses keep
    // their arrangement.
    if (numIns > static_cast<int32>(audioInputs.size()) || numOuts > static_cast<int32>(audioOutputs.size()))
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;

    for (int32 i = 0; i < numIns; ++i)
        if (auto* bus = getAudioInput(i))
            bus->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        if (auto* bus = getAudioOutput(i))
            bus->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    // Any direction other than kInput is looked up among the outputs.
    AudioBus* bus = dir == kInput ? getAudioInput(index) : getAudioOutput(index);
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    // Only 32-bit float processing is offered.
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& newSetup)
{
    // A refused setup leaves the previous processSetup in place.
    if (canProcessSampleSize(newSetup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = newSetup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool /*state*/)
{
    return kNotImplemented;
}

tresult PLUGIN_API AudioEffect::process(ProcessData& /*data*/)
{
    return kNotImplemented;
}

} // namespace Vst
} // namespace Steinberg

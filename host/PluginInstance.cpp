/*
 * Hosts one VST3 plug-in. create picks the processor class, creates and initializes the component
 * and a controller (a separate class or the component itself), connects the two, and copies the
 * processor state into the controller. Audio buffers are sized by the bus arrangements and
 * maxBlock_, and they are rebuilt after setBusArrangements, an accepted setupProcessing and
 * activation. process silences the inputs, builds a ProcessContext from transport_, calls the
 * plug-in, then advances the transport. State goes through MemoryStream, either raw or from a
 * .vstpreset file. terminate, which the destructor also runs, tears everything down in reverse
 * order.
 */
#include "host/PluginInstance.h"

#include "host/AllocationCounter.h"
#include "platform/FileIo.h"
#include "formats/VstPresetFile.h"

#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace r7qx::host {
namespace {
// Clears the lowest set bit on each pass. Stereo, 0b11, takes two passes and gives 2.
int32 channelCountOf(SpeakerArrangement arr)
{
    int32 count = 0;
    for (; arr; arr &= arr - 1)
        ++count;
    return count;
}

// Larger than any state or preset of a plug-in we host.
constexpr size_t kMaxStateFileBytes = size_t(64) << 20;
} // namespace

PluginInstance::PluginInstance(HostContext& context)
    : context_(context), handler_(new RecordingComponentHandler, false), inputEvents_(new EventList, false),
      outputEvents_(new EventList, false), inputChanges_(new ParameterChanges, false),
      outputChanges_(new ParameterChanges, false)
{}

// On any failure this returns nullptr with `error` set, and the instance's destructor then
// terminates whatever was already initialized.
std::unique_ptr<PluginInstance> PluginInstance::create(PluginModule& module, HostContext& context, std::string& error,
                                                       const FUID* processorClass)
{
    IPluginFactory* factory = module.factory();
    if (!factory) {
        error = "module has no factory";
        return nullptr;
    }
    std::unique_ptr<PluginInstance> instance(new PluginInstance(context));

    // The processor class: the one asked for, or the first audio module class.
    bool found = false;
    // Stops at the first match. Classes whose info cannot be read are skipped.
    for (int32 i = 0; i < factory->countClasses() && !found; ++i) {
        PClassInfo info;
        if (factory->getClassInfo(i, &info) != kResultOk)
            continue;
        const FUID cid = FUID::fromTUID(info.cid);
        if (processorClass ? cid == *processorClass : strcmp(info.category, kVstAudioEffectClass) == 0) {
            instance->processorClassId_ = cid;
            found = true;
        }
    }
    if (!found) {
        error = processorClass ? "factory has no such processor class" : "factory has no audio module class";
        return nullptr;
    }

    TUID pid;
    instance->processorClassId_.toTUID(pid);
    IComponent* component = nullptr;
    if (factory->createInstance(pid, IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
        !component) {
        error = "factory could not create the processor";
        return nullptr;
    }
    // owned adopts the reference that createInstance returned without adding another.
    instance->component_ = owned(component);
    if (component->initialize(&context) != kResultOk) {
        error = "processor initialize failed";
        // Cleared so that terminate does not call terminate on a component whose initialize
        // failed.
        instance->component_ = nullptr;
        return nullptr;
    }
    instance->processor_ = FUnknownPtr<IAudioProcessor>(instance->component_);
    if (!instance->processor_) {
        error = "processor has no IAudioProcessor";
        return nullptr;
    }

    // The controller: a separate class named by the processor, or the processor itself.
    TUID cid;
    // With any result other than kResultTrue, the component is queried for IEditController. If it
    // has none, controller_ stays null and the whole block below is skipped.
    if (component->getControllerClassId(cid) == kResultTrue) {
        instance->controllerClassId_ = FUID::fromTUID(cid);
        IEditController* controller = nullptr;
        if (factory->createInstance(cid, IEditController::iid, reinterpret_cast<void**>(&controller)) != kResultOk ||
            !controller) {
            error = "factory could not create the controller class the processor names";
            return nullptr;
        }
        instance->controller_ = owned(controller);
        instance->separateController_ = true;
        if (controller->initialize(&context) != kResultOk) {
            error = "controller initialize failed";
            // Both are cleared, so terminate leaves the controller that failed to initialize
            // alone.
            instance->separateController_ = false;
            instance->controller_ = nullptr;
            return nullptr;
        }
    } else {
        instance->controller_ = FUnknownPtr<IEditController>(instance->component_);
    }

    if (instance->controller_) {
        instance->controller_->setComponentHandler(instance->handler_);
        if (instance->separateController_) {
            // Direct connection: sendMessage runs the peer's notify before it returns.
            instance->componentConnection_ = FUnknownPtr<IConnectionPoint>(instance->component_);
            instance->controllerConnection_ = FUnknownPtr<IConnectionPoint>(instance->controller_);
            // Connects each side to the other, but only when both implement IConnectionPoint.
            if (instance->componentConnection_ && instance->controllerConnection_) {
                instance->componentConnection_->connect(instance->controllerConnection_);
                instance->controllerConnection_->connect(instance->componentConnection_);
            }
        }
        // Gives a separate controller the processor's initial state. For a single object it does
        // nothing.
        instance->syncControllerState();
    }
    instance->allocateBuffers();
    return instance;
}

PluginInstance::~PluginInstance()
{
    terminate();
}

// terminated_ makes a second call a no-op. The order is: deactivate, disconnect both directions,
// drop the handler, terminate the controller before the component. processor_ is the same object
// as component_, so it is released before that object is terminated.
void PluginInstance::terminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    if (active_)
        setActive(false);
    if (componentConnection_ && controllerConnection_) {
        componentConnection_->disconnect(controllerConnection_);
        controllerConnection_->disconnect(componentConnection_);
    }
    componentConnection_ = nullptr;
    controllerConnection_ = nullptr;
    if (controller_)
        controller_->setComponentHandler(nullptr);
    if (controller_ && separateController_)
        controller_->terminate();
    controller_ = nullptr;
    processor_ = nullptr;
    if (component_)
        component_->terminate();
    component_ = nullptr;
}

void PluginInstance::allocateBuffers()
{
    // busses own the float storage. array holds copies of each bus's AudioBusBuffers, whose
    // channelBuffers32 point into bus.pointers.
    auto build = [this](BusDirection dir, std::vector<BusBuffers>& busses, std::vector<AudioBusBuffers>& array) {
        busses.clear();
        array.clear();
        const int32 count = component_->getBusCount(kAudio, dir);
        busses.resize(static_cast<size_t>(std::max(count, 0)));
        for (int32 b = 0; b < count; ++b) {
            SpeakerArrangement arr = 0;
            // If the processor reports no arrangement, a mask of channelCount low bits is used.
            // Two channels give (1 << 2) - 1 = 0b11, which counts as 2. Sixty-four or more set
            // every bit, because a shift by 64 is undefined.
            if (processor_->getBusArrangement(dir, b, arr) != kResultTrue) {
                BusInfo info{};
                component_->getBusInfo(kAudio, dir, b, info);
                arr =
                    info.channelCount >= 64 ? ~SpeakerArrangement(0) : (SpeakerArrangement(1) << info.channelCount) - 1;
            }
            auto& bus = busses[static_cast<size_t>(b)];
            const int32 channels = channelCountOf(arr);
            // Each channel holds maxBlock_ zeroed samples, which is why process refuses longer
            // blocks.
            bus.channels.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(maxBlock_), 0.f));
            bus.pointers.clear();
            for (auto& ch : bus.channels)
                bus.pointers.push_back(ch.data());
            bus.buffers.numChannels = channels;
            bus.buffers.silenceFlags = 0;
            bus.buffers.channelBuffers32 = bus.pointers.data();
            array.push_back(bus.buffers);
        }
    };
    build(kInput, inputs_, inputBusArray_);
    build(kOutput, outputs_, outputBusArray_);
}

tresult PluginInstance::setBusArrangements(const std::vector<SpeakerArrangement>& outputs,
                                           const std::vector<SpeakerArrangement>& inputs)
{
    // Copied because the SDK takes non-const pointers. An empty list is passed as null with a
    // count of 0.
    std::vector<SpeakerArrangement> in(inputs), out(outputs);
    const tresult result =
        processor_->setBusArrangements(in.empty() ? nullptr : in.data(), static_cast<int32>(in.size()),
                                       out.empty() ? nullptr : out.data(), static_cast<int32>(out.size()));
    // The buffers are rebuilt whatever the result, from the arrangements the processor reports
    // afterwards.
    allocateBuffers();
    return result;
}

tresult PluginInstance::setupProcessing(double sampleRate, int32 maxSamplesPerBlock, int32 processMode,
                                        int32 sampleSize)
{
    ProcessSetup setup{};
    setup.processMode = processMode;
    setup.symbolicSampleSize = sampleSize;
    setup.maxSamplesPerBlock = maxSamplesPerBlock;
    setup.sampleRate = sampleRate;
    const tresult result = processor_->setupProcessing(setup);
    // Only an accepted setup is stored. maxBlock_ is at least 1, so a request of 0 gives 1.
    if (result == kResultOk || result == kResultTrue) {
        sampleRate_ = sampleRate;
        maxBlock_ = std::max(maxSamplesPerBlock, 1);
        processMode_ = processMode;
        sampleSize_ = sampleSize;
        allocateBuffers();
    }
    return result;
}

tresult PluginInstance::setActive(bool active)
{
    // Asking for the current state returns kResultOk without calling the plug-in.
    if (active == active_)
        return kResultOk;
    if (active) {
        // Every audio and event bus flagged kDefaultActive is switched on before the component is
        // activated.
        for (auto type : {kAudio, kEvent})
            for (auto dir : {kInput, kOutput})
                for (int32 b = 0; b < component_->getBusCount(type, dir); ++b) {
                    BusInfo info{};
                    if (component_->getBusInfo(type, dir, b, info) == kResultOk &&
                        (info.flags & BusInfo::kDefaultActive))
                        component_->activateBus(type, dir, b, true);
                }
        allocateBuffers();
        const tresult result = component_->setActive(true);
        // active_ stays false when the component refuses, and setProcessing is not called.
        if (result != kResultOk && result != kResultTrue)
            return result;
        processor_->setProcessing(true); // optional for plug-ins: kNotImplemented is fine
        active_ = true;
        return kResultOk;
    }
    // Processing stops before deactivation. active_ is cleared even if setActive(false) fails.
    processor_->setProcessing(false);
    active_ = false;
    return component_->setActive(false);
}

tresult PluginInstance::process(int32 numSamples)
{
    // Zero samples is allowed. More than maxBlock_ would run past the channel storage.
    if (numSamples < 0 || numSamples > maxBlock_)
        return kInvalidArgument;

    // Only the first numSamples of each channel are zeroed, so the inputs are silent and no
    // earlier output is left in the outputs.
    for (auto* busses : {&inputs_, &outputs_})
        for (auto& bus : *busses)
            for (auto& ch : bus.channels)
                std::fill(ch.begin(), ch.begin() + numSamples, 0.f);
    // The arrays are refilled from busses on each call, so any change the plug-in made to them in
    // an earlier block does not carry over.
    for (size_t b = 0; b < outputBusArray_.size(); ++b)
        outputBusArray_[b] = outputs_[b].buffers;
    for (size_t b = 0; b < inputBusArray_.size(); ++b) {
        inputBusArray_[b] = inputs_[b].buffers;
        // Every input channel is marked silent. Two channels give 0b11.
        inputBusArray_[b].silenceFlags =
            inputBusArray_[b].numChannels >= 64 ? ~uint64(0) : (uint64(1) << inputBusArray_[b].numChannels) - 1;
    }
    outputEvents_->clear();
    outputChanges_->clear();

    auto& t = transport_;
    ProcessContext& ctx = processContext_;
    ctx = ProcessContext();
    ctx.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid |
                ProcessContext::kBarPositionValid | ProcessContext::kContTimeValid;
    if (t.playing)
        ctx.state |= ProcessContext::kPlaying;
    if (t.looping)
        ctx.state |= ProcessContext::kCycleActive | ProcessContext::kCycleValid;
    ctx.sampleRate = sampleRate_;
    ctx.projectTimeSamples = t.positionSamples;
    ctx.continousTimeSamples = t.continuousSamples;
    ctx.projectTimeMusic = t.positionBeats;
    // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3. A denominator of 0 gives 4.
    const double beatsPerBar = t.timeSigDenominator > 0 ? t.timeSigNumerator * 4.0 / t.timeSigDenominator : 4.0;
    // Truncates to whole bars. At 7.5 beats in 4/4, int(1.875) = 1, so the bar starts at 4.0.
    ctx.barPositionMusic = beatsPerBar > 0 ? static_cast<int64>(t.positionBeats / beatsPerBar) * beatsPerBar : 0.0;
    ctx.cycleStartMusic = t.loopStartBeats;
    ctx.cycleEndMusic = t.loopEndBeats;
    ctx.tempo = t.tempo;
    ctx.timeSigNumerator = t.timeSigNumerator;
    ctx.timeSigDenominator = t.timeSigDenominator;

    ProcessData data;
    data.processMode = processMode_;
    data.symbolicSampleSize = sampleSize_;
    data.numSamples = numSamples;
    data.numInputs = static_cast<int32>(inputBusArray_.size());
    data.numOutputs = static_cast<int32>(outputBusArray_.size());
    data.inputs = inputBusArray_.empty() ? nullptr : inputBusArray_.data();
    data.outputs = outputBusArray_.empty() ? nullptr : outputBusArray_.data();
    data.inputParameterChanges = inputChanges_;
    data.outputParameterChanges = outputChanges_;
    data.inputEvents = inputEvents_;
    // When provideOutputEvents or provideContext is false, the plug-in receives null for that
    // field.
    data.outputEvents = t.provideOutputEvents ? outputEvents_.get() : nullptr;
    data.processContext = t.provideContext ? &ctx : nullptr;

    tresult result = kResultOk;
    // Counts only the allocations made inside process, and adds them to a running total.
    if (countAllocations_) {
        AllocationCounter::Scope counter;
        result = processor_->process(data);
        allocationsInProcess_ += counter.count();
    } else
        result = processor_->process(data);

    // Only the plug-in's output silence flags are kept, so that outputSilenceFlags reports them.
    for (size_t b = 0; b < outputBusArray_.size(); ++b)
        outputs_[b].buffers.silenceFlags = outputBusArray_[b].silenceFlags;
    // Queued input events and parameter changes apply to this block only.
    inputEvents_->clear();
    inputChanges_->clear();

    // Continuous time always advances. Project time advances only while playing. At 512 samples,
    // 48 kHz and 120 bpm, that is 512 / 48000 * 2 ≈ 0.0213 beats. Looping subtracts one loop
    // length from the beats, while positionSamples keeps counting.
    t.continuousSamples += numSamples;
    if (t.playing) {
        t.positionSamples += numSamples;
        t.positionBeats += numSamples / sampleRate_ * t.tempo / 60.0;
        const double loopLength = t.loopEndBeats - t.loopStartBeats;
        if (t.looping && loopLength > 0 && t.positionBeats >= t.loopEndBeats)
            t.positionBeats -= loopLength;
    }
    return result;
}

int32 PluginInstance::outputChannelCount(int32 bus) const
{
    // A bus out of range gives 0 channels. output relies on this, so a bad bus gives nullptr there
    // too.
    if (bus < 0 || bus >= outputBusCount())
        return 0;
    return outputs_[static_cast<size_t>(bus)].buffers.numChannels;
}

const float* PluginInstance::output(int32 bus, int32 channel) const
{
    if (channel < 0 || channel >= outputChannelCount(bus))
        return nullptr;
    return outputs_[static_cast<size_t>(bus)].channels[static_cast<size_t>(channel)].data();
}

uint64 PluginInstance::outputSilenceFlags(int32 bus) const
{
    if (bus < 0 || bus >= outputBusCount())
        return 0;
    return outputs_[static_cast<size_t>(bus)].buffers.silenceFlags;
}

bool PluginInstance::getState(std::vector<char>& out)
{
    MemoryStream stream;
    if (component_->getState(&stream) != kResultOk)
        return false;
    out.assign(stream.getData(), stream.getData() + stream.getSize());
    return true;
}

tresult PluginInstance::setState(const std::vector<char>& data)
{
    // Empty data gives an empty stream. The seek makes the plug-in read from the start.
    IPtr<MemoryStream> stream(new MemoryStream, false);
    int32 written = 0;
    if (!data.empty())
        stream->write(const_cast<char*>(data.data()), static_cast<int32>(data.size()), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return component_->setState(stream);
}

tresult PluginInstance::syncControllerState()
{
    // Succeeds without doing anything when the controller is the component itself or absent.
    if (!controller_ || !separateController_)
        return kResultOk;
    IPtr<MemoryStream> stream(new MemoryStream, false);
    if (component_->getState(stream) != kResultOk)
        return kResultFalse;
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return controller_->setComponentState(stream);
}

bool PluginInstance::loadStateFile(const std::string& path, std::string& error)
{
    std::vector<uint8_t> raw;
    FileReadError why = FileReadError::kNone;
    // The read is bounded to 64 MiB, and each failure reason gets its own message.
    if (!readFileBounded(path, kMaxStateFileBytes, raw, &why)) {
        switch (why) {
        case FileReadError::kNotRegular:
            error = "state file " + path + " is not a regular file";
            break;
        case FileReadError::kTooLarge:
            error = "state file " + path + " is larger than " + std::to_string(kMaxStateFileBytes >> 20) + " MiB";
            break;
        case FileReadError::kReadFailed:
            error = "cannot read state file " + path;
            break;
        default:
            error = "cannot open state file " + path;
            break;
        }
        return false;
    }
    std::vector<char> bytes(raw.begin(), raw.end());
    if (bytes.empty()) {
        error = "state file is empty: " + path;
        return false;
    }

    // The "VST3" magic marks a .vstpreset file. Anything else is taken whole as raw component
    // state.
    if (bytes.size() >= 4 && memcmp(bytes.data(), "VST3", 4) == 0) {
        // The shared reader bounds every chunk by the file.
        r7qx::VstPresetFile::Parsed preset;
        if (!r7qx::VstPresetFile::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), preset)) {
            error = path + " is not a valid .vstpreset file";
            return false;
        }
        // toString writes 32 hex characters plus a terminator. They must equal the preset's class
        // id.
        char8 classText[33]{};
        processorClassId_.toString(classText);
        if (preset.classId != std::string(classText, 32)) {
            error = path + " is a preset of another plug-in (class id differs)";
            return false;
        }
        auto chunkOf = [](const r7qx::VstPresetFile::Chunk& chunk, std::vector<char>& out) {
            if (!chunk.present)
                return false;
            out.assign(chunk.data, chunk.data + chunk.size);
            return true;
        };
        std::vector<char> componentState;
        // The component chunk is required and must not be empty. The controller chunk is optional.
        if (!chunkOf(preset.component, componentState) || componentState.empty()) {
            error = path + " has no valid component state";
            return false;
        }
        if (setState(componentState) != kResultOk) {
            error = "the plug-in refused the component state of " + path;
            return false;
        }
        if (controller_ && separateController_) {
            // The controller follows the processor; a controller chunk, if present, then applies.
            syncControllerState();
            std::vector<char> controllerState;
            if (chunkOf(preset.controller, controllerState)) {
                IPtr<MemoryStream> cs(new MemoryStream, false);
                int32 n = 0;
                if (!controllerState.empty())
                    cs->write(controllerState.data(), static_cast<int32>(controllerState.size()), &n);
                cs->seek(0, IBStream::kIBSeekSet, nullptr);
                controller_->setState(cs);
            }
        }
        return true;
    }

    if (setState(bytes) != kResultOk) {
        error = "the plug-in refused the state in " + path;
        return false;
    }
    // A raw state also reaches a separate controller through the processor's state.
    syncControllerState();
    return true;
}

} // namespace r7qx::host

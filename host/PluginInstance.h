// One plug-in instance as a host runs it: the processor and the controller named by the
// processor's controller class id, initialized with our host context, connected with
// synchronous message delivery, with a recording component handler; processing set up and
// driven block by block with our own parameter changes, event lists and process context.
//
// Threads: everything except process() belongs to the main thread; process() to the audio
// thread (the caller's, or a ProcessThread's). The per-block inputs (events, parameter changes,
// transport) belong to whoever calls process().
#pragma once

#include "host/ComponentHandler.h"
#include "host/HostContext.h"
#include "host/PluginModule.h"
#include "host/ProcessBuffers.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <memory>
#include <string>
#include <vector>

namespace r7qx::host {

// The host transport that process() reports in the process context, advanced after every block.
struct Transport {
    bool provideContext{true};      // false: process() passes no context at all
    bool provideOutputEvents{true}; // false: process() passes no output event list
    double tempo{120.0};
    bool playing{false};
    bool looping{false};
    double loopStartBeats{0.0};
    double loopEndBeats{16.0};
    Steinberg::int32 timeSigNumerator{4};
    Steinberg::int32 timeSigDenominator{4};
    double positionBeats{0.0};
    Steinberg::int64 positionSamples{0};
    Steinberg::int64 continuousSamples{0};
};

class PluginInstance {
public:
    // Creates the processor of class `processorClass` (default: the factory's first
    // "Audio Module Class") and its controller. Returns nullptr and a reason on failure.
    static std::unique_ptr<PluginInstance> create(PluginModule& module, HostContext& context, std::string& error,
                                                  const Steinberg::FUID* processorClass = nullptr);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }
    // The processor's end of the connection: a message sent here arrives as the controller's
    // (and the editor's, through it) do.
    Steinberg::Vst::IConnectionPoint* componentConnection() const { return componentConnection_; }
    const Steinberg::FUID& processorClassId() const { return processorClassId_; }
    const Steinberg::FUID& controllerClassId() const { return controllerClassId_; }
    RecordingComponentHandler& componentHandler() { return *handler_; }
    HostContext& hostContext() { return context_; }

    //--- Main thread: processing set-up ---
    Steinberg::tresult setBusArrangements(const std::vector<Steinberg::Vst::SpeakerArrangement>& outputs,
                                          const std::vector<Steinberg::Vst::SpeakerArrangement>& inputs = {});
    Steinberg::tresult setupProcessing(double sampleRate, Steinberg::int32 maxSamplesPerBlock,
                                       Steinberg::int32 processMode = Steinberg::Vst::kRealtime,
                                       Steinberg::int32 sampleSize = Steinberg::Vst::kSample32);
    // Activates the default-active busses, then setActive and setProcessing (or the reverse).
    Steinberg::tresult setActive(bool active);
    bool isActive() const { return active_; }
    double sampleRate() const { return sampleRate_; }
    Steinberg::int32 maxBlockSize() const { return maxBlock_; }

    //--- Audio thread ---
    // One process call of `numSamples` (at most the maximum block size) with the queued input
    // events and parameter changes, which are cleared afterwards; outputs are cleared before.
    Steinberg::tresult process(Steinberg::int32 numSamples);
    EventList& inputEvents() { return *inputEvents_; }
    ParameterChanges& inputParameterChanges() { return *inputChanges_; }
    Transport& transport() { return transport_; }
    // Test mode: counts the heap allocations made on the audio thread inside process().
    void setCountAllocations(bool on) { countAllocations_ = on; }
    int64_t allocationsInProcess() const { return allocationsInProcess_; }
    // Results of the last process call.
    const EventList& outputEvents() const { return *outputEvents_; }
    ParameterChanges& outputParameterChanges() { return *outputChanges_; }
    Steinberg::int32 outputBusCount() const { return static_cast<Steinberg::int32>(outputs_.size()); }
    Steinberg::int32 outputChannelCount(Steinberg::int32 bus) const;
    const float* output(Steinberg::int32 bus, Steinberg::int32 channel) const;
    Steinberg::uint64 outputSilenceFlags(Steinberg::int32 bus) const;

    //--- Main thread: state ---
    bool getState(std::vector<char>& out);
    Steinberg::tresult setState(const std::vector<char>& data);
    // The processor's current state into the controller (setComponentState), as hosts do after
    // creating the pair and after restoring a project.
    Steinberg::tresult syncControllerState();
    // Loads a ".vstpreset" (by its "VST3" header; the class id must be the processor's) or a raw
    // processor state file. Returns false with a reason on failure.
    bool loadStateFile(const std::string& path, std::string& error);

    // Disconnects and terminates both halves (also done by the destructor).
    void terminate();

private:
    explicit PluginInstance(HostContext& context);
    void allocateBuffers();

    struct BusBuffers {
        std::vector<std::vector<float>> channels;
        std::vector<float*> pointers;
        Steinberg::Vst::AudioBusBuffers buffers{};
    };

    HostContext& context_;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentConnection_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerConnection_;
    Steinberg::IPtr<RecordingComponentHandler> handler_;
    Steinberg::FUID processorClassId_;
    Steinberg::FUID controllerClassId_;
    bool separateController_{false};
    bool terminated_{false};

    bool active_{false};
    double sampleRate_{44100.0};
    Steinberg::int32 maxBlock_{512};
    Steinberg::int32 processMode_{Steinberg::Vst::kRealtime};
    Steinberg::int32 sampleSize_{Steinberg::Vst::kSample32};

    std::vector<BusBuffers> inputs_;
    std::vector<BusBuffers> outputs_;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputBusArray_;
    std::vector<Steinberg::Vst::AudioBusBuffers> outputBusArray_;
    Steinberg::IPtr<EventList> inputEvents_;
    Steinberg::IPtr<EventList> outputEvents_;
    Steinberg::IPtr<ParameterChanges> inputChanges_;
    Steinberg::IPtr<ParameterChanges> outputChanges_;
    Transport transport_;
    bool countAllocations_{false};
    int64_t allocationsInProcess_{0};
    Steinberg::Vst::ProcessContext processContext_{};
};

} // namespace r7qx::host

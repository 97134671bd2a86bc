// Audio-effect base class of the VST3 SDK, which Debian's SDK subset leaves out.
//
// Same name, role and behaviour as the SDK's `Steinberg::Vst::AudioEffect`: an IComponent
// (the subset's `Component`) that is also the IAudioProcessor and answers
// IProcessContextRequirements. Derived processors add their busses in `initialize` with the
// bus helpers and override what they need.
#pragma once

#include "public.sdk/source/vst/vstcomponent.h"
#include "public.sdk/source/vst/vstbus.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/gui/iplugview.h"

namespace Steinberg {
namespace Vst {

// Builds the flag word of IProcessContextRequirements (the SDK keeps the same helper in
// its utility folder, also missing from the subset).
class ProcessContextRequirements {
public:
    using Self = ProcessContextRequirements;
    uint32 flags{0};

    Self& needSystemTime()
    {
        flags |= IProcessContextRequirements::kNeedSystemTime;
        return *this;
    }
    Self& needContinousTimeSamples()
    {
        flags |= IProcessContextRequirements::kNeedContinousTimeSamples;
        return *this;
    }
    Self& needProjectTimeMusic()
    {
        flags |= IProcessContextRequirements::kNeedProjectTimeMusic;
        return *this;
    }
    Self& needBarPositionMusic()
    {
        flags |= IProcessContextRequirements::kNeedBarPositionMusic;
        return *this;
    }
    Self& needCycleMusic()
    {
        flags |= IProcessContextRequirements::kNeedCycleMusic;
        return *this;
    }
    Self& needSamplesToNextClock()
    {
        flags |= IProcessContextRequirements::kNeedSamplesToNextClock;
        return *this;
    }
    Self& needTempo()
    {
        flags |= IProcessContextRequirements::kNeedTempo;
        return *this;
    }
    Self& needTimeSignature()
    {
        flags |= IProcessContextRequirements::kNeedTimeSignature;
        return *this;
    }
    Self& needChord()
    {
        flags |= IProcessContextRequirements::kNeedChord;
        return *this;
    }
    Self& needFrameRate()
    {
        flags |= IProcessContextRequirements::kNeedFrameRate;
        return *this;
    }
    Self& needTransportState()
    {
        flags |= IProcessContextRequirements::kNeedTransportState;
        return *this;
    }
};

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements {
public:
    AudioEffect();

    //--- IPluginBase: besides the base behaviour, announces the host's Linux run loop (when
    // the host context offers one) so that the module's timers tick on the host's main thread.
    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    //--- Bus helpers (call from initialize) ---
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);

    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);
    EventBus* getEventInput(int32 index);
    EventBus* getEventOutput(int32 index);

    //--- IAudioProcessor ---
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& newSetup) SMTG_OVERRIDE;
    tresult PLUGIN_API setProcessing(TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;
    uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE { return kNoTail; }

    //--- IProcessContextRequirements ---
    uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE { return processContextRequirements.flags; }

    OBJ_METHODS(AudioEffect, Component)
    DEFINE_INTERFACES
    DEF_INTERFACE(IAudioProcessor)
    DEF_INTERFACE(IProcessContextRequirements)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    ProcessSetup processSetup{};
    ProcessContextRequirements processContextRequirements;

private:
    Linux::IRunLoop* announcedRunLoop{nullptr};
};

} // namespace Vst
} // namespace Steinberg

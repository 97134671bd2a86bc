// The R7QX edit controller: registers the parameters with the host (adapted to the host it runs
// in), keeps the host-visible values with a few rules of its own, and answers MIDI CC mapping.
#pragma once

#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidilearn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace r7qx::editor {
class EditorController;
}

namespace Steinberg {
namespace Vst {

class ZundelController : public EditControllerEx1, public IMidiMapping, public IMidiLearn {
public:
    ZundelController();
    ~ZundelController() override;

    static FUnknown* createInstance(void* context);

    //--- IPluginBase ---
    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    //--- IEditController ---
    // The values, the component state and the processor's messages are taken under the module's
    // main-thread gate: without a host run loop the processor's timer sends its messages from
    // the fallback thread, and they set values the host's main thread reads and writes.
    ParamValue PLUGIN_API getParamNormalized(ParamID id) SMTG_OVERRIDE;
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) SMTG_OVERRIDE;
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) SMTG_OVERRIDE;
    IPlugView* PLUGIN_API createView(FIDString name) SMTG_OVERRIDE;

    //--- IMidiMapping ---
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                   ParamID& id) SMTG_OVERRIDE;
    //--- IMidiLearn ---
    tresult PLUGIN_API onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) SMTG_OVERRIDE;

    //--- IConnectionPoint ---
    tresult PLUGIN_API receiveText(const char8* text) SMTG_OVERRIDE;
    tresult PLUGIN_API notify(IMessage* message) SMTG_OVERRIDE;

    //--- State (ZundelControllerMessages.cpp) ---
    tresult PLUGIN_API setComponentState(IBStream* state) SMTG_OVERRIDE;

    // The preset browser's bank exchange: with `capture`, `bank` receives the processor's
    // state; otherwise `bank` is sent to the processor to restore. Relies on the processor's
    // reply arriving before sendMessage returns.
    bool bankRoundTrip(bool capture, std::vector<uint8>& bank);

    // Host tests: whether `needle` occurs in `text` with the ASCII letters of the text in lower
    // case (an empty needle is found).
    static bool containsLowerCase(const std::string& text, const char* needle);
    static bool isPresonus(const std::string& text) { return containsLowerCase(text, "presonus"); }
    static bool isAbleton(const std::string& text) { return containsLowerCase(text, "ableton"); }

    const std::string& getHostName() const { return hostName; }
    // What the editor's views use to reach this controller.
    r7qx::editor::EditorController* editorController() const { return editorLink.get(); }
    bool isPresonusHost() const { return presonusHost; }

    // Run-time type: "ZundelController", a kind of "EditController", "ComponentBase", "FObject".
    static FClassID getFClassID() { return "ZundelController"; }
    FClassID isA() const SMTG_OVERRIDE { return getFClassID(); }
    bool isA(FClassID s) const SMTG_OVERRIDE { return isTypeOf(s, false); }
    bool isTypeOf(FClassID s, bool askBaseClass = true) const SMTG_OVERRIDE;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return EditControllerEx1::addRef(); }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return EditControllerEx1::release(); }

    // Values that the processor's messages deliver for the editor, and the preset browser's own.
    const uint16* heldKeys() const { return shown.heldKeys; }
    int32 randomFlags() const { return shown.randomFlags; }
    void setRandomFlags(int32 flags) { shown.randomFlags = flags; }
    int32 savedPresetIndex() const { return shown.savedPresetIndex; }
    void setSavedPresetIndex(int32 index) { shown.savedPresetIndex = index; }
    const std::string& displayedPresetName() const { return shown.displayedPresetName; }
    void setDisplayedPresetName(const std::string& name) { shown.displayedPresetName = name; }
    // The preset browser's two paths: the current preset file and the folder offered for saving.
    const std::string& currentPresetPath() const { return shown.currentPresetPath; }
    void setCurrentPresetPath(const std::string& path) { shown.currentPresetPath = path; }
    const std::string& lastSaveFolder() const { return shown.lastSaveFolder; }
    void setLastSaveFolder(const std::string& folder) { shown.lastSaveFolder = folder; }

    // Each open view installs its receiver of "PatternData" payloads; the newest one gets them,
    // and when it goes the one before it gets them again.
    using PatternDisplay = std::function<void(const uint8* payload, uint32 size)>;
    void installPatternDisplay(const void* owner, PatternDisplay display);
    void clearPatternDisplay(const void* owner) { installPatternDisplay(owner, nullptr); }
    bool hasPatternDisplay() const { return !patternDisplays.empty(); }

private:
    void registerParameters(bool presonus, bool ableton);
    tresult handleBinary(IAttributeList* attributes, bool& handled);
    tresult applyStateBlob(const std::vector<uint8>& blob);
    // A value the processor reports: applied only when it is a normalized number.
    void mirrorValue(int32 id, double value);

    struct ShownValues {
        uint16 heldKeys[128]{};
        int32 randomFlags{1};
        int32 savedPresetIndex{-1};
        std::string displayedPresetName{"Init R7QX"};
        std::string currentPresetPath;
        std::string lastSaveFolder;
    };
    ShownValues shown;
    // Every view's receiver of "PatternData", newest last: the last one gets it.
    std::vector<std::pair<const void*, PatternDisplay>> patternDisplays;
    // The bank exchange's reply.
    std::vector<uint8> capturedBank;
    bool bankReplyFlag{false};

    std::string hostName;
    bool presonusHost{false};
    // What the editor's views use to reach this controller.
    std::unique_ptr<r7qx::editor::EditorController> editorLink;
};

} // namespace Vst
} // namespace Steinberg

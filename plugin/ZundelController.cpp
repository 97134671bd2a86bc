/*
 * The controller half of the plugin turns the parameter table into host parameters when it is
 * initialized, and the host's name decides the titles, flags and order. Values written by the host
 * or the editor pass through the engine's store rules before they reach the SDK's store, and
 * non-finite values are refused or replaced by 0. MIDI CC mapping reads the MidiAssign parameter
 * from that same store. Entry points that touch values take the main-thread gate, so the
 * processor's timer messages cannot interleave with the host's calls.
 */
#include "plugin/ZundelController.h"

#include "editor/SettingsFile.h"
#include "editor/VectorQ44MEditor.h"
#include "formats/MessageKeys.h"
#include "plugin/ControllerEditorLink.h"

#include "params/ParamTable.h"
#include "platform/vst3/Timer.h"

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace msg = r7qx::msg;

namespace Steinberg {
namespace Vst {

namespace {

using r7qx::ParamInfo;
using r7qx::ParamKind;

// UTF-16 (at most `capacity` code units, stops at a terminator) to UTF-8.
std::string utf16ToUtf8(const TChar* text, size_t capacity)
{
    std::string out;
    // Reads at most `capacity` code units and stops early at a zero terminator, so a buffer with
    // no terminator is never read past its end.
    for (size_t i = 0; i < capacity && text[i]; ++i) {
        uint32 c = static_cast<uint16>(text[i]);
        // A high surrogate with a unit after it is joined with a following low surrogate: 0xD83D
        // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity) {
            const uint32 low = static_cast<uint16>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else
                c = 0xFFFD;
        } else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // Standard UTF-8 lengths: one byte below 0x80, two below 0x800, three below 0x10000,
        // otherwise four.
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ASCII text (titles, units, items) into a String128.
void toString128(const char* text, String128 out)
{
    size_t i = 0;
    // Stops at 127 characters so that index 127 is always left for the terminator. A null `text`
    // yields an empty string, and bytes above 0x7F are widened as single code units.
    for (; text && text[i] && i < 127; ++i)
        out[i] = static_cast<TChar>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// A list parameter whose text is defined for every value: out-of-range and non-finite values
// show the nearest item (the first one for NaN) instead of reaching past the list.
class ItemListParameter : public StringListParameter {
public:
    using StringListParameter::StringListParameter;

    void toString(ParamValue value, String128 string) const SMTG_OVERRIDE
    {
        // Infinities and NaN both become 0, which shows the first item.
        if (!std::isfinite(value))
            value = 0.0;
        value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
        const int32 count = static_cast<int32>(strings.size());
        int32 index = static_cast<int32>(toPlain(value));
        // A value of 1.0 can map to `count` after toPlain, so the index is pulled back to the last
        // item. An empty list shows an empty string.
        if (index >= count)
            index = count - 1;
        if (index < 0 || count == 0) {
            string[0] = 0;
            return;
        }
        StringListParameter::toString(value, string);
    }
};

// Flags after the host rules: PreSonus hosts first, then Ableton hosts (a name can carry both).
uint32 hostFlags(const ParamInfo& info, bool presonus, bool ableton)
{
    // The PreSonus rules are applied first. The Ableton rules then work on a copy whose flags are
    // already adapted, so they can only refine that result.
    uint32 flags = r7qx::effectiveFlags(info, presonus ? r7qx::HostKind::Presonus : r7qx::HostKind::Other);
    if (ableton) {
        ParamInfo adapted = info;
        adapted.flags = flags;
        flags = r7qx::effectiveFlags(adapted, r7qx::HostKind::Ableton);
    }
    return flags;
}

} // namespace

ZundelController::ZundelController() : editorLink(std::make_unique<ControllerEditorLink>(*this)) {}

ZundelController::~ZundelController() = default;

FUnknown* ZundelController::createInstance(void* /*context*/)
{
    // The cast picks the IEditController path to FUnknown, because the class inherits FUnknown
    // through several interfaces.
    return static_cast<IEditController*>(new ZundelController);
}

bool ZundelController::isTypeOf(FClassID s, bool askBaseClass) const
{
    // Matches its own name exactly. Only when `askBaseClass` is set does it also accept the three
    // base names.
    if (FObject::classIDsEqual(s, "ZundelController"))
        return true;
    if (!askBaseClass)
        return false;
    return FObject::classIDsEqual(s, "EditController") || FObject::classIDsEqual(s, "ComponentBase") ||
           FObject::classIDsEqual(s, "FObject");
}

tresult PLUGIN_API ZundelController::queryInterface(const TUID iid, void** obj)
{
    // Each QUERY_INTERFACE returns at once on a match, so the two MIDI interfaces are checked
    // before the base class.
    QUERY_INTERFACE(iid, obj, IMidiLearn::iid, IMidiLearn)
    QUERY_INTERFACE(iid, obj, IMidiMapping::iid, IMidiMapping)
    // The plain edit controller's interfaces: no IUnitInfo, so the host sees no unit structure.
    return EditController::queryInterface(iid, obj);
}

bool ZundelController::containsLowerCase(const std::string& text, const char* needle)
{
    // A null or empty needle counts as found. Only the text is lowered, so the needle must already
    // be lower case.
    if (!needle || !*needle)
        return true;
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find(needle) != std::string::npos;
}

tresult PLUGIN_API ZundelController::initialize(FUnknown* context)
{
    Steinberg::MainThreadGate::Scope gate;
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;

    // Cleared first so that a host without IHostApplication, or a failed getName, leaves no name
    // from an earlier initialize.
    hostName.clear();
    if (FUnknownPtr<IHostApplication> app(context); app) {
        String128 name{};
        if (app->getName(name) == kResultOk) {
            name[127] = 0; // a host that fills all 128 units leaves no terminator
            hostName = utf16ToUtf8(name, 128);
        }
    }
    // Worked out before registration because the PreSonus rules change the registration order and
    // the flags.
    presonusHost = isPresonus(hostName);

    String128 rootName;
    toString128("Root", rootName);
    // Every parameter is registered under this single root unit.
    addUnit(new Unit(rootName, kRootUnitId, kNoParentUnitId, kNoProgramListId));

    registerParameters(presonusHost, isAbleton(hostName));

    // Tell the processor about a PreSonus host. The halves are usually connected only after
    // both are initialized, so this normally finds no peer; the processor then asks itself.
    if (presonusHost && peerConnection) {
        if (IPtr<IMessage> message = owned(allocateMessage())) {
            message->setMessageID(msg::kFloatMessage);
            if (IAttributeList* attributes = message->getAttributes())
                attributes->setFloat(msg::kSetPresonus, 1.0);
            sendMessage(message);
        }
    }
    return result;
}

void ZundelController::registerParameters(bool presonus, bool ableton)
{
    const r7qx::HostKind kind = presonus ? r7qx::HostKind::Presonus : r7qx::HostKind::Other;
    r7qx::ParamId order[r7qx::kNumParams];
    // `count` is how many of the order's slots the host kind fills, at most kNumParams.
    const int count = r7qx::registrationOrder(kind, order, r7qx::kNumParams);
    for (int i = 0; i < count; ++i) {
        const ParamInfo& info = *r7qx::paramInfo(order[i]);
        String128 title, units;
        toString128(r7qx::effectiveTitle(info, kind), title);
        toString128(info.units, units);
        const int32 flags = static_cast<int32>(hostFlags(info, presonus, ableton));
        const ParamID id = static_cast<ParamID>(info.id);

        Parameter* parameter = nullptr;
        switch (info.kind) {
        case ParamKind::List: {
            // Items are appended in table order, so item k is plain value k.
            auto* list = new ItemListParameter(title, id, units, flags, kRootUnitId);
            for (int32 k = 0; k < info.itemCount; ++k) {
                String128 item;
                toString128(info.items[k], item);
                list->appendString(item);
            }
            list->getInfo().defaultNormalizedValue = info.defaultValue;
            parameter = list;
            break;
        }
        case ParamKind::Range:
            parameter = new RangeParameter(title, id, units, info.plainMin, info.plainMax, info.plainDefault,
                                           info.stepCount, flags, kRootUnitId);
            break;
        case ParamKind::Plain:
            parameter = new Parameter(title, id, units, info.defaultValue, info.stepCount, flags, kRootUnitId);
            break;
        case ParamKind::Unregistered:
            // `continue` skips the shared code after the switch, so an unregistered id never
            // reaches the null `parameter`.
            continue;
        }
        // The table's normalized default is set for every kind, replacing whatever the constructor
        // derived.
        parameter->getInfo().defaultNormalizedValue = info.defaultValue;
        // The starting value comes from `initialValue`, which may differ from the default that the
        // host's reset uses.
        parameter->setNormalized(info.initialValue);
        parameters.addParameter(parameter);
    }
}

tresult PLUGIN_API ZundelController::terminate()
{
    Steinberg::MainThreadGate::Scope gate;
    return EditControllerEx1::terminate();
}

ParamValue PLUGIN_API ZundelController::getParamNormalized(ParamID id)
{
    Steinberg::MainThreadGate::Scope gate;
    return EditControllerEx1::getParamNormalized(id);
}

tresult PLUGIN_API ZundelController::setParamNormalized(ParamID id, ParamValue value)
{
    Steinberg::MainThreadGate::Scope gate;
    // A value that is not a number never becomes a parameter's value.
    if (!std::isfinite(value))
        return kResultFalse;
    // A write to the legacy sub-octave id also sets SubOctave to the value linked to it. The
    // legacy id itself is then stored as usual.
    if (id == static_cast<ParamID>(r7qx::pid::SubOctaveLegacy))
        EditControllerEx1::setParamNormalized(static_cast<ParamID>(r7qx::pid::SubOctave),
                                              r7qx::linkedParamValue(r7qx::pid::SubOctaveLegacy, value));
    // The engine's store rules, so the controller holds what the engine keeps.
    if (id < static_cast<ParamID>(r7qx::kNumParams))
        value = r7qx::normalisedValue(static_cast<r7qx::ParamId>(id), value);
    const tresult result = EditControllerEx1::setParamNormalized(id, value);
    // When the MidiAssign store call reports kResultTrue, the host is told to query the CC mapping
    // again.
    if (id == static_cast<ParamID>(r7qx::pid::MidiAssign) && result == kResultTrue && componentHandler)
        componentHandler->restartComponent(kMidiCCAssignmentChanged);
    return result;
}

tresult PLUGIN_API ZundelController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    if (!string)
        return kInvalidArgument;
    // Normalized values only: the SDK's texts of far-off values overrun the text buffer.
    if (!std::isfinite(valueNormalized))
        valueNormalized = 0.0;
    // Clamped before the SDK formats it: 1.7 shows as 1.0 and -0.2 shows as 0.0.
    valueNormalized = valueNormalized < 0.0 ? 0.0 : (valueNormalized > 1.0 ? 1.0 : valueNormalized);
    return EditControllerEx1::getParamStringByValue(id, valueNormalized, string);
}

IPlugView* PLUGIN_API ZundelController::createView(FIDString name)
{
    // Only the editor view type is offered, and any other name gets no view.
    if (!name || std::strcmp(name, ViewType::kEditor) != 0)
        return nullptr;
    // The interface scale is kept in the settings file from one use to the next.
    static r7qx::SettingsFileScaleStore settingsScale;
    return new r7qx::editor::VectorQ44MEditor(editorLink.get(), static_cast<IEditController*>(this), &settingsScale);
}

tresult PLUGIN_API ZundelController::getMidiControllerAssignment(int32 busIndex, int16 /*channel*/,
                                                                 CtrlNumber midiControllerNumber, ParamID& id)
{
    // Only the first event bus is mapped.
    if (busIndex != 0)
        return kResultFalse;
    // Pitch bend is always mapped, even while MidiAssign is off.
    if (midiControllerNumber == kPitchBend) {
        id = static_cast<ParamID>(r7qx::kPitchBendParam);
        return kResultTrue;
    }
    // MidiAssign at 0 turns off every CC mapping except pitch bend.
    if (getParamNormalized(static_cast<ParamID>(r7qx::pid::MidiAssign)) == 0.0)
        return kResultFalse;
    const r7qx::ParamId mapped = r7qx::paramForMidiController(midiControllerNumber);
    // A negative id means that this controller number drives no parameter.
    if (mapped < 0)
        return kResultFalse;
    id = static_cast<ParamID>(mapped);
    return kResultTrue;
}

tresult PLUGIN_API ZundelController::onLiveMIDIControllerInput(int32 /*busIndex*/, int16 /*channel*/,
                                                               CtrlNumber /*midiCC*/)
{
    // Live CC input is declined, so no learning takes place here.
    return kResultFalse;
}

tresult PLUGIN_API ZundelController::receiveText(const char8* text)
{
    // Text from the peer is only printed to stderr, and it is always acknowledged.
    if (text)
        std::fprintf(stderr, "[ZundelController] received: %s\n", text);
    return kResultOk;
}

} // namespace Vst
} // namespace Steinberg

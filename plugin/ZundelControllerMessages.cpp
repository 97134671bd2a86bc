// The controller's side of the message protocol, its mirror of the processor's state, and the
// preset browser's bank exchange (main thread).
#include "plugin/ZundelController.h"
#include "formats/MessageKeys.h"

#include "params/ParamTable.h"
#include "formats/EngineStateBlob.h"
#include "plugin/StateCodec.h"
#include "formats/ByteCursor.h"
#include "formats/PatternDataRecord.h"

#include "platform/vst3/Timer.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace msg = r7qx::msg;

namespace Steinberg {
namespace Vst {

namespace {

constexpr int32 kNumParams = r7qx::kNumParams;
constexpr uint32 kMaxCapturedBank = 16777216;

bool binaryOf(IAttributeList* a, const char* key, const uint8*& data, uint32& size)
{
    const void* p = nullptr;
    if (a->getBinary(key, p, size) != kResultOk)
        return false;
    data = static_cast<const uint8*>(p);
    return true;
}

} // namespace

void ZundelController::mirrorValue(int32 id, double value)
{
    if (id < 0 || id >= kNumParams || !(value >= 0.0 && value <= 1.0))
        return;
    setParamNormalized(static_cast<ParamID>(id), value);
}

tresult ZundelController::handleBinary(IAttributeList* a, bool& handled)
{
    const uint8* d = nullptr;
    uint32 n = 0;
    handled = true;
    if (binaryOf(a, msg::kKeyboardStateQ44M, d, n)) {
        if (n == sizeof(shown.heldKeys))
            std::memcpy(shown.heldKeys, d, sizeof(shown.heldKeys));
        return kResultOk;
    }
    if (binaryOf(a, msg::kCapturedBankQ44M, d, n)) {
        if (n >= 1 && n <= kMaxCapturedBank) {
            capturedBank.assign(d, d + n);
            bankReplyFlag = true;
        }
        return kResultOk;
    }
    if (binaryOf(a, msg::kRestoredBankQ44M, d, n)) {
        if (n == 4)
            bankReplyFlag = r7qx::readU32At(d) != 0;
        return kResultOk;
    }
    if (binaryOf(a, msg::kPatternData, d, n)) {
        if (n >= r7qx::PatternDataRecord::kSize && !patternDisplays.empty())
            patternDisplays.back().second(d, n);
        return kResultOk;
    }
    // Shown by the editor only; nothing to keep here.
    if (binaryOf(a, msg::kMidiNote, d, n))
        return kResultOk;
    if (binaryOf(a, msg::kUpdateControllerParams, d, n)) {
        if (n >= 8u * kNumParams) {
            r7qx::ByteCursor in(d, n);
            for (int32 id = 0; id < kNumParams; ++id) {
                double v = 0.0;
                in.f64(v);
                mirrorValue(id, v);
            }
        }
        return kResultOk;
    }
    if (binaryOf(a, msg::kAudioData, d, n) || binaryOf(a, msg::kUpdateSequencer, d, n) ||
        binaryOf(a, msg::kUpdateWaveform, d, n))
        return kResultOk;
    if (binaryOf(a, msg::kOutParam, d, n)) {
        if (n != 16)
            return kResultFalse;
        r7qx::ByteCursor in(d, n);
        double id = 0.0, value = 0.0;
        in.f64(id);
        in.f64(value);
        // The id is checked as a double before it becomes an integer. The processor reports
        // values its engine holds at single precision: one the controller holds already at that
        // precision keeps its exact form.
        if (id >= 0.0 && id < kNumParams && value >= 0.0 && value <= 1.0) {
            const int32 param = static_cast<int32>(id);
            if (static_cast<float>(value) != static_cast<float>(getParamNormalized(static_cast<ParamID>(param))))
                mirrorValue(param, value);
        }
        return kResultOk;
    }
    if (binaryOf(a, msg::kSyncParam, d, n)) {
        if (n == 4u * kNumParams) {
            r7qx::ByteCursor in(d, n);
            for (int32 id = 0; id < kNumParams; ++id) {
                float v = 0.f;
                in.f32(v);
                // The play state and the tempo come only through "outparam".
                if (!r7qx::isControllerSyncParam(id))
                    continue;
                // Compared at the precision the message carries, so an unchanged value keeps its
                // exact form.
                if (v != static_cast<float>(getParamNormalized(static_cast<ParamID>(id))))
                    mirrorValue(id, v);
            }
        }
        return kResultOk;
    }
    handled = false;
    if (binaryOf(a, msg::kUpdateSkinName, d, n))
        shown.displayedPresetName = r7qx::textUpToZero(d, n);
    return kResultOk;
}

tresult PLUGIN_API ZundelController::notify(IMessage* message)
{
    Steinberg::MainThreadGate::Scope gate;
    if (!message)
        return kInvalidArgument;
    try {
        IAttributeList* a = message->getAttributes();
        const char* id = message->getMessageID();
        if (a && id) {
            if (std::strcmp(id, msg::kBinaryMessage) == 0) {
                bool handled = false;
                const tresult result = handleBinary(a, handled);
                if (handled)
                    return result;
            } else if (std::strcmp(id, msg::kDoubleMessage) == 0) {
                double v = 0.0;
                if (a->getFloat(msg::kPatternTrigger, v) == kResultOk) {
                    if (v >= 0.0 && v <= 1.0) {
                        setParamNormalized(r7qx::pid::PatternTrigger, v);
                        // The host records the pattern that a note selected.
                        if (componentHandler)
                            componentHandler->performEdit(r7qx::pid::PatternTrigger, v);
                    }
                    return kResultOk;
                }
            } else if (std::strcmp(id, msg::kIntMessage) == 0) {
                int64 v = 0;
                if (a->getInt(msg::kRandomFlags, v) == kResultOk)
                    shown.randomFlags = static_cast<int32>(v) & ~0x38;
                if (a->getInt(msg::kAskPresonus, v) == kResultOk) {
                    if (IPtr<IMessage> reply = owned(allocateMessage())) {
                        reply->setMessageID(msg::kFloatMessage);
                        reply->getAttributes()->setFloat(msg::kSetPresonus, isPresonusHost() ? 1.0 : 0.0);
                        sendMessage(reply);
                    }
                }
                if (a->getInt(msg::kSendCurrentPresetIndex, v) == kResultOk && v >= INT32_MIN && v <= INT32_MAX)
                    shown.savedPresetIndex = static_cast<int32>(v);
            }
        }
        return EditControllerEx1::notify(message);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

tresult ZundelController::applyStateBlob(const std::vector<uint8>& blob)
{
    if (blob.size() < 4)
        return kResultFalse;
    // The controller holds what the processor's engine takes from the same state, by the engine's
    // own rules; a state the engine refuses changes nothing here either. Every id a state sets is
    // mirrored ("Waveform" and "Pattern Trigger" among them), so a host that reads the values back
    // after a load and sends those that differ overwrites nothing the state restored.
    auto parsed = std::make_unique<r7qx::EngineStateBlob>();
    if (!r7qx::parseStateBlob(blob.data(), blob.size(), *parsed))
        return kResultOk;
    float defaults[kNumParams];
    float values[kNumParams];
    for (int32 id = 0; id < kNumParams; ++id) {
        defaults[id] = static_cast<float>(r7qx::paramInfo(id)->engineStart);
        values[id] = static_cast<float>(getParamNormalized(static_cast<ParamID>(id)));
    }
    r7qx::appliedStateValues(*parsed, defaults, values);
    for (int32 id = 0; id < kNumParams; ++id) {
        // Recording, the randomise action, play state, tempo, pitch bend and "MIDI Assign" are
        // never taken from a state.
        if (!r7qx::isAppliedStateId(id))
            continue;
        // A value the controller holds already (at the state's single precision) keeps its exact form.
        if (static_cast<float>(getParamNormalized(static_cast<ParamID>(id))) != values[id])
            mirrorValue(id, values[id]);
    }
    return kResultOk;
}

tresult PLUGIN_API ZundelController::setComponentState(IBStream* state)
{
    Steinberg::MainThreadGate::Scope gate;
    if (!state)
        return kInvalidArgument;
    try {
        std::vector<uint8> bytes;
        if (!r7qx::readWholeStream(state, bytes))
            return kResultFalse;
        r7qx::DecodedState decoded;
        if (r7qx::decodeState(bytes, decoded) != r7qx::DecodeResult::kOk)
            return kResultFalse;
        if (decoded.kind == r7qx::DecodedState::kSoundList) {
            for (const auto& entry : decoded.soundList)
                setParamNormalized(static_cast<ParamID>(entry.first), entry.second);
            // "Decay" and "ENV II Decay" are one control in the engine; applied in id order, the
            // later of the two that the list holds sets both.
            const auto decay = decoded.soundList.count(r7qx::pid::EnvIIDecay)
                                   ? decoded.soundList.find(r7qx::pid::EnvIIDecay)
                                   : decoded.soundList.find(r7qx::pid::Decay);
            if (decay != decoded.soundList.end()) {
                setParamNormalized(static_cast<ParamID>(r7qx::pid::Decay), decay->second);
                setParamNormalized(static_cast<ParamID>(r7qx::pid::EnvIIDecay), decay->second);
            }
            return kResultOk;
        }
        return applyStateBlob(decoded.blob);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

bool ZundelController::bankRoundTrip(bool capture, std::vector<uint8>& bank)
{
    bankReplyFlag = false;
    capturedBank.clear();
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return false;
    message->setMessageID(msg::kBinaryMessage);
    if (capture) {
        const uint32 one = 1;
        message->getAttributes()->setBinary(msg::kCaptureBankQ44M, &one, sizeof(one));
    } else {
        // Nothing to restore from an empty or oversized vector (and the SDK's attribute list
        // cannot hold an empty block).
        if (bank.empty() || bank.size() > 16777232)
            return false;
        message->getAttributes()->setBinary(msg::kRestoreBankQ44M, bank.data(), static_cast<uint32>(bank.size()));
    }
    sendMessage(message);
    if (!bankReplyFlag)
        return false;
    if (capture) {
        bank = capturedBank;
        return true;
    }
    if (componentHandler) {
        componentHandler->restartComponent(kParamValuesChanged);
        FUnknownPtr<IComponentHandler2> handler2(componentHandler);
        if (handler2)
            handler2->setDirty(true);
    }
    return true;
}

void ZundelController::installPatternDisplay(const void* owner, PatternDisplay display)
{
    auto& views = patternDisplays;
    views.erase(std::remove_if(views.begin(), views.end(), [owner](const auto& v) { return v.first == owner; }),
                views.end());
    if (display)
        views.emplace_back(owner, std::move(display));
}

} // namespace Vst
} // namespace Steinberg

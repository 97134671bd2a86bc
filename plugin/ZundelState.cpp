// The processor's state across the host boundary, the bank restore that builds a new engine,
// and the imports of older bank and NKSF preset files (main thread).
#include "plugin/Zundel.h"
#include "formats/MessageKeys.h"

#include "engine/EngineFormats.h"
#include "engine/SynthEngine.h"
#include "plugin/PatternFileCommands.h"
#include "plugin/StateCodec.h"
#include "formats/BankContainer.h"
#include "formats/ByteCursor.h"
#include "formats/LegacyBank.h"
#include "formats/NksfPreset.h"
#include "formats/PatternDataRecord.h"
#include "plugin/MessageText.h"
#include "platform/FileIo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace msg = r7qx::msg;

namespace Steinberg {
namespace Vst {

using r7qx::SynthEngine;

namespace {

// The older bank files: a version-3 file is read by the engine, earlier ones here; either is
// read whole once, with the one bounded reader (never a FIFO, device or folder).
constexpr size_t kBankFileMaxBytes = 16u << 20;

} // namespace

std::vector<uint8> Zundel::captureState()
{
    std::vector<uint8> blob;
    editEngineExclusive([&](SynthEngine& e) {
        try {
            blob = e.writeState();
        } catch (const std::bad_alloc&) {
            blob.clear();
        }
    });
    return blob;
}

tresult PLUGIN_API Zundel::getState(IBStream* state)
{
    if (!state)
        return kResultFalse;
    MainThreadGate::Scope gate;
    const std::vector<uint8> blob = captureState();
    if (blob.empty())
        return kResultFalse;
    // A stream that took less than the whole state has no usable state.
    return r7qx::writeWholeStream(state, blob) ? kResultOk : kResultFalse;
}

// Applies the values and sends the controller the parameters and the pattern display, all read
// in the same gap between two blocks (a host's state load never waits for a whole block).
void Zundel::applySoundList(const std::map<int, double>& entries)
{
    float values[r7qx::kNumParams];
    uint8 pattern[r7qx::PatternDataRecord::kMaxSentPayload];
    uint32 patternSize = 0;
    editEngineExclusive([&](SynthEngine& e) {
        for (const auto& entry : entries)
            e.setParameter(entry.first, 0, entry.second);
        std::memcpy(values, e.parameterValues(), sizeof(values));
        patternSize = static_cast<uint32>(r7qx::capturePatternDataInto(e, pattern, sizeof(pattern)));
    });
    report.sender().sendBinary(msg::kSyncParam, values, sizeof(values));
    report.sender().sendBinary(msg::kPatternData, pattern, patternSize);
}

tresult PLUGIN_API Zundel::setState(IBStream* state)
{
    if (!state)
        return kResultFalse;
    MainThreadGate::Scope gate;
    try {
        std::vector<uint8> bytes;
        r7qx::DecodedState decoded;
        if (!r7qx::readWholeStream(state, bytes) || r7qx::decodeState(bytes, decoded) != r7qx::DecodeResult::kOk)
            return kResultFalse;
        if (decoded.kind == r7qx::DecodedState::kSoundList) {
            applySoundList(decoded.soundList);
            return kResultOk;
        }
        // The blob is checked whole before the live engine changes; a refused one changes nothing.
        bool ok = false;
        bool named = false;
        editEngineExclusive([&](SynthEngine& e) {
            ok = e.readState(decoded.blob.data(), decoded.blob.size());
            named = !e.currentPresetName().empty();
        });
        if (ok && named)
            report.sendCurrentSkinName(*uiEngine);
        return ok ? kResultOk : kResultFalse;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

bool Zundel::restoreBank(const uint8* data, uint32 size)
{
    MainThreadGate::Scope gate;
    try {
        std::vector<uint8> payload;
        if (!r7qx::BankContainer::parse(data, size, payload))
            return false;
        std::unique_ptr<SynthEngine> engine(new SynthEngine);
        const int32 block = std::max<int32>(1, processSetup.maxSamplesPerBlock);
        const double rate = processSetup.sampleRate > 0.0 ? processSetup.sampleRate : 44100.0;
        engine->prepare(block, rate);
        if (!engine->readState(payload.data(), payload.size()))
            return false;
        // The host kind travels with the sound; an inactive hand-over does not re-send it.
        bool presonus = false;
        editEngine([&](SynthEngine& e) { presonus = e.presonusHost(); });
        engine->setPresonusHost(presonus);
        publishEngine(engine.release());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Zundel::importBankFile(const std::string& path)
{
    std::vector<uint8> bytes;
    if (!r7qx::readFileBounded(path, kBankFileMaxBytes, bytes) || bytes.empty())
        return false;
    if (!r7qx::LegacyBank::isLegacy(bytes.data(), bytes.size())) {
        bool ok = false;
        editEngineExclusive([&](SynthEngine& e) { ok = r7qx::importEngineBankBytes(e, bytes.data(), bytes.size()); });
        return ok;
    }
    auto bank = std::make_unique<r7qx::LegacyBank>();
    if (!r7qx::LegacyBank::parse(bytes.data(), bytes.size(), *bank))
        return false;
    editEngineExclusive([&](SynthEngine& e) {
        r7qx::applyLegacyBank(e, *bank);
        e.raise(r7qx::kTimerParameters);
        e.raise(r7qx::kTimerPatternData);
    });
    return true;
}

bool Zundel::importNksfFile(const std::string& path)
{
    std::vector<uint8> bytes;
    if (!r7qx::readFileBounded(path, r7qx::NksfFile::kMaxFileSize, bytes) || bytes.empty())
        return false;
    const uint8* blob = nullptr;
    size_t blobSize = 0;
    auto preset = std::make_unique<r7qx::PresetBlobV3>();
    if (!r7qx::NksfFile::findPresetBlob(bytes.data(), bytes.size(), blob, blobSize) ||
        !r7qx::PresetBlobV3::parse(blob, blobSize, *preset))
        return false;
    double values[r7qx::kNumParams + 1];
    editEngineExclusive([&](SynthEngine& e) {
        r7qx::applyPresetBlob(e, *preset);
        e.raise(r7qx::kTimerPatternData);
        for (int32 id = 0; id < r7qx::kNumParams; ++id)
            values[id] = e.getParameter(id);
    });
    values[r7qx::kNumParams] = preset->firstExtra;
    report.sender().sendBinary(msg::kUpdateControllerParams, values, sizeof(values));
    return true;
}

bool Zundel::exportStateFile(const std::string& path)
{
    const std::vector<uint8> blob = captureState();
    if (blob.empty())
        return false;
    // Written beside the target first, so a failed export never destroys an existing file.
    return r7qx::writeFileReplacing(path, blob);
}

bool Zundel::handlePatternExport(const uint8* data, uint32 size)
{
    // u32 pattern index (-1: the current one), the path and the extension as zero-terminated
    // texts, one flag byte. Both texts must be complete.
    if (size < 4)
        return false;
    const int32 index = static_cast<int32>(r7qx::readU32At(data));
    const uint8* p = data + 4;
    const uint8* end = data + size;
    const uint8* pathEnd = static_cast<const uint8*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!pathEnd)
        return false;
    const uint8* ext = pathEnd + 1;
    const uint8* extEnd =
        ext < end ? static_cast<const uint8*>(std::memchr(ext, 0, static_cast<size_t>(end - ext))) : nullptr;
    if (!extEnd || extEnd + 1 >= end + 0 || !(index == -1 || (index >= 0 && index < 32)))
        return false;
    std::string path(reinterpret_cast<const char*>(p), static_cast<size_t>(pathEnd - p));
    const std::string extension(reinterpret_cast<const char*>(ext), static_cast<size_t>(extEnd - ext));
    if (path.empty() || extension.empty() || path.size() > r7qx::kMaxPathUnits)
        return false;
    const size_t dot = path.rfind('.');
    const std::string suffix = dot == std::string::npos ? path : path.substr(dot + 1);
    if (suffix != extension)
        path += "." + extension;
    if (extension == "b303")
        return exportStateFile(path);
    bool ok = false;
    editEngineExclusive([&](SynthEngine& e) { ok = r7qx::exportPatternFile(e, path, extension, index); });
    return ok;
}

} // namespace Vst
} // namespace Steinberg

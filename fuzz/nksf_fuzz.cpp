// NKSF preset files: the RIFF walk, the preset blob and its application to an engine.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/EngineFormats.h"
#include "formats/NksfPreset.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    r7qx::SynthEngine& engine = r7qx::fuzz::sharedEngine();
    const uint8_t* blob = nullptr;
    size_t blobSize = 0;
    // Whole files, and bare blobs so the fuzzer reaches deep into the blob quickly.
    if (!r7qx::NksfFile::findPresetBlob(data, size, blob, blobSize)) {
        blob = data;
        blobSize = size;
    }
    auto preset = std::make_unique<r7qx::PresetBlobV3>();
    if (r7qx::PresetBlobV3::parse(blob, blobSize, *preset))
        r7qx::applyPresetBlob(engine, *preset);
    return 0;
}

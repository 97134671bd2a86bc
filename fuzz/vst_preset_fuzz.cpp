// ".vstpreset" files: the chunk list walk, and the component state the editor takes from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "editor/PresetFiles.h"
#include "formats/BankContainer.h"
#include "formats/SoundList.h"
#include "formats/VstPresetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    r7qx::VstPresetFile::Parsed preset;
    if (!r7qx::VstPresetFile::parse(data, size, preset))
        return 0;
    // Every chunk handed out lies inside the input.
    for (const r7qx::VstPresetFile::Chunk* c : {&preset.component, &preset.controller}) {
        if (!c->present)
            continue;
        if (c->data != data + c->offset || c->offset > size || c->size > size - c->offset)
            std::abort();
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < c->size; ++i)
            sum = static_cast<uint8_t>(sum + c->data[i]);
    }
    // What the preset browser does with the component state.
    const std::vector<uint8_t> state(preset.component.data, preset.component.data + preset.component.size);
    std::vector<uint8_t> payload;
    std::map<int, double> entries;
    if (!r7qx::BankContainer::parse(state.data(), state.size(), payload))
        r7qx::SoundList::parse(state.data(), state.size(), entries);
    // A file built from what was read reads back to the same chunks.
    if (preset.classId.size() == r7qx::VstPresetFile::kClassIdSize && !state.empty()) {
        const std::vector<uint8_t> rebuilt = r7qx::VstPresetFile::build(preset.classId, state.data(), state.size());
        r7qx::VstPresetFile::Parsed again;
        if (!r7qx::VstPresetFile::parse(rebuilt.data(), rebuilt.size(), again) || again.classId != preset.classId ||
            std::vector<uint8_t>(again.component.data, again.component.data + again.component.size) != state)
            std::abort();
    }
    return 0;
}

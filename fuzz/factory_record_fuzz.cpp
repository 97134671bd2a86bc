// The factory preset install record: a text that parses must write back to one that parses to
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/FactoryPresetInstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    r7qx::FactoryRecord record;
    if (!r7qx::parseFactoryRecord(text, record)) {
        if (!record.empty())
            std::abort();
        return 0;
    }
    r7qx::FactoryRecord again;
    if (!r7qx::parseFactoryRecord(r7qx::factoryRecordText(record), again) || again != record)
        std::abort();
    return 0;
}

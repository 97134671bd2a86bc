// The "Q44MSND1" sound list.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "formats/SoundList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::map<int, double> entries;
    if (r7qx::SoundList::parse(data, size, entries)) {
        for (const auto& e : entries) {
            // An accepted list aborts the run if any entry has an id acceptsId refuses or a value
            // outside [0, 1]; a NaN fails both comparisons and aborts too.
            if (!r7qx::SoundList::acceptsId(static_cast<uint32_t>(e.first)) || !(e.second >= 0.0 && e.second <= 1.0))
                std::abort();
        }
    }
    return 0;
}

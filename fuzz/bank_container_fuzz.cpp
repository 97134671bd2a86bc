// The "Q44MBNK1" bank container: parse, and build again from an accepted payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/BankContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> payload;
    if (r7qx::BankContainer::parse(data, size, payload)) {
        const std::vector<uint8_t> again = r7qx::BankContainer::build(payload.data(), payload.size());
        if (again.size() != size)
            std::abort();
    }
    return 0;
}

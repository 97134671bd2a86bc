#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace r7qx {

// "Q44MBNK1": a checksummed wrapper around an engine state blob. The processor
// accepts it as state, and ".vstpreset" banks carry it as their component state.
//
//   0  8     "Q44MBNK1"
//   8  4     u32 payload size, kMinPayload .. kMaxPayload
//   12 4     u32 FNV-1a 32 of the payload
//   16 size  payload (an engine state blob of version 1 with 32 patterns)
struct BankContainer {
    static constexpr char kMagic[9] = "Q44MBNK1";
    static constexpr size_t kHeaderSize = 16;
    static constexpr uint32_t kMinPayload = 12;
    static constexpr uint32_t kMaxPayload = 16777216;
    static constexpr size_t kMaxSize = kMaxPayload + kHeaderSize;

    static uint32_t hash(const uint8_t* data, size_t size);

    // Validates the whole container (header, length, hash, payload head). The
    // payload vector is replaced only on success.
    static bool parse(const uint8_t* data, size_t size, std::vector<uint8_t>& payload);

    // The payload checks alone: version 1, 1 to 194 finite values, then 32 patterns.
    static bool payloadAcceptable(const uint8_t* payload, size_t size);

    // The container around a payload of kMinPayload .. kMaxPayload bytes; empty when the
    // payload cannot be wrapped.
    static std::vector<uint8_t> build(const uint8_t* payload, size_t size);
};

} // namespace r7qx

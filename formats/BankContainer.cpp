/*
 * Wraps an engine state blob in the checksummed container and unwraps it. parse checks the magic
 * and header, requires the total length to equal the stored payload size plus 16, then checks the
 * FNV-1a hash and the payload head before copying the payload out; build writes magic, size, hash
 * and payload in that order.
 */
#include "formats/BankContainer.h"

#include <cmath>
#include <cstring>

#include "params/ParamTable.h"
#include "formats/ByteCursor.h"

namespace r7qx {

namespace {
constexpr uint32_t kFnvOffsetBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kBlobVersion = 1;
constexpr uint32_t kBankPatternCount = 32;
} // namespace

uint32_t BankContainer::hash(const uint8_t* data, size_t size)
{
    uint32_t h = kFnvOffsetBasis;
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= kFnvPrime; // modulo 2^32 by the unsigned type
    }
    return h;
}

bool BankContainer::payloadAcceptable(const uint8_t* payload, size_t size)
{
    ByteCursor in(payload, size);
    uint32_t version = 0, count = 0;
    if (!in.u32(version) || version != kBlobVersion || !in.u32(count) || count < 1 ||
        count > static_cast<uint32_t>(kNumParams))
        return false;
    // Each value takes 4 bytes, plus 12 for version, count and pattern count; a count of 3 needs
    // at least 24 bytes.
    if (size < 4 * static_cast<size_t>(count) + 12)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        float v = 0.0f;
        if (!in.f32(v) || !std::isfinite(v))
            return false;
    }
    uint32_t patterns = 0;
    // Bytes after the pattern count are not checked here.
    return in.u32(patterns) && patterns == kBankPatternCount;
}

bool BankContainer::parse(const uint8_t* data, size_t size, std::vector<uint8_t>& payload)
{
    // startsWithMagic also rejects null data and fewer than 8 bytes.
    if (!startsWithMagic(data, size, kMagic) || size < kHeaderSize)
        return false;
    const uint32_t payloadSize = readU32At(data + 8);
    const uint32_t storedHash = readU32At(data + 12);
    // An exact length match rejects trailing or missing bytes.
    if (payloadSize < kMinPayload || payloadSize > kMaxPayload || size != payloadSize + kHeaderSize)
        return false;
    const uint8_t* body = data + kHeaderSize;
    if (hash(body, payloadSize) != storedHash || !payloadAcceptable(body, payloadSize))
        return false;
    payload.assign(body, body + payloadSize);
    return true;
}

std::vector<uint8_t> BankContainer::build(const uint8_t* payload, size_t size)
{
    std::vector<uint8_t> out;
    // Null or out-of-range payloads yield an empty vector.
    if (!payload || size < kMinPayload || size > kMaxPayload)
        return out;
    out.reserve(size + kHeaderSize);
    out.insert(out.end(), kMagic, kMagic + 8);
    putU32(out, static_cast<uint32_t>(size));
    putU32(out, hash(payload, size));
    out.insert(out.end(), payload, payload + size);
    return out;
}

} // namespace r7qx

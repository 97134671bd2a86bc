/*
 * Reads a host stream whole into a buffer capped at kMaxStateSize, sorts those bytes by leading
 * magic into a bank payload, a sound list or a raw blob, and writes state back out. Callers read
 * with readWholeStream and then pass the bytes to decodeState; out is only filled once the whole
 * input has been accepted.
 */
#include "plugin/StateCodec.h"

#include "formats/BankContainer.h"
#include "formats/ByteCursor.h"
#include "formats/SoundList.h"

#include <new>

namespace r7qx {

using namespace Steinberg;

bool readWholeStream(IBStream* stream, std::vector<uint8_t>& out)
{
    if (!stream)
        return false;
    int64 end = 0;
    // The size comes from seeking to the end, and the stream is then rewound, so any earlier
    // position does not matter.
    if (stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk || end <= 0 ||
        static_cast<uint64_t>(end) > kMaxStateSize || stream->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return false;
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(end));
        size_t got = 0;
        while (got < bytes.size()) {
            int32 n = 0;
            // This cast cannot overflow, because the size is at most 16777232 bytes.
            const int32 want = static_cast<int32>(bytes.size() - got);
            // Reads may return fewer bytes than asked, so the loop keeps going; a count of zero or
            // more than wanted fails.
            if (stream->read(bytes.data() + got, want, &n) != kResultOk || n <= 0 || n > want)
                return false;
            got += static_cast<size_t>(n);
        }
        // The swap leaves out untouched on every failure path.
        out.swap(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

DecodeResult decodeState(const std::vector<uint8_t>& bytes, DecodedState& out)
{
    try {
        if (startsWithMagic(bytes.data(), bytes.size(), BankContainer::kMagic)) {
            std::vector<uint8_t> payload;
            // A bank that fails to parse is refused rather than falling through to the raw-blob
            // case.
            if (!BankContainer::parse(bytes.data(), bytes.size(), payload))
                return DecodeResult::kRefused;
            out.kind = DecodedState::kBlob;
            out.blob.swap(payload);
            return DecodeResult::kOk;
        }
        if (startsWithMagic(bytes.data(), bytes.size(), SoundList::kMagic)) {
            std::map<int, double> entries;
            if (!SoundList::parse(bytes.data(), bytes.size(), entries))
                return DecodeResult::kRefused;
            out.kind = DecodedState::kSoundList;
            out.soundList.swap(entries);
            return DecodeResult::kOk;
        }
        // Bytes with no known magic pass through unchecked; the engine's blob reader validates
        // them later.
        out.kind = DecodedState::kBlob;
        out.blob = bytes;
        return DecodeResult::kOk;
    } catch (const std::bad_alloc&) {
        return DecodeResult::kRefused;
    }
}

bool writeWholeStream(IBStream* stream, const std::vector<uint8_t>& bytes)
{
    if (!stream || bytes.empty() || bytes.size() > kMaxStateSize)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        int32 n = 0;
        const int32 want = static_cast<int32>(bytes.size() - done);
        // IBStream::write takes a non-const pointer, hence the const_cast.
        if (stream->write(const_cast<uint8_t*>(bytes.data()) + done, want, &n) != kResultOk || n <= 0 || n > want)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace r7qx

// The one reader of the processor's state forms, shared by the processor's setState and the
// controller's setComponentState so the two halves cannot drift: the stream is read whole
// (bounded), then recognised as a "Q44MBNK1" bank, a "Q44MSND1" sound list or a bare engine
// state blob, and validated whole before either half changes anything.
#pragma once

#include "pluginterfaces/base/ibstream.h"

#include <cstdint>
#include <map>
#include <vector>

namespace r7qx {

struct DecodedState {
    enum Kind { kBlob, kSoundList };
    Kind kind{kBlob};
    std::vector<uint8_t> blob;       // kBlob: the engine state blob (a bank's payload or the raw state)
    std::map<int, double> soundList; // kSoundList: id -> value, ascending
};

// No state form is larger than a full bank.
constexpr size_t kMaxStateSize = 16777216 + 16;

// Reads the whole stream from its start: false on a seek or read failure, an empty stream or
// one above kMaxStateSize. Never throws.
bool readWholeStream(Steinberg::IBStream* stream, std::vector<uint8_t>& out);

enum class DecodeResult { kOk, kRefused };

// Recognises and validates the form of `bytes`. A bank is unwrapped into its payload (which then
// still has to pass the blob reader of whoever applies it).
DecodeResult decodeState(const std::vector<uint8_t>& bytes, DecodedState& out);

// Writes all of `bytes`; false when the stream took fewer.
bool writeWholeStream(Steinberg::IBStream* stream, const std::vector<uint8_t>& bytes);

} // namespace r7qx

#pragma once

#include "params/ParamTable.h"

namespace r7qx {

// The stored value of every parameter and the copies kept beside it: the defaults a pattern
// is reset to, each pattern's snapshot of its per-pattern ids, the copy/paste clipboard, the
// value each id was last edited to (a lane that stops restores it), and the values at the
// last block start (a declicked control that moved starts the parameter-change declick).
// The engine owns one; its dispatch is the only writer while blocks run.
struct ParamStore {
    static constexpr int kPatterns = 32;

    float values[kNumParams] = {};
    float defaults[kNumParams] = {};
    float clipboard[kNumParams] = {};
    float lastEdited[kNumParams] = {};
    float lastBlock[kNumParams] = {}; // kept for the declicked ids only
    bool lastBlockValid = false;
    float snapshots[kPatterns][kNumParams] = {};
};

} // namespace r7qx

#pragma once

#include <cstdint>

namespace r7qx {

// Sample-rate reducer: holds every factor-th sample, mixed with the dry signal.
class BitReduceModel {
public:
    static constexpr int kMaxFactor = 25;

    BitReduceModel() = default;

    void setFactor(float v); // "Disto Param1": factor = trunc(24 v + 1), 1..25
    void setMix(float v);    // "Disto Param2"
    void process(float* buffer, int n);
    bool isOversampled() const { return oversampled; }

    int getFactor() const { return factor; }

private:
    bool oversampled = false;
    // Samples processed so far; the hold grid runs on across blocks and chunks. Unsigned
    // 64 bits so that it never overflows in any session length.
    uint64_t counter = 0;
    int factor = 1;
    float held = 0.0f;
    float mix = 0.5f;
};

} // namespace r7qx

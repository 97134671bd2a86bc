#pragma once

#include <cstdint>

namespace r7qx {

// Sample-rate reducer: holds every factor-th sample, mixed with the dry signal.
class BitReduceModel {
public:
    static constexpr int kMaxFactor = 25;

    BitReduceModel() = default;

    // The hold does not hang on the rate: nothing to take.
    void prepare(double /*sampleRate*/) {}
    // Restarts the hold grid with nothing held; the controls stay.
    void reset()
    {
        counter = 0;
        held = 0.0f;
    }
    void setFactor(float v); // "Disto Param1": factor = trunc(24 v + 1), 1..25
    void setMix(float v);    // "Disto Param2"
    // stepControls: whether the controls' glides take their once-a-chunk step (false for the rest
    // of a chunk that a block boundary split); a model without glides ignores it.
    void process(float* buffer, int n, bool stepControls = true);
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

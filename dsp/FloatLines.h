#pragma once

#include "dsp/PrefaultMemory.h"

#include <cstddef>

namespace r7qx {

// A line of floats that lives in a FloatLineBlock: indexes and iterates like a vector, owns
// nothing.
class FloatLine {
public:
    FloatLine() = default;
    FloatLine(float* data, size_t size) : data_(data), size_(size) {}

    float* data() { return data_; }
    const float* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    float& operator[](size_t i) { return data_[i]; }
    float operator[](size_t i) const { return data_[i]; }
    float* begin() { return data_; }
    float* end() { return data_ + size_; }
    const float* begin() const { return data_; }
    const float* end() const { return data_ + size_; }

private:
    float* data_ = nullptr;
    size_t size_ = 0;
};

// The lines of one unit carved out of one zeroed block: one heap allocation and one call to
// map its pages, where a vector a line would take an allocation and at least one page fault
// each. Main thread only: reset, then take each line in turn.
class FloatLineBlock {
public:
    // Zeroes the block for lines of `floats` in all; lines taken before are no longer valid.
    // False, with no lines to take, when there is no memory for them.
    bool reset(size_t floats)
    {
        used_ = 0;
        return storage_.reset(floats);
    }
    // The next `size` floats of the block; an empty line once the block is used up.
    FloatLine take(size_t size)
    {
        if (size > storage_.size() - used_)
            return {};
        FloatLine line(storage_.data() + used_, size);
        used_ += size;
        return line;
    }

    // Whether the block has memory for lines.
    bool empty() const { return storage_.empty(); }

private:
    ZeroedArray<float> storage_;
    size_t used_ = 0;
};

} // namespace r7qx

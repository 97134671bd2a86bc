#pragma once
#include <array>
#include <cstddef>

#include "sequencer/Pattern.h"

namespace r7qx {

// The 32 patterns of an engine, indexed 0 to 31 everywhere.
//
// The slots hold their patterns by value and a replacement is copied into the
// slot, so a pattern the sequencer is playing is never freed under it: the
// audio thread at worst reads a half-copied step for one sample, never freed
// memory.
class PatternBank {
public:
    static constexpr int kPatternCount = 32;

    PatternBank();
    // On the heap, its pages mapped in one call rather than a page fault each (main thread).
    static void* operator new(size_t bytes);
    static void operator delete(void* p) noexcept;

    int count() const { return kPatternCount; }
    Pattern* pattern(int i) { return (i >= 0 && i < kPatternCount) ? &patterns_[i] : nullptr; }
    const Pattern* pattern(int i) const { return (i >= 0 && i < kPatternCount) ? &patterns_[i] : nullptr; }
    // Replaces slot i with a copy of p (name, length, all 64 steps); sets `changed`.
    // Returns false for an index outside 0..31.
    bool setPattern(int i, const Pattern& p);
    // Every pattern reset and named after its slot; sets `changed`.
    void clearAll();

    static std::string defaultName(int i);

    bool changed = false;

private:
    std::array<Pattern, kPatternCount> patterns_;
};

} // namespace r7qx

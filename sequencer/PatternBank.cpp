/*
 * Builds the bank of 32 patterns in one prefaulted heap block and gives each slot 16 playing steps
 * on the plain grid and the name "pattern n", counting from 1.
 */
#include "sequencer/PatternBank.h"

#include "dsp/PrefaultMemory.h"

#include <new>

namespace r7qx {

void* PatternBank::operator new(size_t bytes)
{
    return newPrefaulted(bytes);
}

void PatternBank::operator delete(void* p) noexcept
{
    deleteBlock(p);
}

PatternBank::PatternBank()
{
    for (int i = 0; i < kPatternCount; ++i) {
        patterns_[i].setLength(16);
        patterns_[i].retime(0.0);
        patterns_[i].name = defaultName(i);
    }
}

std::string PatternBank::defaultName(int i)
{
    return "pattern " + std::to_string(i + 1);
}

bool PatternBank::setPattern(int i, const Pattern& p)
{
    Pattern* slot = pattern(i);
    if (slot == nullptr)
        return false;
    // Copying a slot onto itself is skipped but still marks the bank changed. Otherwise all 64
    // stored steps are assigned, so steps past the new length come along too.
    if (slot != &p) {
        for (int s = 0; s < Pattern::kMaxSteps; ++s)
            *slot->storage(s) = *p.storage(s);
        slot->setLength(p.length());
        slot->name = p.name;
        slot->changed = p.changed;
    }
    changed = true;
    return true;
}

void PatternBank::clearAll()
{
    for (int i = 0; i < kPatternCount; ++i) {
        patterns_[i].reset();
        patterns_[i].name = defaultName(i);
    }
    changed = true;
}

} // namespace r7qx

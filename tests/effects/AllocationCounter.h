#pragma once

namespace r7qx::test {

// Counts the heap allocations the calling thread makes between start and stop
// (the test binary replaces the global operator new).
void startCountingAllocations();
long stopCountingAllocations();

} // namespace r7qx::test

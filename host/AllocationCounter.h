// Counts heap allocations, for the host's test mode (the plug-in's process call) and for tests
// that prove code allocation-free. Replaces the global operator new and delete of the program
// that links it; outside a count they are plain malloc and free.
//
// The counter is a library of its own without VST3 (r7qx_allocation_counter), so the headless
// engine and effects tests link it as well as the host.
#pragma once

#include <cstdint>

namespace r7qx::host {

class AllocationCounter {
public:
    // Counts the allocations of the calling thread while it lives (other threads are not seen).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        int64_t count() const;

    private:
        int64_t start;
        bool wasCounting;
    };

    // Counts the allocations of every thread while it lives: for code that must not allocate
    // whichever thread it runs on.
    class AllThreadsScope {
    public:
        AllThreadsScope();
        ~AllThreadsScope();
        AllThreadsScope(const AllThreadsScope&) = delete;
        AllThreadsScope& operator=(const AllThreadsScope&) = delete;
        int64_t count() const;

    private:
        int64_t start;
    };

    // Allocations counted on the calling thread so far.
    static int64_t countedOnThisThread();
};

} // namespace r7qx::host

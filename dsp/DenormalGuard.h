#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define R7QX_DENORMAL_GUARD_SSE 1
#elif defined(__aarch64__)
#define R7QX_DENORMAL_GUARD_ARM64 1
#endif

namespace r7qx {

// Flush-to-zero and denormals-are-zero for the lifetime of the guard; the caller's
// floating-point mode comes back on destruction. Decaying filter and reverb states
// would otherwise fall into subnormal arithmetic, which costs up to a hundred times
// more per operation on x86. Nested guards are harmless.
class DenormalGuard {
public:
    DenormalGuard()
    {
#if defined(R7QX_DENORMAL_GUARD_SSE)
        saved = _mm_getcsr();
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
#elif defined(R7QX_DENORMAL_GUARD_ARM64)
        uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        fpcr |= kArmFlushToZero;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }
    ~DenormalGuard()
    {
#if defined(R7QX_DENORMAL_GUARD_SSE)
        _mm_setcsr(static_cast<unsigned>(saved));
#elif defined(R7QX_DENORMAL_GUARD_ARM64)
        const uint64_t fpcr = saved;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000u;       // MXCSR bit 15
    static constexpr unsigned kDenormalsAreZero = 0x0040u;  // MXCSR bit 6
    static constexpr uint64_t kArmFlushToZero = 1ull << 24; // FPCR.FZ
    uint64_t saved = 0;
};

} // namespace r7qx

#pragma once

// True in an AddressSanitizer or ThreadSanitizer build, where instrumented code runs many times
// slower: tests that bound a time there only catch hangs.
namespace r7qx::test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

} // namespace r7qx::test

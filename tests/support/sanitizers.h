#pragma once

// What an instrumented build changes for the tests: AddressSanitizer keeps freed memory in
// quarantine, so a process's resident size grows with no leak, and instrumented code runs
// several times slower, so what a test waits for takes longer.

#include <chrono>

namespace vekagent::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// How many times longer than planned a wait may take in this build.
inline constexpr int kWaitScale = kAddressSanitizer ? 4 : 1;

// The time a test allows for what it planned to take `limit`.
constexpr std::chrono::seconds allowance(std::chrono::seconds limit) { return limit * kWaitScale; }

}  // namespace vekagent::testing

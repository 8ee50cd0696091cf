#pragma once

// Converting a duration to a finer unit without overflowing: configured periods may be as
// long as the largest count of seconds, which no count of nanoseconds can hold.

#include <chrono>

namespace vekagent {

// `duration` in the unit of `To`, clamped to the range of `To`.
template <class To, class Rep, class Period>
constexpr To saturating_duration_cast(std::chrono::duration<Rep, Period> duration) {
  using From = std::chrono::duration<Rep, Period>;
  // The limits of `To`, rounded towards zero into the coarser unit, are still within `To`.
  if (duration > std::chrono::duration_cast<From>(To::max())) return To::max();
  if (duration < std::chrono::duration_cast<From>(To::min())) return To::min();
  return std::chrono::duration_cast<To>(duration);
}

}  // namespace vekagent

/*
 * Gives the process its single steady clock and a deadline addition that saturates.
 */
#include "runtime/clock.h"

namespace vekagent::runtime {

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

Clock::time_point later_by(Clock::time_point start, std::chrono::seconds period) {
  // The room is truncated to whole seconds, so a period equal to it also saturates.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start);
  return period >= room ? Clock::time_point::max() : start + period;
}

}  // namespace vekagent::runtime

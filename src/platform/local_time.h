#pragma once

// The host's local calendar, which decides when the log file starts afresh.

#include <chrono>

namespace vekagent::platform {

struct LocalHour {
  int year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
  unsigned hour;   // 0 to 23
  friend bool operator==(const LocalHour&, const LocalHour&) = default;
};

// The local date and hour of a moment; the UTC ones when the local zone cannot express it.
LocalHour local_hour(std::chrono::system_clock::time_point time);

}  // namespace vekagent::platform

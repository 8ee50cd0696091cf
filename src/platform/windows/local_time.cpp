/*
 * Splits a time into its local year, month, day and hour, falling back to UTC when local
 * conversion fails. Months and days count from 1.
 */
#include "platform/local_time.h"

#include <time.h>

namespace vekagent::platform {

LocalHour local_hour(std::chrono::system_clock::time_point time) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  tm parts{};
  if (localtime_s(&parts, &seconds) != 0) gmtime_s(&parts, &seconds);
  return LocalHour{parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                   static_cast<unsigned>(parts.tm_mday), static_cast<unsigned>(parts.tm_hour)};
}

}  // namespace vekagent::platform

#pragma once

// The display server's tool prints times as RFC 3339 date-times; the broker takes them as
// milliseconds since 1970-01-01T00:00:00Z.

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace vekagent::vek {

// Full date, "T", hours, minutes, seconds, an optional fraction of any length, then "Z" or a
// numeric offset ("t" and "z" may be lower case). The fraction is truncated to whole
// milliseconds towards the earlier instant; second 60 counts as second 0 of the next minute.
// Fails with the date parser's message ("input contains invalid characters", …).
Result<int64_t, std::string_view> unix_millis_from_rfc3339(std::string_view text);

}  // namespace vekagent::vek

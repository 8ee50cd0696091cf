#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::tags {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::tags";

}  // namespace vekagent::tags

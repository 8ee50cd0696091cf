#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::windows {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::windows::tasks";

}  // namespace vekagent::windows

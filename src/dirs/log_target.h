#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::dirs {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::dirs";

}  // namespace vekagent::dirs

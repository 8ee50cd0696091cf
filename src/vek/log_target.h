#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::vek {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::vek";

}  // namespace vekagent::vek

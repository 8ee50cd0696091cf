#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::utils {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::utils";

}  // namespace vekagent::utils

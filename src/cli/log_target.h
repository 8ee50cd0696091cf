#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::cli {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::cli";

}  // namespace vekagent::cli

#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::command {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::command";

}  // namespace vekagent::command

#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::connector {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::connector";

}  // namespace vekagent::connector

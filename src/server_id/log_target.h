#pragma once

// The target of this module's log lines.

#include <string_view>

namespace vekagent::server_id {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::server_id";

}  // namespace vekagent::server_id

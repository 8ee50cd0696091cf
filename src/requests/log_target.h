#pragma once

#include <string_view>

namespace vekagent::requests {

// The broker's requests are the agent core's work, and their lines go to the agent's target.
inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::agent";

}  // namespace vekagent::requests

/*
 * Log target name shared by the agent's logging calls.
 */
#pragma once

#include <string_view>

namespace vekagent::agent {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::agent";

}  // namespace vekagent::agent

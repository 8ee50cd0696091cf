/*
 * The target under which the host module's log lines are written.
 */
#pragma once

#include <string_view>

namespace vekagent::host {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::host";

}  // namespace vekagent::host

#pragma once

#include <string_view>

namespace vekagent::service {

inline constexpr std::string_view kLogTarget = "vekdaridudazudividuzav::service";
// The run loop's own lines go to the root target.
inline constexpr std::string_view kRootLogTarget = "vekdaridudazudividuzav";
inline constexpr std::string_view kGuardLogTarget = "vekdaridudazudividuzav::service::windows_service_guard";

}  // namespace vekagent::service
